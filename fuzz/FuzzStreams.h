// In-memory chunk streams for the fuzz targets and their seeds.
//
// A fuzz input that feeds a stream decoder carries both streams of one
// session packed as: u32 little-endian length of the CodeStream, the
// CodeStream bytes, then the BitStream bytes (the rest). Readers get each
// stream back in chunks of ChunkSize, the last one shorter, then empty
// chunks: the same hand-over an encoder of that chunk size produced, since
// every chunk it writes but the last of each stream is full. A length field
// larger than the input simply gives all bytes to the CodeStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/IOProcedures.h"

class FuzzStreams : public IOProcedures {
 public:
  // Small enough that short inputs still cross chunk boundaries.
  static constexpr uint32_t ChunkSize = 512;

  std::vector<uint8_t> Code, Bits;
  size_t CodeAt = 0, BitAt = 0;

  void ReadCodeChunk(uint8_t* buf, uint32_t* len) override { Take(Code, CodeAt, buf, len); }
  void WriteCodeChunk(const uint8_t* data, uint32_t len) override { Code.insert(Code.end(), data, data + len); }
  void ReadBitChunk(uint8_t* buf, uint32_t* len) override { Take(Bits, BitAt, buf, len); }
  void WriteBitChunk(const uint8_t* data, uint32_t len) override { Bits.insert(Bits.end(), data, data + len); }

  void Unpack(const uint8_t* data, size_t size) {
    Code.clear();
    Bits.clear();
    CodeAt = BitAt = 0;
    uint32_t codeLen = 0;
    for (size_t i = 0; i < 4 && i < size; ++i) codeLen |= uint32_t(data[i]) << (8 * i);
    size_t at = size < 4 ? size : 4;
    size_t n = codeLen < size - at ? codeLen : size - at;
    Code.assign(data + at, data + at + n);
    Bits.assign(data + at + n, data + size);
  }

  // Clears `count` bits of the BitStream from bit `first` on (MSB first).
  // Targets use it on the high bits of the first block's length field: a
  // random length decodes millions of bytes from the zeros a spent stream
  // yields, which would cut the fuzzer's speed a hundredfold.
  void ClearBits(uint32_t first, uint32_t count) {
    for (uint32_t b = first; b < first + count && b / 8 < Bits.size(); ++b)
      Bits[b / 8] &= uint8_t(~(0x80u >> (b % 8)));
  }

  // Appends the packed form of both streams to out.
  void PackInto(std::vector<uint8_t>& out) const {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(Code.size() >> (8 * i)));
    out.insert(out.end(), Code.begin(), Code.end());
    out.insert(out.end(), Bits.begin(), Bits.end());
  }

 private:
  static void Take(const std::vector<uint8_t>& s, size_t& at, uint8_t* buf, uint32_t* len) {
    size_t n = s.size() - at < ChunkSize ? s.size() - at : ChunkSize;
    if (n != 0) std::memcpy(buf, s.data() + at, n);
    at += n;
    *len = uint32_t(n);
  }
};
