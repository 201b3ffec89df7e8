// LzEngine::DecodeBlock on arbitrary streams.
//
// Input: option byte (bits 0-2 pick the window, bit 3 a block limit far
// below the block buffer; unless bit 7 is set the first block's length is
// kept below 4096), then packed streams (FuzzStreams.h). Blocks are
// decoded until an error, an empty stream or a bounded total: any bytes may
// fail, none may write outside the block buffer or the window.
#include "engine/Errors.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

namespace {

constexpr uint32_t BlockBuffer = 0x800000;
constexpr uint32_t SmallLimit = 3000;

uint32_t WindowFor(uint8_t option) { return MinWindowSize << (option & 7); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static std::vector<uint8_t> out(BlockBuffer);
  const uint8_t option = data[0];
  FuzzStreams io;
  io.Unpack(data + 1, size - 1);
  if (!(option & 0x80)) io.ClearBits(0, 11);
  FuzzSession s(ModeDecompress, &io, WindowFor(option));
  const uint32_t limit = option & 8 ? SmallLimit : BlockBuffer;
  uint64_t total = 0;
  for (int block = 0; block < 64 && total < (16u << 20); ++block) {
    uint32_t n = 0;
    if (s.Lz.DecodeBlock(out.data(), n, limit) != 0) break;
    FUZZ_REQUIRE(n <= limit);
    FUZZ_REQUIRE(s.Lz.Pos < s.Lz.WindowSize);
    total += n;
    // Both streams used up: what follows is zeros the coder feeds itself.
    if (io.CodeAt == io.Code.size() && io.BitAt == io.Bits.size()) break;
  }
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  // Text, repeats, noise and zeros at both parse families; one with raw
  // literals; one that wraps the smallest window with matches across the wrap.
  struct Case {
    uint32_t Kind, Size, ParseMode, Raw, Option;
  };
  const Case cases[] = {{0, 3000, 0, 0, 0}, {1, 5000, 2, 0, 0}, {2, 700, 0, 1, 0},
                        {3, 2000, 4, 0, 8}, {1, 80000, 0, 0, 0}};
  for (const Case& c : cases) {
    FuzzStreams io;
    {
      FuzzSession s(ModeCompress, &io, WindowFor(uint8_t(c.Option)));
      std::vector<uint8_t> d = SeedData(c.Kind, c.Size);
      for (uint32_t at = 0; at < d.size(); at += 2500) {
        uint32_t n = std::min<uint32_t>(2500, uint32_t(d.size()) - at);
        s.Lz.EncodeBlock(d.data() + at, n, c.ParseMode, c.Raw);
      }
      s.Coder.Flush();
    }
    std::vector<uint8_t> seed{uint8_t(c.Option)};
    io.PackInto(seed);
    seeds.push_back(seed);
  }
}
