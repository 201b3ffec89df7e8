/*
 * Serializes the archive header, segment header and file record field by field at the fixed
 * offsets documented in ArchiveRecords.h, with PutLE and GetLE for the integers. Init gives each
 * record its fresh values, Store and Load mirror each other field for field, and IsValid adds a
 * chunk-size range check to the signature test.
 */
#include "archive/ArchiveRecords.h"

#include "engine/LittleEndian.h"

void ArchiveHeader::Init() {
  Signature[0] = 'V';
  Signature[1] = 'X';
  Signature[2] = 'L';
  Version = 1;
  SegmentCount = 0;
  FileCount = 0;
  ChunkSize = DefaultArchiveChunkSize;
  TotalSize = 0;
  Flags[0] = Flags[1] = Flags[2] = 1;
}

void ArchiveHeader::Store(uint8_t* out) const {
  out[0] = Signature[0];
  out[1] = Signature[1];
  out[2] = Signature[2];
  out[3] = Version;
  PutLE(out + 4, SegmentCount, 4);
  PutLE(out + 8, FileCount, 4);
  // Three bytes hold at most 0xFFFFFF, so the largest valid chunk size, 0x800000, fits; a larger
  // value would lose its high bits here.
  PutLE(out + 12, ChunkSize, 3);
  PutLE(out + 15, int64_t(TotalSize), 8);
  out[23] = Flags[0];
  out[24] = Flags[1];
  out[25] = Flags[2];
}

// Load takes the bytes as they are; callers must check IsValid before trusting SegmentCount,
// FileCount or ChunkSize.
void ArchiveHeader::Load(const uint8_t* in) {
  Signature[0] = in[0];
  Signature[1] = in[1];
  Signature[2] = in[2];
  Version = in[3];
  SegmentCount = uint32_t(GetLE(in + 4, 4));
  FileCount = uint32_t(GetLE(in + 8, 4));
  ChunkSize = uint32_t(GetLE(in + 12, 3));
  TotalSize = uint64_t(GetLE(in + 15, 8));
  Flags[0] = in[23];
  Flags[1] = in[24];
  Flags[2] = in[25];
}

bool ArchiveHeader::HasSignature() const {
  return Signature[0] == 'V' && Signature[1] == 'X' && Signature[2] == 'L' && Version == 1;
}

bool ArchiveHeader::IsValid() const {
  // A header with the right signature but a chunk size of, say, 1024 or 0x900000 is rejected,
  // since it falls outside 4096..0x800000.
  return HasSignature() && ChunkSize >= MinArchiveChunkSize && ChunkSize <= MaxArchiveChunkSize;
}

void SegmentHeader::Init() {
  BodyLength = 0;
  TotalSize = 0;
  FileCount = 0;
  Window = DefaultSegmentWindow;
  Reserved = 0;
}

void SegmentHeader::Store(uint8_t* out) const {
  PutLE(out, int64_t(BodyLength), 8);
  PutLE(out + 8, int64_t(TotalSize), 8);
  PutLE(out + 16, FileCount, 4);
  PutLE(out + 20, Window, 4);
  PutLE(out + 24, Reserved, 4);
}

void SegmentHeader::Load(const uint8_t* in) {
  BodyLength = uint64_t(GetLE(in, 8));
  TotalSize = uint64_t(GetLE(in + 8, 8));
  FileCount = uint32_t(GetLE(in + 16, 4));
  Window = uint32_t(GetLE(in + 20, 4));
  Reserved = uint32_t(GetLE(in + 24, 4));
}

void FileRecord::Init() {
  Size = 0;
  NameLength = 0;
}

void FileRecord::Store(uint8_t* out) const {
  PutLE(out, int64_t(Size), 8);
  PutLE(out + 8, NameLength, 2);
}

void FileRecord::Load(const uint8_t* in) {
  Size = uint64_t(GetLE(in, 8));
  NameLength = uint16_t(GetLE(in + 8, 2));
}
