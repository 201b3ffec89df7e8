// Set-up of the LZ object and the match finder's insert rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "support/LzTestSession.h"

namespace {

// Fixture whose sessions all use a bucket table of 2^16 entries, so every engine opened here has
// BucketMask 0xFFFF whatever its window or depth.
class MatchFinderTest : public ::testing::Test {
 protected:
  static constexpr uint32_t TableSize = 1 << 16;
  void TearDown() override { Session.reset(); }
  // Resets the old session before making the new one, so its engine is freed first. The returned
  // reference lives only until the next Open or TearDown.
  LzEngine& Open(uint32_t mode, uint32_t window, uint32_t depth) {
    Session.reset();
    Session = std::make_unique<LzTestSession>(mode, &Streams, window, depth, TestBuckets{TableSize});
    return Session->Lz;
  }
  // Random bytes at Window[from .. from + n).
  static void Fill(LzEngine& lz, uint32_t from, uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    // The same seed always gives the same bytes, so a test can rebuild them.
    for (uint32_t i = 0; i < n; ++i) lz.Window[from + i] = uint8_t(rng());
  }
  static SlotIndex Slots(const LzEngine& lz, uint32_t q) {
    // Uses the engine's own depth and mask, so the slots found here are the ones Insert writes at
    // position q.
    return ComputeSlots(lz.Window + q, lz.BucketDepth, lz.BucketMask);
  }

  LzStreams Streams;
  std::unique_ptr<LzTestSession> Session;
};

TEST_F(MatchFinderTest, WindowRequestIsClampedAndDecompressionGetsOnlyTheWindow) {
  struct Case {
    uint32_t Request, Size;
  };
  // Requests below 0x8000 rise to 0x8000 and those above 0x20000000 fall to it; sizes in between,
  // even odd ones like 0x123457, are kept exactly.
  const Case cases[] = {{0, 0x8000},           {0x7FFF, 0x8000},          {0x8000, 0x8000},
                        {0x123457, 0x123457},  {0x20000000, 0x20000000}, {0xFFFFFFFF, 0x20000000}};
  for (const Case& c : cases) {
    LzEngine& lz = Open(ModeDecompress, c.Request, 4);
    EXPECT_EQ(lz.WindowSize, c.Size) << c.Request;
    EXPECT_NE(lz.Window, nullptr);
    // A decompression session gets only the window; every match-finder table stays null.
    EXPECT_EQ(lz.Table2, nullptr);
    EXPECT_EQ(lz.Hash4, nullptr);
    EXPECT_EQ(lz.Hash6, nullptr);
    EXPECT_EQ(lz.Buckets, nullptr);
    EXPECT_EQ(lz.Nodes, nullptr);
    // The last byte of the spare tail after the window must read zero.
    EXPECT_EQ(lz.Window[c.Size + WindowSpare - 1], 0);
  }
}

TEST_F(MatchFinderTest, CompressionSessionStartsEmptyAndFreeReleasesEverything) {
  // Depth 12 with a 2^16 table, so the mask is 0xFFFF. The bucket scan below also covers the
  // BucketSpare entries past the table.
  LzEngine& lz = Open(ModeCompress, 0x8000, 12);
  EXPECT_EQ(lz.Pos, 0u);
  EXPECT_EQ(lz.BucketDepth, 12u);
  EXPECT_EQ(lz.BucketMask, (1u << 16) - 1);
  for (uint32_t r : lz.Reps) EXPECT_EQ(r, 0u);
  EXPECT_TRUE(std::all_of(lz.Table2, lz.Table2 + Table2Size, [](uint32_t e) { return e == 0; }));
  EXPECT_TRUE(std::all_of(lz.Hash4, lz.Hash4 + Hash4Size, [](uint32_t e) { return e == 0; }));
  EXPECT_TRUE(std::all_of(lz.Hash6, lz.Hash6 + Hash6Size, [](uint32_t e) { return e == 0; }));
  for (uint32_t i = 0; i < TableSize + BucketSpare; ++i) ASSERT_EQ(lz.BucketEntry(i), 0u) << i;
  // A second session's Init resets what the first left behind.
  lz.Pos = 77;
  // Dirties engine and model state so that the reset done by Init can be seen.
  lz.Reps[2] = 5;
  Session->Model->State = 9;
  Session->Model->LiteralContext = 0x4100;
  lz.Free();
  lz.Free();  // harmless
  EXPECT_EQ(lz.Window, nullptr);
  EXPECT_EQ(lz.Table2, nullptr);
  EXPECT_EQ(lz.Buckets, nullptr);
  EXPECT_EQ(lz.Sparse.Slots, nullptr);
  // Init takes window, mode, depth and table size, returns 0 on success, and clears Pos, the reps
  // and the model's State and LiteralContext.
  ASSERT_EQ(lz.Init(0x8000, ModeCompress, 4, TableSize), 0);
  EXPECT_EQ(lz.Pos, 0u);
  EXPECT_EQ(lz.Reps[2], 0u);
  EXPECT_EQ(Session->Model->State, 0u);
  EXPECT_EQ(Session->Model->LiteralContext, 0u);
}

TEST_F(MatchFinderTest, KeysNearTheWindowEndUseTheSpareZeroBytes) {
  LzEngine& lz = Open(ModeCompress, 0x8000, 1);
  Fill(lz, 0, lz.WindowSize, 1);
  // Only 3 window bytes remain from q. The 8-byte key reads its last 5 from the spare zero tail,
  // so the expected slots come from a buffer padded with zeros.
  const uint32_t q = lz.WindowSize - 3;
  uint8_t key[8] = {lz.Window[q], lz.Window[q + 1], lz.Window[q + 2], 0, 0, 0, 0, 0};
  SlotIndex expect = ComputeSlots(key, 1, lz.BucketMask);
  lz.Pos = q;
  lz.Insert();
  uint32_t e = MakeEntry(q, key[0]);
  // Insert enters one position and moves Pos on by one.
  EXPECT_EQ(lz.Pos, q + 1);
  EXPECT_EQ(lz.Table2[expect.Key2], e);
  EXPECT_EQ(lz.Hash4[expect.Key4], e);
  EXPECT_EQ(lz.Hash6[expect.Key6], e);
  EXPECT_EQ(lz.BucketEntry(expect.Bucket), e);
  // The top 3 bits of an entry hold the low 3 bits of the position's first byte.
  EXPECT_EQ(e >> 29, uint32_t(key[0] & 7));
}

TEST_F(MatchFinderTest, EqualKeysStackNewestFirstInTheirBucket) {
  LzEngine& lz = Open(ModeCompress, 0x8000, 4);
  Fill(lz, 0, 4000, 2);
  // Positions 1000 and 3000 now share all 8 key bytes and therefore one bucket.
  std::memcpy(lz.Window + 3000, lz.Window + 1000, 8);
  SlotIndex k = Slots(lz, 1000);
  ASSERT_EQ(k.Bucket, Slots(lz, 3000).Bucket);
  // Marks the depth-4 bucket with 100..103. After two inserts the newest goes first, 1000 second,
  // 100 and 101 move down, and 102 and 103 drop out.
  for (uint32_t i = 0; i < 4; ++i) lz.SetBucketEntry(k.Bucket + i, 100 + i);
  lz.Pos = 1000;
  lz.Insert();
  lz.Pos = 3000;
  lz.Insert();
  EXPECT_EQ(lz.BucketEntry(k.Bucket), MakeEntry(3000, lz.Window[3000]));
  EXPECT_EQ(lz.BucketEntry(k.Bucket + 1), MakeEntry(1000, lz.Window[1000]));
  EXPECT_EQ(lz.BucketEntry(k.Bucket + 2), 100u);
  EXPECT_EQ(lz.BucketEntry(k.Bucket + 3), 101u);
}

TEST_F(MatchFinderTest, InsertRangeShiftsBucketsOnlyAtItsTwoEnds) {
  for (uint32_t count : {0u, 1u, 47u, 48u, 100u}) {
    LzEngine& lz = Open(ModeCompress, 0x8000, 1);
    const uint32_t from = 500;
    // Distinct leading bytes give every position its own Table2 slot.
    for (uint32_t i = 0; i < count + 8; ++i) lz.Window[from + i] = uint8_t(i);
    lz.Pos = from;
    // Every position goes into Table2, Hash4 and Hash6, but buckets only at the first 24 and the
    // last 23 positions.
    lz.InsertRange(count);
    EXPECT_EQ(lz.Pos, from + count);
    for (uint32_t j = 0; j < count; ++j) {
      uint32_t q = from + j;
      SlotIndex k = Slots(lz, q);
      uint32_t e = MakeEntry(q, lz.Window[q]);
      EXPECT_EQ(lz.Table2[k.Key2], e) << count << " " << j;
      EXPECT_EQ(lz.Hash4[k.Key4], e) << count << " " << j;
      EXPECT_EQ(lz.Hash6[k.Key6], e) << count << " " << j;
      // With count 47 that covers every j (24 + 23). With 48, j = 24 is missed, since 48 - 24 = 24
      // > 23. With 100, j = 24..76 are missed.
      EXPECT_EQ(lz.BucketEntry(k.Bucket) == e, j < 24 || count - j <= 23) << count << " " << j;
    }
    // An empty range writes nothing, so the slots keep their initial zero.
    if (count == 0) {
      SlotIndex k = Slots(lz, from);
      EXPECT_EQ(lz.Table2[k.Key2], 0u);
      EXPECT_EQ(lz.BucketEntry(k.Bucket), 0u);
    }
  }
}

TEST_F(MatchFinderTest, DepthTwelveBucketsOverlapTheirNeighbours) {
  LzEngine& lz = Open(ModeCompress, 0x8000, 12);
  // Choose the last key word so the bucket starts at index 4: its run 4..15
  // covers the starts of the buckets at 8 and 12. With a 2^16 mask that needs
  // (y * 12) & 0xFFFF == 4, i.e. y = 10923 mod 2^14 (3 * 10923 = 2^15 + 1).
  uint8_t* at = lz.Window + 1000;
  for (int i = 0; i < 6; ++i) at[i] = uint8_t(0x30 + i);
  // Key6 is read before bytes 6 and 7 are written; the assert below checks that the chosen bytes
  // give bucket 4.
  uint32_t d = ((Slots(lz, 1000).Key6 * 321u) ^ 10923u) & 0xFFFF;
  at[6] = uint8_t(d);
  at[7] = uint8_t(d >> 8);
  ASSERT_EQ(Slots(lz, 1000).Bucket, 4u);
  // Distinct values 1000 + i show which slots shift and which stay untouched.
  for (uint32_t i = 0; i < 32; ++i) lz.SetBucketEntry(i, 1000 + i);
  lz.Pos = 1000;
  lz.Insert();
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(lz.BucketEntry(i), 1000 + i);
  EXPECT_EQ(lz.BucketEntry(4), MakeEntry(1000, at[0]));
  // Inserting at 4 shifts 4..14 into 5..15, so slot 5 holds 1004 and slot 15 holds 1014. The old
  // 1015 is lost, and the starts of the buckets at 8 and 12 change.
  for (uint32_t i = 5; i < 16; ++i) EXPECT_EQ(lz.BucketEntry(i), 1000 + i - 1) << i;
  for (uint32_t i = 16; i < 32; ++i) EXPECT_EQ(lz.BucketEntry(i), 1000 + i) << i;
}

}  // namespace
