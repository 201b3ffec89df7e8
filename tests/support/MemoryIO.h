// IOProcedures over memory for tests: keeps the chunks of both streams in
// hand-over order so tests can inspect the framing and replay it to a decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/IOProcedures.h"

struct MemoryChunk {
  bool Code;  // CodeStream (true) or BitStream
  std::vector<uint8_t> Bytes;
};

class MemoryIO : public IOProcedures {
 public:
  std::vector<MemoryChunk> Chunks;  // in the order they were handed over
  size_t CodeNext = 0;              // index into Chunks where the code reader looks next
  size_t BitNext = 0;
  uint32_t CodeReads = 0;           // read calls made, including ones past the end
  uint32_t BitReads = 0;

  void ReadCodeChunk(uint8_t* buf, uint32_t* len) override { Read(true, &CodeNext, buf, len); CodeReads++; }
  void WriteCodeChunk(const uint8_t* data, uint32_t len) override { Chunks.push_back({true, {data, data + len}}); }
  void ReadBitChunk(uint8_t* buf, uint32_t* len) override { Read(false, &BitNext, buf, len); BitReads++; }
  void WriteBitChunk(const uint8_t* data, uint32_t len) override { Chunks.push_back({false, {data, data + len}}); }

  // Rewinds both readers to the first chunk.
  void Rewind() { CodeNext = BitNext = 0; CodeReads = BitReads = 0; }
  // One stream's bytes concatenated.
  std::vector<uint8_t> Stream(bool code) const;

 private:
  void Read(bool code, size_t* next, uint8_t* buf, uint32_t* len);
};
