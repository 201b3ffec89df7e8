// LZ coder round trip: compress, decompress, compare; compressing the same
// bytes again must give the same streams.
//
// Input: level byte (MethodLevelTable row = byte % 11; bit 7 sends literals
// raw), block-size byte (blocks of 1 + byte * 64 bytes), then the data.
#include <algorithm>

#include "engine/CompressSettings.h"
#include "engine/Errors.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

namespace {

// The smallest window, so inputs of a few tens of KB already wrap it.
constexpr uint32_t Window = MinWindowSize;

FuzzStreams Compress(const uint8_t* d, uint32_t n, const MethodLevel& level, uint32_t block, uint32_t raw) {
  FuzzStreams io;
  FuzzSession s(ModeCompress, &io, Window, level.BucketDepth);
  for (uint32_t at = 0; at < n || at == 0; at += block) {
    s.Lz.EncodeBlock(d + at, std::min(block, n - at), level.ParseMode, raw);
    if (n == 0) break;
  }
  s.Coder.Flush();
  return io;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Long enough to wrap the window; longer inputs only slow the search.
  if (size < 2 || size > Window + Window / 4) return 0;
  const MethodLevel level = MethodLevelTable[data[0] % (MaxMethodLevel + 1)];
  const uint32_t block = 1 + uint32_t(data[1]) * 64;
  const uint8_t* d = data + 2;
  const uint32_t n = uint32_t(size - 2);

  const uint32_t raw = data[0] >> 7;
  FuzzStreams first = Compress(d, n, level, block, raw);
  FuzzStreams second = Compress(d, n, level, block, raw);
  FUZZ_REQUIRE(first.Code == second.Code && first.Bits == second.Bits);

  std::vector<uint8_t> out(n + block), back;
  FuzzSession s(ModeDecompress, &first, Window);
  while (back.size() < n) {
    uint32_t got = 0;
    FUZZ_REQUIRE(s.Lz.DecodeBlock(out.data(), got, uint32_t(out.size())) == 0);
    FUZZ_REQUIRE(got > 0);
    back.insert(back.end(), out.begin(), out.begin() + got);
  }
  FUZZ_REQUIRE(back.size() == n && std::equal(back.begin(), back.end(), d));
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  const uint8_t levels[] = {0, 4, 7, 10, 0x80 | 3};
  uint32_t kind = 0;
  for (uint8_t level : levels) {
    std::vector<uint8_t> seed{level, uint8_t(kind * 40)};
    std::vector<uint8_t> d = SeedData(kind, 4000 + kind * 9000);
    seed.insert(seed.end(), d.begin(), d.end());
    seeds.push_back(seed);
    ++kind;
  }
}
