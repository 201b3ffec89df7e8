// A coding session without the LZ side, for tests of the media codecs: one
// range coder over in-memory chunk streams and one Models record. Encode
// first, then Decode() flushes, rewinds the streams and starts a decoding
// session over the same chunks with every cell back at its start value.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/Models.h"
#include "engine/RangeCoder.h"
#include "support/MemoryIO.h"

struct CodecSession {
  // A small chunk size makes the two streams hand over and interleave often.
  explicit CodecSession(uint32_t chunkSize = 4096)
      : Size(chunkSize), CodeBuf(chunkSize), BitBuf(chunkSize), Model(std::make_unique<Models>()) {
    Coder.Io = &Io;
    Model->Coder = &Coder;
    Model->Alloc();
    Model->Reset();
    Coder.Start(ModeCompress, CodeBuf.data(), BitBuf.data(), Size);
  }

  void Decode() {
    Coder.Flush();
    Io.Rewind();
    Model->Reset();
    Coder.Start(ModeDecompress, CodeBuf.data(), BitBuf.data(), Size);
  }

  // As Decode, but with the CodeStream replaced by noise: the decoder then
  // meets whatever bits a damaged archive could hold behind a valid header.
  void DecodeNoise(uint32_t seed) {
    Coder.Flush();
    for (MemoryChunk& chunk : Io.Chunks)
      if (chunk.Code) chunk.Bytes = RandomBytes(Size, seed);
    Io.Rewind();
    Model->Reset();
    Coder.Start(ModeDecompress, CodeBuf.data(), BitBuf.data(), Size);
  }

  static std::vector<uint8_t> RandomBytes(size_t len, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(len);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  }

  // Bytes produced so far by an encoding session.
  uint64_t Packed() const { return Coder.Flushed + Coder.CodeFill + Coder.BitFill; }

  uint32_t Size;
  std::vector<uint8_t> CodeBuf, BitBuf;
  MemoryIO Io;
  RangeCoder Coder;
  std::unique_ptr<Models> Model;  // 256 KiB of cells: kept off the stack
};
