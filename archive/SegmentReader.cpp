#include "archive/SegmentReader.h"

#include <algorithm>
#include <cstring>

#include "archive/RawIo.h"
#include "engine/Errors.h"
#include "engine/FileDirectIO.h"

namespace {

constexpr uint32_t MinPackedName = MinTableEntry - FileRecordSize;
// Large enough that a table costs few reads, small next to the work buffer.
constexpr uint32_t TableCacheSize = 1 << 16;

}  // namespace

int SegmentReader::ReadHeader() {
  Loaded = false;
  VX_CHECK(Offset <= FileLength && FileLength - Offset >= SegmentHeaderSize);
  uint8_t image[SegmentHeaderSize];
  if (!ReadAt(Fd, Offset, image, SegmentHeaderSize)) return Refused();
  Header.Load(image);
  Loaded = true;
  TableStart = Offset + SegmentHeaderSize;
  End = TableStart + std::min(Header.BodyLength, FileLength - TableStart);
  Streams = 0;
  RewindTable();
  VX_CHECK(Header.BodyLength <= FileLength - TableStart);
  VX_CHECK(Header.FileCount <= Header.BodyLength / MinTableEntry);
  return 0;
}

bool SegmentReader::ReadTable(uint64_t at, void* out, uint32_t n) {
  if (at < CacheStart || at + n > CacheStart + CacheLength) {
    // Never past the segment's end: the body was checked to lie in the file.
    uint64_t length = std::min<uint64_t>(TableCacheSize, End - at);
    if (length < n) return false;
    Cache.resize(TableCacheSize);
    if (!ReadAt(Fd, at, Cache.data(), size_t(length))) {
      CacheLength = 0;
      Refused();
      return false;
    }
    CacheStart = at;
    CacheLength = length;
  }
  memcpy(out, &Cache[size_t(at - CacheStart)], n);
  return true;
}

int SegmentReader::NextName(FileRecord& record, char* name) {
  name[0] = 0;
  VX_CHECK(End - Position >= FileRecordSize);
  uint8_t image[FileRecordSize];
  VX_CHECK(ReadTable(Position, image, FileRecordSize));
  record.Load(image);
  VX_CHECK(record.NameLength >= MinPackedName && record.NameLength <= MaxPackedName);
  VX_CHECK(End - Position - FileRecordSize >= record.NameLength);
  uint8_t packed[MaxPackedName];
  VX_CHECK(ReadTable(Position + FileRecordSize, packed, record.NameLength));
  VX_FORWARD(UnpackName(name, packed, record.NameLength, Previous));
  Position += FileRecordSize + record.NameLength;
  strcpy(Previous, name);
  return 0;
}

int SegmentReader::CheckStreams(uint32_t chunkSize) {
  ChunkSummary chunks;
  // Only a refused read sets errno here.
  errno = 0;
  if (!WalkChunks(Fd, Position, End, chunkSize, &chunks)) return Refused();
  if (Header.FileCount > 0) {
    // RangeCoder::Flush writes the CodeStream's last chunk and then the
    // BitStream's, which never holds a whole chunk: the pair marks the end.
    VX_CHECK(chunks.LastFlag >= 0 && !(chunks.LastFlag & ChunkCodeStream) && chunks.LastLength < chunkSize);
    VX_CHECK(chunks.BeforeLastFlag >= 0 && (chunks.BeforeLastFlag & ChunkCodeStream));
  }
  Streams = Position;
  return 0;
}

void SegmentReader::RewindTable() {
  Position = TableStart;
  Previous[0] = 0;
}
