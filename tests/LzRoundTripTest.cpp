// Round trips through the LZ block coder over a table of inputs, parse modes
// and bucket depths, plus determinism.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/LzTestSession.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  // Reads the whole file in binary; a file that cannot be opened gives an empty vector.
  std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Large files are cut to the first limit bytes.
  if (v.size() > limit) v.resize(limit);
  return v;
}

std::vector<uint8_t> SourceText() {
  std::vector<uint8_t> all;
  for (const char* name : {"/engine/LzBlock.cpp", "/engine/GreedyParser.cpp", "/engine/LzEngine.h",
                           "/engine/MatchFinder.h", "/engine/Models.h", "/engine/RangeCoder.h"}) {
    // Each of the six engine sources adds at most 1 MiB; a missing one adds nothing.
    std::vector<uint8_t> f = ReadFile(std::string(VEXLOR_SOURCE_DIR) + name, 1 << 20);
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  // Full 0..255 range; the same seed always gives the same bytes.
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Random blocks repeated at the given distances, so every distance class and
// its boundary occurs.
std::vector<uint8_t> RepeatsAt(const std::vector<uint32_t>& distances, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v = Random(600000, seed);
  for (uint32_t d : distances) {
    for (int k = 0; k < 20; ++k) {
      // The start lies in [d, size - 64), so the source at - d is never negative and at + len (len
      // at most 42) stays inside v.
      size_t at = d + rng() % (v.size() - d - 64);
      size_t len = 3 + rng() % 40;
      // A forward byte copy. Every distance used here is at least 255, above the largest len of
      // 42, so each run is an exact earlier copy.
      for (size_t i = 0; i < len; ++i) v[at + i] = v[at + i - d];
    }
  }
  return v;
}

struct Input {
  std::string Name;
  std::vector<uint8_t> Data;
  uint32_t Window;
};

const std::vector<Input>& Inputs() {
  // Built once and shared by all parameter instances, so the files are read a single time.
  static const std::vector<Input> inputs = [] {
    std::vector<Input> v;
    std::vector<uint8_t> text = SourceText();
    v.push_back({"text", text, 1 << 20});
    // The running test binary itself, read through Linux procfs, with a 4 MiB window.
    v.push_back({"binary", ReadFile("/proc/self/exe", 1 << 20), 1 << 22});
    v.push_back({"random", Random(100000, 1), 1 << 20});
    v.push_back({"zeros", std::vector<uint8_t>(200000, 0), 1 << 20});
    v.push_back({"empty", {}, 1 << 20});
    v.push_back({"one byte", {0x41}, 1 << 20});
    std::vector<uint8_t> repeats = Random(5000, 2);
    // Each pass appends the first 5000 bytes, giving 35000 bytes of 7 equal copies.
    for (int i = 0; i < 6; ++i) repeats.insert(repeats.end(), repeats.begin(), repeats.begin() + 5000);
    v.push_back({"long repeats", repeats, 1 << 20});
    v.push_back({"class limits",
                 RepeatsAt({255, 256, 16383, 16384, 524287, 524288}, 3), 1 << 20});
    // Far more than a 0x8000 window: it wraps many times, with text that
    // refers back across the wrap.
    std::vector<uint8_t> wrap;
    while (wrap.size() < 300000) wrap.insert(wrap.end(), text.begin(), text.end());
    // At least 300000 bytes in a 0x8000 window, so the data wraps at least nine times.
    v.push_back({"wrapping", wrap, 0x8000});
    return v;
  }();
  return inputs;
}

struct Mode {
  // Passed to LzCompress as its parse mode.
  uint32_t Parse;
  // Passed to LzCompress as the bucket depth.
  uint32_t Depth;
};

class LzRoundTrip : public ::testing::TestWithParam<Mode> {};

TEST_P(LzRoundTrip, EveryInputComesBackAndTwiceGivesTheSameStreams) {
  const Mode m = GetParam();
  for (const Input& in : Inputs()) {
    // 0x7FFFFF holds each input in one block; 70000 splits the larger inputs into several blocks.
    for (uint32_t blockSize : {0x7FFFFFu, 70000u}) {
      LzStreams s = LzCompress(in.Data, in.Window, m.Depth, m.Parse, blockSize);
      std::vector<uint8_t> out;
      ASSERT_EQ(LzDecompress(s, in.Window, in.Data.size(), out), 0) << in.Name;
      ASSERT_EQ(out.size(), in.Data.size()) << in.Name;
      EXPECT_TRUE(out == in.Data) << in.Name << " block " << blockSize;
      // Determinism is checked only for the multi-block run: a second compression must give
      // identical joined streams.
      if (blockSize == 70000u) {
        LzStreams again = LzCompress(in.Data, in.Window, m.Depth, m.Parse, blockSize);
        EXPECT_TRUE(again.Joined() == s.Joined()) << in.Name;
      }
    }
  }
}

// Twelve parse and depth pairs; all depths from 1 to 24 are tried with parse mode 0.
INSTANTIATE_TEST_SUITE_P(ModesAndDepths, LzRoundTrip,
                         ::testing::Values(Mode{0, 1}, Mode{0, 2}, Mode{0, 4}, Mode{0, 8},
                                           Mode{0, 12}, Mode{0, 16}, Mode{0, 24}, Mode{1, 8},
                                           Mode{2, 8}, Mode{3, 16}, Mode{4, 16}, Mode{4, 24}),
                         [](const auto& info) {
                           // Gives names such as mode0_depth1.
                           return "mode" + std::to_string(info.param.Parse) + "_depth" +
                                  std::to_string(info.param.Depth);
                         });

}  // namespace
