// One walk over the segments of an archive, shared by l, t, x and a, so that
// every command trusts the same counts after the same checks.
//
// The archive header's SegmentCount, FileCount and TotalSize are written last
// by an add; each segment must count at least one file, its FileCount must
// match its table, which must read as written, the sizes its records give
// must add up to its TotalSize, and its chunks must then fill its body
// exactly. A segment that passes all of it is handed to the visitor; any
// other is damage, reported on standard error with its number, and each name
// its table still yields goes to the visitor as a file nobody can vouch for.
// Damage stays in its segment: the next one is sought where the damaged
// one's BodyLength ends and taken while its header checks out (a BodyLength
// that fits the file, a FileCount that fits the body), or, behind a header
// that did not, only when it checks out whole. When the next cannot be
// found, the files the header counts beyond those reached are counted as
// lost; so they are behind a damaged segment whose own FileCount cannot be
// trusted (zeroed, raised, or beyond its body): the header's count, not the
// damaged one, says how many files nothing could name.
//
// Once the counted segments are walked, the header's FileCount and TotalSize
// must equal their sums. An add writes one segment and then the header that
// counts it, and the next add starts where the counted segments end, so
// behind them lies at most what one interrupted add wrote. ArchiveTail.h
// says exactly what that can be, after a kill or a power cut; those bytes
// are a leftover only when nothing else is wrong, and they are judged under
// the readers' lock, as they stand once no add is changing them (segments an
// add counted since the walk began are stepped over). Anything else (a
// second segment, bytes behind a whole one, another archive's header, text
// where a chunk must begin, a header that counts no segment) is damage, and
// every file whatever segments stand there still name, whole or cut short,
// is named as not counted. Behind a damaged last segment nothing is judged:
// where it ends is itself in doubt.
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
  // Files the walk could not reach and could not name: those a damaged
  // table counts beyond the last name it yields, and those of segments that
  // cannot be found. They were reported by number only.
  uint64_t Unnamed = 0;
  // Where the last counted segment ends: where the next add writes.
  uint64_t CountedEnd = 0;
  // Bytes behind it that an interrupted add left (never set when the walk
  // found damage), and whether they are a whole segment (its add was stopped
  // before the header counted it).
  uint64_t Leftover = 0;
  bool LeftoverSegment = false;
  // The errno of a read the platform refused, which ended the walk with
  // ErrArchiveRead before anything was judged from it.
  int ReadError = 0;
};

// 0 once every segment was visited or reported, or the first negative result
// of the visitor or of reading the file (ErrArchiveRead: a read refused).
int WalkArchive(int fd, const ArchiveHeader& header, SegmentVisitor& visitor, ArchiveWalk& walk);
