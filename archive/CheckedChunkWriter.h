// The chunk writer of an add session: the same chunk framing as FileDirectIO
// (StoreChunkHeader), with every write verified. A chunk whose bytes did not
// all reach the file (a full disk, an I/O error) sets Failed and Error (the
// errno of the write that failed), and nothing more is written, so the add
// driver can stop, restore the archive and say why.
#pragma once

#include <cstdint>

#include "engine/IOProcedures.h"

class CheckedChunkWriter final : public IOProcedures {
 public:
  CheckedChunkWriter(int fd, uint32_t chunkLength) : Fd(fd), ChunkLength(chunkLength) {}

  bool Failed = false;
  int Error = 0;

  // A writing session never reads; *len stays as the caller preset it.
  void ReadCodeChunk(uint8_t*, uint32_t*) override {}
  void ReadBitChunk(uint8_t*, uint32_t*) override {}
  void WriteCodeChunk(const uint8_t* data, uint32_t len) override;
  void WriteBitChunk(const uint8_t* data, uint32_t len) override;

 private:
  void Write(uint8_t streamFlag, const uint8_t* data, uint32_t len);

  int Fd;
  uint32_t ChunkLength;
};
