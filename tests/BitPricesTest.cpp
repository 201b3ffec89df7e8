// Bit prices: the table's fixed values, the prices at start values, and that
// every price function charges exactly the bits its coder would code.
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/BitPrices.h"
#include "support/MemoryIO.h"

namespace {

TEST(BitPricesTest, TableHoldsTruncatedLogPrices) {
  struct Entry {
    uint32_t k, price;
  } entries[] = {{0, 1535}, {1, 1407}, {2, 1333}, {3, 1279}, {4, 1238}, {5, 1205}, {6, 1176},
                 {7, 1151}, {15, 1023}, {255, 511}, {1023, 255}, {2047, 127}, {2048, 127}, {4049, 2},
                 {4050, 1}, {4071, 1}, {4072, 0}, {4094, 0}, {4095, 0}};
  for (const Entry& e : entries) EXPECT_EQ(PriceTable[e.k], e.price) << e.k;
  for (uint32_t k = 0; k < ProbOne; k++) {
    long double exact = -128.0L * std::log2((k + 1.0L) / 4095.0L);
    ASSERT_EQ(PriceTable[k], uint32_t(std::max(exact, 0.0L))) << k;
    if (k) {
      ASSERT_LE(PriceTable[k], PriceTable[k - 1]);
    }
  }
  // The written-out table is what its generator computes on this build.
  for (uint32_t k = 0; k < ProbOne; k++) ASSERT_EQ(PriceTable[k], ComputeBitPrice(k)) << k;
}

struct Fixture {
  Fixture() {
    M->Coder = &Coder;
    M->Alloc();
    M->Reset();
  }
  MemoryIO Io;
  std::vector<uint8_t> CodeBuf = std::vector<uint8_t>(1 << 16), BitBuf = std::vector<uint8_t>(1 << 16);
  RangeCoder Coder;
  std::unique_ptr<Models> M = std::make_unique<Models>();
};

TEST(BitPricesTest, PricesAtStartValues) {
  Fixture f;
  const Models& m = *f.M;
  EXPECT_EQ(m.PriceLiteral(0, 0, 0x41), 9u * 127);
  EXPECT_EQ(m.PriceShortRep(4), 3u * 127);
  EXPECT_EQ(PriceRep(m, 0, 0, 1), 11u * 127);            // index 0, length 2
  EXPECT_EQ(PriceRep(m, 0, 3, 22), 11u * 127);           // length 23: slot 21, no extra bit
  EXPECT_EQ(PriceRep(m, 0, 3, 23), 11u * 127 + 128);     // length 24: one extra bit
  EXPECT_EQ(PriceMatch(m, 0, 1, 1), 16u * 127);          // distance 1, length 3
  EXPECT_EQ(PriceMatch(m, 0, 17, 1), 16u * 127 + 128);
  EXPECT_EQ(PriceMatch(m, 9, (1u << 29) - 1, 4), 16u * 127 + 23 * 128);  // length 6: class 3, value 0
  f.M->RawLiterals = 1;
  for (uint32_t state = 0; state < StateCount; state++) EXPECT_EQ(m.PriceLiteral(state, 0x6100, 7), 1024u);
}

// With cells scattered over 100..4000 every coded bit moves its cell, so the
// cells a coder changed, and in which direction, spell out the bits it coded.
// The price must equal their BitPrice sum plus 128 per raw bit, and pricing
// must change nothing.
TEST(BitPricesTest, PricesChargeExactlyTheBitsTheCodersCode) {
  Fixture f;
  Models& m = *f.M;
  std::mt19937 rng(7);
  auto next = [&] { return uint32_t(rng()); };
  auto scatter = [&](Probability* cells, size_t n) {
    for (size_t i = 0; i < n; i++) cells[i] = Probability(100 + next() % 3901);
  };
  scatter(m.LiteralProbs, LiteralCellCount);
  for (int trial = 0; trial < 2000; trial++) {
    scatter(m.TokenProbs, 48);
    scatter(&m.RepIndexProbs[0][0], StateCount * 4);
    scatter(m.DistSlotProbs, DistSlotCount);
    scatter(&m.LenSlotProbs[0][0], 5 * LenSlotCount);
    const uint32_t state = next() % StateCount;
    const uint32_t kind = trial % 4;
    const uint32_t distance = std::max(1u, next() >> (3 + next() % 29));
    const uint32_t cls = DistClass(distance);
    const uint32_t length = 3 + cls + (next() % 3 ? next() % 100 : next() % (MaxMatchLength - 6));
    const uint32_t index = next() % 4, byte = next() & 0xFF, context = (next() & 0xFF) << 8;
    scatter(m.LiteralProbs + context, 256);

    auto snapshot = [&] {
      std::vector<Probability> all(m.LiteralProbs, m.LiteralProbs + LiteralCellCount);
      auto add = [&](const Probability* p, size_t n) { all.insert(all.end(), p, p + n); };
      add(m.TokenProbs, 48);
      add(&m.RepIndexProbs[0][0], StateCount * 4);
      add(m.DistSlotProbs, DistSlotCount);
      add(&m.LenSlotProbs[0][0], 5 * LenSlotCount);
      return all;
    };
    const std::vector<Probability> before = snapshot();
    uint32_t price = kind == 0   ? m.PriceLiteral(state, context, byte)
                     : kind == 1 ? m.PriceShortRep(state)
                     : kind == 2 ? PriceRep(m, state, index, length - 1)
                                 : PriceMatch(m, state, distance, length - 2);
    ASSERT_EQ(snapshot(), before);

    f.Coder.Io = &f.Io;
    f.Coder.Start(ModeCompress, f.CodeBuf.data(), f.BitBuf.data(), 1 << 16);
    m.State = state;
    m.LiteralContext = context;
    if (kind == 0) m.EncodeLiteral(byte);
    if (kind == 1) m.EncodeShortRep();
    if (kind == 2) m.EncodeRep(index, length - 2);
    if (kind == 3) m.EncodeMatch(distance, length - 3);
    std::vector<Probability> after = snapshot();
    uint32_t cost = RawBitPrice * (f.Coder.BitFill * 8 + f.Coder.BitCount);
    for (size_t i = 0; i < after.size(); i++)
      if (after[i] != before[i]) cost += BitPrice(after[i] > before[i], before[i]);
    ASSERT_EQ(price, cost) << "trial " << trial << " kind " << kind;
  }
}

}  // namespace
