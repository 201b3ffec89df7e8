// Walks the segments and file tables of an archive without trusting them.
//
// Every field read from the file is checked before use: a segment header
// must lie inside the file and its BodyLength must end inside it; the file
// count must fit the body (a record and the shortest name take 12 bytes);
// each FileRecord and its PackedName must end inside the segment, with a
// NameLength of 2..280; the name must unpack within the name buffer. Any
// failure is ErrBadData, so a truncated or crafted archive can neither make
// a reader allocate without bound nor read or write outside a buffer.
#pragma once

#include <cstdint>

#include "archive/ArchiveRecords.h"
#include "archive/PackedName.h"

class SegmentReader {
 public:
  SegmentReader(int fd, uint64_t fileLength) : Fd(fd), FileLength(fileLength) {}

  // Reads the segment header at Offset; afterwards TableStart, Position and
  // End describe the segment and the previous name is empty.
  int ReadHeader();
  // Reads the next FileRecord and rebuilds its name into name
  // (NameBufferSize bytes).
  int NextName(FileRecord& record, char* name);
  // Moves Offset to the segment's end, the next segment's header.
  void NextSegment() { Offset = End; }

  SegmentHeader Header{};
  uint64_t Offset = ArchiveHeaderSize;  // of the current segment header
  uint64_t TableStart = 0;              // just behind the segment header
  uint64_t Position = 0;                // next file-table byte; after the table, the first chunk
  uint64_t End = 0;                     // end of the segment

 private:
  int Fd;
  uint64_t FileLength;
  char Previous[NameBufferSize] = {};
};
