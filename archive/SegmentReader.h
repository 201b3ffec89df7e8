// Walks the segments and file tables of an archive without trusting them.
//
// Every field read from the file is checked before use: a segment header
// must lie inside the file and its BodyLength must end inside it; the file
// count must fit the body (a record and the shortest name take 19 bytes);
// each FileRecord and its PackedName must end inside the segment, with a
// NameLength of 9..280; the name must be packed as the writer packs it and
// unpack within the name buffer. Any failure is ErrBadData, so a truncated
// or crafted archive can neither make a reader allocate without bound nor
// read or write outside a buffer.
//
// Names are rebuilt one at a time: front coding needs only the previous
// name, so a table whose tiny records unpack to long names costs no more
// memory than a short one. A reader that needs the names twice rewinds the
// table instead of keeping them.
//
// CheckStreams accounts for the rest of the body: the chunks must fill it
// exactly, and a segment with files must end as every session's flush ends
// it, with a CodeStream chunk followed by a BitStream chunk shorter than the
// chunk size. Anything else means the body is not what was written (a
// BodyLength cut short or raised, a chunk length that runs past the end),
// whether or not a decoder would need the missing bytes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "archive/ArchiveRecords.h"
#include "archive/PackedName.h"
#include "engine/Errors.h"

// The smallest table entry: a FileRecord and a PackedName of prefix byte,
// terminator and filler.
inline constexpr uint64_t MinTableEntry = FileRecordSize + 2 + PackedNameFiller;

class SegmentReader {
 public:
  SegmentReader(int fd, uint64_t fileLength) : Fd(fd), FileLength(fileLength) {}

  // Reads the segment header at Offset; afterwards TableStart, Position and
  // End describe the segment and the previous name is empty. A header that
  // was read but fails its checks still sets Loaded, with End cut to the
  // file's end, so the names its table holds can be told.
  int ReadHeader();
  // Reads the next FileRecord and rebuilds its name into name
  // (NameBufferSize bytes).
  int NextName(FileRecord& record, char* name);
  // With Position at the end of the table: whether the chunks fill the rest
  // of the body as a session writes them (0 or ErrBadData). Sets Streams.
  int CheckStreams(uint32_t chunkSize);
  // Back to the first record, for a second walk over the names.
  void RewindTable();
  // From now on the table may run up to the end of the file: for a header
  // whose BodyLength does not say where its table ends.
  void ReadToFileEnd() { End = FileLength; }
  // Moves Offset to where the segment's BodyLength ends (the end of the file
  // at most): the next segment's header.
  void NextSegment() { Offset = TableStart + std::min(Header.BodyLength, FileLength - TableStart); }

  SegmentHeader Header{};
  bool Loaded = false;                  // Header holds the bytes at Offset
  uint64_t Offset = ArchiveHeaderSize;  // of the current segment header
  uint64_t TableStart = 0;              // just behind the segment header
  uint64_t Position = 0;                // next file-table byte; after the table, the first chunk
  uint64_t Streams = 0;                 // the first chunk, once CheckStreams passed
  uint64_t End = 0;                     // end of the segment; the table is read up to it
  // The errno of the first read the platform refused (not an end of file):
  // what failed then is a read, not damage.
  int ReadError = 0;

 private:
  // Table bytes come through one read-ahead buffer: a record costs two small
  // reads otherwise, and a table may hold millions.
  bool ReadTable(uint64_t at, void* out, uint32_t n);
  // ErrBadData, keeping errno in ReadError when a read was refused.
  int Refused() {
    if (errno != 0 && ReadError == 0) ReadError = errno;
    return ErrBadData;
  }

  int Fd;
  uint64_t FileLength;
  char Previous[NameBufferSize] = {};
  std::vector<uint8_t> Cache;
  uint64_t CacheStart = 0;
  uint64_t CacheLength = 0;
};
