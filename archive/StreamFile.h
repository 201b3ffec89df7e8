// A named file that holds the two chunk streams of one coding session.
//
// Layout (integers little endian):
//   0  "VXL"           the archive signature
//   3  byte Version    4
//   4  u64 Quad1       carried, not interpreted
//   12 u64 Quad2       carried, not interpreted (SetInfo)
//   20 u32 Long1       carried, not interpreted (SetInfo)
//   24 u16 ChunkKiB    full-chunk size in KiB
//   26 u16 NameLength
//   28 name, NameLength bytes, then a 0 byte
//   then the interleaved CodeStream and BitStream chunks, framed exactly as
//   in an archive (engine/FileDirectIO.h) with one difference: the default
//   chunk length is not set by the owner but comes from the header, so a chunk
//   of exactly ChunkKiB << 10 bytes carries no length field.
//
// Unlike an archive there is no segment structure: one session runs from the
// end of the name to the end of the file. A session written into this file
// must therefore use a stream chunk size of ChunkKiB << 10 (ChunkBytes()),
// and so must a session that reads it: the readers deliver at most that many
// bytes per chunk, and report a longer chunk as an empty one.
//
// The name is a label of fixed capacity (NameCapacity characters). A longer
// name is truncated to it, both by SetInfo and by the header readers, so the
// object never holds more than it can store; the readers still skip the whole
// stored name, so the chunks behind it are found.
//
// Descriptor convention: Fd 0 means "no file"; a failed Create or Open leaves
// the platform's -1 in it. The chunk operations assume a descriptor.
#pragma once

#include <cstdint>

#include "engine/IOProcedures.h"

inline constexpr uint32_t StreamFileHeaderSize = 28;
inline constexpr uint8_t StreamFileVersion = 4;
inline constexpr uint16_t DefaultChunkKiB = 256;
// Room for any path the platform accepts (PATH_MAX 4096 with its NUL).
inline constexpr uint32_t NameCapacity = 4095;

class StreamFile final : public IOProcedures {
 public:
  int32_t Fd = 0;
  uint64_t Total = 0;    // the larger read position after a chunk read
  uint64_t CodePos = 0;  // where the search for the next CodeStream chunk starts
  uint64_t BitPos = 0;   // where the search for the next BitStream chunk starts
  uint8_t Signature[3] = {};
  uint8_t Version = 0;
  uint64_t Quad1 = 0;
  uint64_t Quad2 = 0;
  uint32_t Long1 = 0;
  uint16_t ChunkKiB = 0;
  uint16_t NameLength = 0;       // at most NameCapacity
  char Name[NameCapacity + 1] = {};  // NUL-terminated at NameLength

  // Fresh header (signature, version 4, ChunkKiB 256, empty name), no file.
  void Init();
  // Name (truncated to NameCapacity; null = empty) and the carried fields.
  void SetInfo(const char* name, uint64_t quad2, uint32_t long1, uint16_t chunkKiB);
  // Creates or truncates path and writes the header. 0 or ErrCreate.
  int Create(const char* path);
  // Opens path for reading and reads the header. 0, ErrOpen, or as ReadHeader.
  int Open(const char* path);
  // Reads the header at the descriptor's offset and positions both readers
  // behind it. 0, ErrBadSignature, ErrBadVersion (the file stays open), or
  // ErrBadData when the header or the name is cut off by the end of the file
  // (the object's header fields are then left as they were).
  int ReadHeader();
  // Writes the header and name at the descriptor's offset and positions both
  // readers behind them; returns that offset.
  int64_t WriteHeader();
  void Close();
  int64_t Tell();

  // The payload length of a chunk written without a length field, and the
  // most a chunk read delivers.
  uint32_t ChunkBytes() const { return uint32_t(ChunkKiB) << 10; }

  // A read past the last chunk reports length 0, leaves buf untouched and
  // does not change Total.
  void ReadCodeChunk(uint8_t* buf, uint32_t* len) override;
  void WriteCodeChunk(const uint8_t* data, uint32_t len) override;
  void ReadBitChunk(uint8_t* buf, uint32_t* len) override;
  void WriteBitChunk(const uint8_t* data, uint32_t len) override;

 private:
  void ReadStreamChunk(uint64_t* pos, uint8_t streamFlag, uint8_t* buf, uint32_t* len);
  void TakeDescriptor(int fd);
  void ResetPositions(uint64_t offset) { Total = CodePos = BitPos = offset; }
};
