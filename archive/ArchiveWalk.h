// One walk over the segments of an archive, shared by l, t, x and a, so that
// every command trusts the same counts after the same checks.
//
// The archive header's SegmentCount, FileCount and TotalSize are written last
// by an add; each segment's FileCount must match its table, which must read
// as written, and its chunks must then fill its body exactly. A segment that
// passes all of it is handed to the visitor; any other is damage, reported on
// standard error with its number, and each name its table still yields goes
// to the visitor as a file nobody can vouch for. Damage stays in its segment:
// the next one is sought where the damaged one's BodyLength ends, and taken
// only when it checks out whole, since that length is itself suspect.
//
// Once the counted segments are walked, the header's FileCount and TotalSize
// must equal their sums. Bytes behind the last counted segment are then what
// an interrupted add left (its header is rewritten last) when the sums match;
// when they do not, a whole segment there is one the header fails to count:
// damage, its files named as well.
//
// Messages name segments and files only; a table of a million names costs one
// name at a time, read twice at most.
#pragma once

#include <cstdint>

#include "archive/ArchiveRecords.h"
#include "archive/SegmentReader.h"

class SegmentVisitor {
 public:
  // A segment that checks out; the reader stands at its table's first record
  // and Streams at its first chunk. A negative result ends the walk with it.
  virtual int Intact(uint32_t segment, SegmentReader& reader) = 0;
  // A stored name whose file the walk cannot vouch for, and why.
  virtual void Unverified(const char* name, const char* why) = 0;

 protected:
  ~SegmentVisitor() = default;
};

struct ArchiveWalk {
  // Something the archive's counts rely on did not check out; what it was is
  // on standard error.
  bool Damaged = false;
  // Files a damaged table counts beyond the last name it yields: they were
  // reported by number, since nothing names them.
  uint64_t Unnamed = 0;
  // Where the last counted segment ends: where the next add writes.
  uint64_t CountedEnd = 0;
  // Bytes behind it that an interrupted add left, and whether they begin
  // with a whole segment (its add was stopped before the header counted it).
  uint64_t Leftover = 0;
  bool LeftoverSegment = false;
};

// 0 once every segment was visited or reported, or the first negative result
// of the visitor or of reading the file.
int WalkArchive(int fd, const ArchiveHeader& header, SegmentVisitor& visitor, ArchiveWalk& walk);
