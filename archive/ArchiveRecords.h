// The fixed records of the archive file. Every integer is little endian at
// the width given, with no padding between fields:
//
//   archive  := ArchiveHeader segment*              (no trailer, no index)
//   segment  := SegmentHeader (FileRecord PackedName){FileCount} chunks
//
// ArchiveHeader (26 bytes at offset 0):
//   0 "VXL" | 3 version 1 | 4 u32 SegmentCount | 8 u32 FileCount |
//   12 u24 ChunkSize | 15 u64 TotalSize | 23 three flag bytes, each 1
// SegmentHeader (28 bytes): 0 u64 BodyLength (bytes after this header up to
//   the segment's end) | 8 u64 TotalSize | 16 u32 FileCount | 20 u32 Window |
//   24 u32 Reserved 0
// FileRecord (10 bytes): 0 u64 Size | 8 u16 NameLength (PackedName bytes)
//
// The header is rewritten only once a segment is complete, so SegmentCount
// never counts a segment that an interrupted add left behind.
#pragma once

#include <cstdint>

inline constexpr uint32_t ArchiveHeaderSize = 26;
inline constexpr uint32_t SegmentHeaderSize = 28;
inline constexpr uint32_t FileRecordSize = 10;
inline constexpr uint32_t MinArchiveChunkSize = 4096;
inline constexpr uint32_t MaxArchiveChunkSize = 0x800000;
inline constexpr uint32_t DefaultArchiveChunkSize = 0x20000;
inline constexpr uint32_t DefaultSegmentWindow = 0x2000000;

struct ArchiveHeader {
  uint8_t Signature[3];
  uint8_t Version;
  uint32_t SegmentCount;
  uint32_t FileCount;
  uint32_t ChunkSize;  // 24 bits on disk
  uint64_t TotalSize;
  uint8_t Flags[3];    // written as 1, 1, 1; nothing reads them

  void Init();
  void Store(uint8_t* out) const;  // 26 bytes
  void Load(const uint8_t* in);
  // Signature and version: the first bytes an add writes.
  bool HasSignature() const;
  // Signature, version and a chunk size the engine can take: the tests that
  // tell a Vexlor archive from any other file.
  bool IsValid() const;
};

struct SegmentHeader {
  uint64_t BodyLength;
  uint64_t TotalSize;
  uint32_t FileCount;
  uint32_t Window;
  uint32_t Reserved;

  void Init();
  void Store(uint8_t* out) const;  // 28 bytes
  void Load(const uint8_t* in);
};

struct FileRecord {
  uint64_t Size;        // as recorded by the file list; informational
  uint16_t NameLength;  // PackedName bytes that follow

  void Init();
  void Store(uint8_t* out) const;  // 10 bytes
  void Load(const uint8_t* in);
};
