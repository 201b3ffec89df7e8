// The x86 call transform: known vectors, the delay-line steps, agreement
// with a buffer-offset formulation, and round trips over many inputs.
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <memory>
#include <string>

#include "blocks/FilterState.h"
#include "support/TransformSamples.h"

namespace {

FilterState& Filters() {
  static auto filters = std::make_unique<FilterState>();
  return *filters;
}

Bytes Encoded(Bytes data) {
  Filters().ExeEncode(data.data(), uint32_t(data.size()));
  return data;
}

Bytes Decoded(Bytes data) {
  Filters().ExeDecode(data.data(), uint32_t(data.size()));
  return data;
}

// The same pass stated over buffer offsets instead of a delay line: at
// offset k the opcode a[k-5] and the operand a[k-4..k-1] are judged on the
// buffer as rewritten so far.
Bytes ReferencePass(Bytes a, bool decode) {
  uint32_t nextAllowed = 5;
  for (uint32_t k = 5; k < a.size(); ++k) {
    if (k < nextAllowed || (a[k - 5] != 0xE8 && a[k - 5] != 0xE9)) continue;
    nextAllowed = k + 4;
    if (a[k - 1] != 0x00 && a[k - 1] != 0xFF) continue;
    uint32_t v;
    if (!decode) {
      uint32_t disp = a[k - 4] | a[k - 3] << 8 | a[k - 2] << 16 | uint32_t(a[k - 1]) << 24;
      uint32_t x = (disp + k + (1u << 24)) & 0x1FFFFFF;
      v = (x >> 17) | ((x >> 9) & 0xFF) << 8 | ((x >> 1) & 0xFF) << 16 | (x & 1 ? 0u : 0xFFu) << 24;
    } else {
      uint32_t x = uint32_t(a[k - 4]) << 17 | a[k - 3] << 9 | a[k - 2] << 1 | (a[k - 1] == 0 ? 1 : 0);
      v = ((x - k) & 0x1FFFFFF) - (1u << 24);
    }
    for (int b = 0; b < 4; ++b) a[k - 4 + b] = uint8_t(v >> (8 * b));
  }
  return a;
}

Bytes Block(size_t len, size_t at, std::initializer_list<uint8_t> bytes) {
  Bytes out(len, 0);
  std::copy(bytes.begin(), bytes.end(), out.begin() + at);
  return out;
}

TEST(ExeFilterTest, Vectors) {
  const struct {
    const char* What;
    Bytes In, Out;
  } cases[] = {
      {"call +16 at 0: target 21 + 2^24", Block(16, 0, {0xE8, 0x10, 0, 0, 0}),
       Block(16, 0, {0xE8, 0x80, 0x00, 0x0A, 0x00})},
      {"call -1 at 0", Block(16, 0, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF}),
       Block(16, 0, {0xE8, 0x80, 0x00, 0x02, 0xFF})},
      {"jump is treated like a call", Block(16, 0, {0xE9, 0x10, 0, 0, 0}),
       Block(16, 0, {0xE9, 0x80, 0x00, 0x0A, 0x00})},
      {"far displacement stays, and shields the next E8",
       Block(16, 0, {0xE8, 0xE8, 0x10, 0x00, 0x12, 0x00}),
       Block(16, 0, {0xE8, 0xE8, 0x10, 0x00, 0x12, 0x00})},
      {"an opcode four bytes after a far one is examined",
       Block(16, 0, {0xE8, 0x11, 0x22, 0x33, 0xE8, 0x10, 0, 0, 0}),
       Block(16, 0, {0xE8, 0x11, 0x22, 0x33, 0xE8, 0x80, 0x00, 0x0C, 0x00})},
      {"call in the last five bytes is not examined", Block(16, 11, {0xE8, 0x10, 0, 0, 0}),
       Block(16, 11, {0xE8, 0x10, 0, 0, 0})},
      {"call in the last six bytes is", Block(16, 10, {0xE8, 0x10, 0, 0, 0}),
       Block(16, 10, {0xE8, 0x80, 0x00, 0x0F, 0x00})},
      {"five bytes: never changed", Bytes{0xE8, 0x10, 0, 0, 0}, Bytes{0xE8, 0x10, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encoded(c.In), c.Out) << c.What;
    EXPECT_EQ(Decoded(c.Out), c.In) << c.What;
  }
}

TEST(ExeFilterTest, CallsToOneTargetGetOneOperand) {
  // Calls at offsets 10 and 50 to offset 1000.
  Bytes code(1100, 0x90);
  auto call = [&](uint32_t at, uint32_t target) {
    uint32_t disp = target - (at + 5);
    code[at] = 0xE8;
    for (int b = 0; b < 4; ++b) code[at + 1 + b] = uint8_t(disp >> (8 * b));
  };
  call(10, 1000);
  call(50, 1000);
  Bytes coded = Encoded(code);
  EXPECT_NE(Bytes(code.begin() + 11, code.begin() + 15), Bytes(code.begin() + 51, code.begin() + 55));
  EXPECT_EQ(Bytes(coded.begin() + 11, coded.begin() + 15), Bytes(coded.begin() + 51, coded.begin() + 55));
}

TEST(ExeFilterTest, EveryBlockStartsAfresh) {
  // The same call bytes at different offsets of two blocks encode to their
  // own block's target; encoding a block twice gives the same bytes.
  Bytes first = Block(32, 0, {0xE8, 0x10, 0, 0, 0});
  Bytes second = Block(32, 8, {0xE8, 0x10, 0, 0, 0});
  Bytes a = Encoded(first);
  Bytes b = Encoded(second);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 5), Bytes(b.begin() + 8, b.begin() + 13));
  EXPECT_EQ(Encoded(first), a);
  EXPECT_EQ(Filters().Exe.Position, 0u);
  EXPECT_EQ(Filters().Exe.ValidBits, 0xFF);
}

TEST(ExeFilterTest, DelayLineSteps) {
  FilterState& f = Filters();
  f.ExeReset();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f.ExePush(uint8_t(k + 1)), -1) << k;
  for (int k = 8; k < 12; ++k) EXPECT_EQ(f.ExePush(uint8_t(k + 1)), k - 7) << k;
  for (int v = 5; v <= 12; ++v) EXPECT_EQ(f.ExeDrain(), v);
  EXPECT_EQ(f.ExeDrain(), -1);

  // A line holding fewer than eight bytes drains them in order.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(f.ExePush(uint8_t(0xA0 + k)), -1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(f.ExeDrain(), 0xA0 + k);
  EXPECT_EQ(f.ExeDrain(), -1);
  EXPECT_EQ(f.Exe.Position, 0u);
}

TEST(ExeFilterTest, ShuffleTakesTwentyFiveBits) {
  for (uint32_t x : {0u, 1u, 0x1000015u, 0x1FFFFFFu, 0x0ABCDEFu, 0x1555555u})
    EXPECT_EQ(ExeUnshuffle(ExeShuffle(x)), x) << std::hex << x;
  static_assert(ExeShuffle(0x1000015) == 0x010A0080);
  EXPECT_EQ(ExeShuffle(0xFE000000u), 0u);  // bits above 24 take no part
}

TEST(ExeFilterTest, MatchesTheOffsetFormulation) {
  for (uint32_t seed = 0; seed < 40; ++seed) {
    Bytes data = seed % 2 ? CallDenseBytes(2000 + seed, seed) : SelfExecutable(4096 + seed * 997);
    Bytes coded = Encoded(data);
    ASSERT_EQ(coded, ReferencePass(data, false)) << seed;
    ASSERT_EQ(Decoded(coded), ReferencePass(coded, true)) << seed;
  }
}

// The whole-buffer passes against the delay line fed one byte at a time:
// dense E8/E9 runs, opcodes at every distance from both ends and lengths
// around the word-wise scan's eight-byte steps.
Bytes StepPass(const Bytes& in, bool decode) {
  FilterState& f = Filters();
  f.ExeReset();
  Bytes out;
  for (uint8_t b : in) {
    int r = decode ? f.ExeDecodeStep(b) : f.ExeEncodeStep(b);
    if (r >= 0) out.push_back(uint8_t(r));
  }
  for (int r; (r = f.ExeDrain()) >= 0;) out.push_back(uint8_t(r));
  return out;
}

TEST(ExeFilterTest, PassesMatchTheDelayLine) {
  auto check = [](const Bytes& data, const std::string& what) {
    ASSERT_EQ(Encoded(data), StepPass(data, false)) << what;
    ASSERT_EQ(Decoded(data), StepPass(data, true)) << what;
  };
  for (uint32_t len = 0; len <= 40; ++len)
    for (uint32_t at = 0; at < len; ++at)
      for (uint8_t top : {0x00, 0xFF, 0x7F}) {
        Bytes data(len, 0x90);
        data[at] = 0xE8;
        for (uint32_t k = at + 1; k < len && k <= at + 4; ++k) data[k] = k == at + 4 ? top : uint8_t(k * 37);
        check(data, "one opcode, len " + std::to_string(len) + " at " + std::to_string(at));
      }
  for (uint32_t seed = 0; seed < 60; ++seed) {
    Bytes data = seed % 3 ? CallDenseBytes(1000 + seed * 7, seed) : SelfExecutable(3000 + seed * 131);
    // Runs of opcodes and operands of 00/FF, so shielding chains overlap.
    for (size_t k = seed % 5; k < data.size(); k += 3 + seed % 7) data[k] = uint8_t(0xE8 + (k & 1));
    for (size_t k = seed % 4; k < data.size(); k += 11) data[k] = k & 2 ? 0xFF : 0x00;
    check(data, "dense seed " + std::to_string(seed));
  }
}

TEST(ExeFilterTest, RoundTripsEveryKindAndLength) {
  for (const SampleKind& kind : SampleKinds()) {
    for (uint32_t len = 0; len <= 300; ++len) {
      Bytes data = kind.Make(len, len);
      Bytes coded = Encoded(data);
      ASSERT_EQ(coded.size(), data.size());
      ASSERT_EQ(Decoded(coded), data) << kind.Name << " " << len;
    }
    for (uint32_t len : {4096u, 65537u, 1u << 20}) {
      Bytes data = kind.Make(len, len);
      ASSERT_EQ(Decoded(Encoded(data)), data) << kind.Name << " " << len;
    }
  }
}

// Up to n bytes of this program's machine code: its first executable
// segment as mapped. The file's first megabyte is not necessarily code: in
// the sanitizer build it is all relocation table.
Bytes SelfCode(size_t n) {
  struct Want {
    size_t n;
    Bytes out;
  } want{n, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Want& w = *static_cast<Want*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
          const auto* start = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
          w.out.assign(start, start + std::min<size_t>(w.n, ph.p_filesz));
          break;
        }
        return 1;  // the first object listed is the program itself
      },
      &want);
  return want.out;
}

TEST(ExeFilterTest, RewritesRealCode) {
  Bytes code = SelfCode(1 << 20);
  ASSERT_GT(code.size(), 100000u);
  Bytes coded = Encoded(code);
  size_t changed = 0;
  for (size_t i = 0; i < code.size(); ++i) changed += code[i] != coded[i];
  EXPECT_GT(changed, code.size() / 200);
}

}  // namespace
