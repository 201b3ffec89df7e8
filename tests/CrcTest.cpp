// The file checksum must come out the same from the folding path and the
// table loop as from its definition, for every start value, length, pointer
// alignment and cutting into calls: stored archives hold these values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "archive/Crc.h"

namespace {

// The definition, one bit at a time: reflected CRC-32 over the call's bytes
// with each whole 4-byte group reversed and the trailing bytes in order.
uint32_t ReferenceCrc(uint32_t checksum, const uint8_t* data, size_t length) {
  uint32_t c = ~checksum;
  for (size_t i = 0; i < length; i++) {
    size_t group = i & ~size_t(3);
    c ^= group + 4 <= length ? data[group + 3 - (i & 3)] : data[i];
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

constexpr uint32_t Starts[] = {0, 0xFFFFFFFFu, 0x9E3779B9u, 0x00000001u};
constexpr size_t Alignments[] = {0, 1, 3, 8, 13};

// Checks both entry points on a copy of data placed offset bytes past a
// 64-byte boundary.
void ExpectBothPaths(uint32_t start, const std::vector<uint8_t>& data, size_t offset, uint32_t want) {
  std::vector<uint8_t> room(data.size() + 64 + offset);
  uint8_t* base = room.data() + (64 - reinterpret_cast<uintptr_t>(room.data()) % 64) % 64 + offset;
  if (!data.empty()) memcpy(base, data.data(), data.size());
  EXPECT_EQ(UpdateCrc(start, base, data.size()), want)
      << "length " << data.size() << " offset " << offset << " start " << start;
  EXPECT_EQ(UpdateCrcByTables(start, base, data.size()), want)
      << "tables, length " << data.size() << " offset " << offset << " start " << start;
}

TEST(Crc, EveryShortLengthStartAndAlignment) {
  const std::vector<uint8_t> source = RandomBytes(300, 1);
  for (size_t length = 0; length <= 300; length++) {
    std::vector<uint8_t> data(source.begin(), source.begin() + ptrdiff_t(length));
    for (uint32_t start : Starts) {
      uint32_t want = ReferenceCrc(start, data.data(), length);
      for (size_t offset : Alignments) ExpectBothPaths(start, data, offset, want);
    }
  }
}

// Long calls with every residue the lanes and the tail care about; all-ones
// bytes set every bit the multiplies see.
TEST(Crc, LargeOddSizes) {
  struct Case {
    size_t Length;
    uint8_t Fill;  // 0: random bytes
    uint32_t Start;
    size_t Offset;
  };
  const Case cases[] = {
      {4095, 0, 0, 0},           {4096 + 17, 0, 0xFFFFFFFFu, 1},   {65536 + 63, 0, 0x9E3779B9u, 3},
      {65536 + 1, 0xFF, 0, 13},  {(1u << 20) + 47, 0, 1, 8},       {(3u << 20) + 5, 0, 0xFFFFFFFFu, 0},
      {(8u << 20) + 13, 0, 0x12345678u, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data =
        c.Fill ? std::vector<uint8_t>(c.Length, c.Fill) : RandomBytes(c.Length, uint32_t(c.Length));
    ExpectBothPaths(c.Start, data, c.Offset, ReferenceCrc(c.Start, data.data(), data.size()));
  }
}

// Calls whose lengths are multiples of 4 chain into the value of one call
// over all of them, whichever path each call takes.
TEST(Crc, ChainedCallsEqualOneCall) {
  const size_t lengths[] = {64, 4, 68, 124, 1024 + 12, 0, 8, 60, 128, 65536 + 4, 16, 252, 4000, 77};
  size_t total = 0;
  for (size_t n : lengths) total += n;
  const std::vector<uint8_t> data = RandomBytes(total, 9);
  for (uint32_t start : Starts) {
    uint32_t running = start;
    size_t at = 0;
    for (size_t n : lengths) running = UpdateCrc(running, data.data() + at, n), at += n;
    EXPECT_EQ(running, ReferenceCrc(start, data.data(), total)) << start;
    EXPECT_EQ(running, UpdateCrc(start, data.data(), total)) << start;
  }
}

}  // namespace
