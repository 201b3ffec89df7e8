// Choices of the greedy parser: weights, usability, minimum lengths, score
// order and ties, the short rep, the lazy check and what enters the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "engine/GreedyParser.h"
#include "support/LzTestSession.h"

namespace {

// The weight as the parser was tuned: single-precision sum of a additions of
// 2.1 and b of 1.05, each made in double precision, then truncated.
int32_t FloatWeight(uint32_t a, uint32_t b) {
  float v = 0.0f;
  for (uint32_t i = 0; i < a; ++i) v = float(double(v) + 2.1);
  for (uint32_t i = 0; i < b; ++i) v = float(double(v) + 1.05);
  return int32_t(v);
}

TEST(GreedyWeightTest, IntegerTableEqualsTheFloatSumForEveryPairThatOccurs) {
  int exceptions = 0;
  for (uint32_t a = 0; a <= 29; ++a) {
    for (uint32_t b = 1; b <= 15; ++b) {
      uint32_t code = a == 0 ? 0 : 1u << (a - 1);
      uint32_t length = 1u << (b - 1);
      EXPECT_EQ(TokenWeight(code, length), FloatWeight(a, b)) << a << "," << b;
      exceptions += FloatWeight(a, b) != int32_t(21 * (2 * a + b) / 20);
    }
  }
  EXPECT_EQ(exceptions, 20);
}

TEST(GreedyWeightTest, ScoresOfTheDocumentedTokens) {
  struct Case {
    uint32_t Code, Length;
    int32_t Score;
  };
  const Case cases[] = {
      {200, 8, 44},     // (8, 4) is an exception: weighs 20, not 21
      {0, 2, 14},       // rep0 of length 2
      {3, 12, 88},      // rep3 of length 12
      {262144, 5, -3},  // never taken
  };
  for (const Case& c : cases) EXPECT_EQ(TokenScore(c.Code, c.Length), c.Score) << c.Code;
}

class GreedyParserTest : public ::testing::Test {
 protected:
  static constexpr uint32_t WindowSize = 1 << 21;
  static constexpr uint32_t Depth = 2;

  void SetUp() override {
    Session.reset();
    Streams.Chunks.clear();
    Streams.Rewind();
    Session = std::make_unique<LzTestSession>(ModeCompress, &Streams, WindowSize, Depth, TestBuckets{1 << 16});
    Session->Model->RawLiterals = 1;
    Lz = &Session->Lz;
    W = Lz->Window;
    // Filler without 0xEE, and position 0 (where every empty entry points)
    // holding 0xEE, so that no empty entry ever matches.
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < WindowSize; ++i) W[i] = uint8_t(rng() % 0xE0);
    std::memset(W, 0xEE, 8);
  }
  void TearDown() override {
    Session.reset();
  }

  // The len bytes at p repeat those d back (byte by byte, so d < len makes a
  // run); the byte after them differs.
  void Plant(uint32_t p, uint32_t d, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) W[p + i] = W[p - d + i];
    W[p + len] = uint8_t(W[p - d + len] ^ 1);
  }
  // The len bytes at src agree with those at p; the byte after them differs.
  void Agree(uint32_t src, uint32_t p, uint32_t len) {
    std::memcpy(W + src, W + p, len);
    W[src + len] = uint8_t(W[p + len] ^ 1);
  }

  enum Slot { InTable2, InHash4, InHash6, InBucket0, InBucket1 };
  // Makes one slot of p's keys name source s. Call after the bytes at p are final.
  void Point(Slot slot, uint32_t p, uint32_t s) {
    SlotIndex k = ComputeSlots(W + p, Lz->BucketDepth, Lz->BucketMask);
    uint32_t e = MakeEntry(s, W[s]);
    switch (slot) {
      case InTable2: Lz->Table2[k.Key2] = e; break;
      case InHash4: Lz->Hash4[k.Key4] = e; break;
      case InHash6: Lz->Hash6[k.Key6] = e; break;
      case InBucket0: Lz->SetBucketEntry(k.Bucket, e); break;
      case InBucket1: Lz->SetBucketEntry(k.Bucket + 1, e); break;
    }
  }
  MatchCandidate Find(uint32_t p, uint32_t remaining = 200) {
    return Lz->FindGreedy(p, p + remaining, remaining);
  }
  // Parses n bytes from p and reads back the tokens.
  std::vector<LzToken> Parse(uint32_t p, uint32_t n) {
    Lz->Pos = p;
    Lz->ParseGreedy(n);
    Session->Flush();
    return TraceTokens(Streams, n);
  }

  LzStreams Streams;
  std::unique_ptr<LzTestSession> Session;
  LzEngine* Lz = nullptr;
  uint8_t* W = nullptr;
};

TEST_F(GreedyParserTest, NothingUsableIsALiteral) {
  MatchCandidate c = Find(5000);
  EXPECT_EQ(c.Kind, uint32_t(TokenLiteral));
  EXPECT_EQ(c.Length, 0u);
  EXPECT_EQ(c.Score, 0);
  EXPECT_EQ(Lz->ShortRepSeen, 0u);
  EXPECT_EQ(Parse(5000, 1), (std::vector<LzToken>{{TokenLiteral, 1, 0}}));
}

TEST_F(GreedyParserTest, MinimumMatchLengthsByDistanceClassAndTable) {
  struct Case {
    uint32_t Distance;
    Slot In;
    uint32_t MinLength;
  };
  // Table2 needs more than class + 2 bytes, the hashed slots more than
  // class + 3. (Distances where the shortest length would score 0 or less,
  // like Table2 at 16383, cannot show the rule.)
  const Case cases[] = {
      {255, InTable2, 3},    {255, InHash4, 4},    {256, InTable2, 4},  {256, InHash6, 5},
      {16383, InBucket0, 5}, {16384, InTable2, 5}, {16384, InHash4, 6}, {524287, InHash4, 6},
      {524288, InTable2, 6}, {524288, InBucket1, 7},
  };
  const uint32_t p = 600000;
  for (const Case& c : cases) {
    for (uint32_t len : {c.MinLength, c.MinLength - 1}) {
      SetUp();
      Plant(p, c.Distance, len);
      Point(c.In, p, p - c.Distance);
      MatchCandidate m = Find(p);
      if (len == c.MinLength) {
        EXPECT_EQ(m.Kind, uint32_t(TokenMatch)) << c.Distance << " slot " << c.In;
        EXPECT_EQ(m.Length, len);
        EXPECT_EQ(m.Distance, c.Distance);
        EXPECT_EQ(m.Score, TokenScore(c.Distance, len));
      } else {
        EXPECT_EQ(m.Kind, uint32_t(TokenLiteral)) << c.Distance << " slot " << c.In;
      }
      TearDown();
    }
  }
}

TEST_F(GreedyParserTest, AMatchScoringZeroOrLessIsNeverTaken) {
  const uint32_t p = 300000;
  Plant(p, 262144, 5);  // weighs 43, scores -3
  Point(InTable2, p, p - 262144);
  EXPECT_EQ(Find(p).Kind, uint32_t(TokenLiteral));
}

TEST_F(GreedyParserTest, WeightExceptionDecidesBetweenTwoMatches) {
  // Table2: distance 20, 7 bytes, scores 43. Hash4: distance 200, 8 bytes,
  // scores 44 only because (8, 4) weighs 20; with 21 it would tie and lose.
  const uint32_t p = 10000;
  Agree(p - 200, p, 8);
  Agree(p - 20, p, 7);
  Point(InTable2, p, p - 20);
  Point(InHash4, p, p - 200);
  MatchCandidate m = Find(p);
  EXPECT_EQ(m.Kind, uint32_t(TokenMatch));
  EXPECT_EQ(m.Distance, 200u);
  EXPECT_EQ(m.Score, 44);
}

TEST_F(GreedyParserTest, EqualScoresKeepTheCandidateExaminedFirst) {
  const uint32_t p = 10000;
  {  // rep0 of 10 bytes (76) against a match at distance 10 of 11 bytes (76)
    Plant(p, 10, 11);
    Agree(p - 1000, p, 10);
    Lz->Reps[0] = 1000;
    Point(InTable2, p, p - 10);
    MatchCandidate m = Find(p);
    EXPECT_EQ(m.Kind, uint32_t(TokenRep));
    EXPECT_EQ(m.Score, 76);
    // One byte more for the match (12 bytes, 84) and it wins.
    SetUp();
    Plant(p, 10, 12);
    Agree(p - 1000, p, 10);
    Lz->Reps[0] = 1000;
    Point(InTable2, p, p - 10);
    EXPECT_EQ(Find(p).Kind, uint32_t(TokenMatch));
  }
  {  // rep2 and rep3 name the same source, both cut at the step end
    SetUp();
    Agree(p - 700, p, 20);
    Lz->Reps[2] = 700;
    Lz->Reps[3] = 700;
    MatchCandidate m = Find(p, 10);
    EXPECT_EQ(m.Kind, uint32_t(TokenRep));
    EXPECT_EQ(m.Distance, 2u);
    EXPECT_EQ(m.Length, 10u);
  }
  // Two sources of equal bit length, both cut at the step end: the earlier
  // slot keeps its distance.
  struct Pair {
    Slot First, Second;
  };
  for (Pair pair : {Pair{InTable2, InHash4}, Pair{InHash6, InBucket0}, Pair{InBucket0, InBucket1}}) {
    SetUp();
    Agree(p - 200, p, 20);
    Agree(p - 150, p, 20);
    Point(pair.First, p, p - 200);
    Point(pair.Second, p, p - 150);
    EXPECT_EQ(Find(p, 10).Distance, 200u) << pair.First;
    SetUp();
    Agree(p - 200, p, 20);
    Agree(p - 150, p, 20);
    Point(pair.First, p, p - 150);
    Point(pair.Second, p, p - 200);
    EXPECT_EQ(Find(p, 10).Distance, 150u) << pair.First;
  }
}

TEST_F(GreedyParserTest, ShortRepRules) {
  const uint32_t p = 10000;
  {  // one byte at rep0: short rep, score 12
    Agree(p - 300, p, 1);
    Lz->Reps[0] = 300;
    MatchCandidate m = Find(p);
    EXPECT_EQ(m.Kind, uint32_t(TokenShortRep));
    EXPECT_EQ(m.Length, 1u);
    EXPECT_EQ(m.Score, 12);
    EXPECT_EQ(Lz->ShortRepSeen, 1u);
  }
  {  // a match scoring exactly 12 (distance 20, 3 bytes) does not replace it
    SetUp();
    Agree(p - 300, p, 1);
    Agree(p - 20, p, 3);
    Lz->Reps[0] = 300;
    Point(InTable2, p, p - 20);
    EXPECT_EQ(Find(p).Kind, uint32_t(TokenShortRep));
  }
  {  // one scoring 14 (distance 10, 3 bytes) does; the short rep stays seen
    SetUp();
    Agree(p - 300, p, 1);
    Agree(p - 10, p, 3);
    Lz->Reps[0] = 300;
    Point(InTable2, p, p - 10);
    MatchCandidate m = Find(p);
    EXPECT_EQ(m.Kind, uint32_t(TokenMatch));
    EXPECT_EQ(Lz->ShortRepSeen, 1u);
  }
  {  // a rep of 2 bytes at rep1 rules the short rep out
    SetUp();
    Agree(p - 300, p, 1);
    Agree(p - 500, p, 2);
    Lz->Reps[0] = 300;
    Lz->Reps[1] = 500;
    MatchCandidate m = Find(p);
    EXPECT_EQ(m.Kind, uint32_t(TokenRep));
    EXPECT_EQ(m.Distance, 1u);
    EXPECT_EQ(Lz->ShortRepSeen, 0u);
  }
  {  // rep0 pointing into the step (the decoder lacks those bytes): no short rep
    SetUp();
    W[p + 5] = W[p];
    Lz->Reps[0] = WindowSize - 5;
    EXPECT_EQ(Find(p).Kind, uint32_t(TokenLiteral));
  }
}

TEST_F(GreedyParserTest, SourcesFromThePositionUpToTheStepEndAreRefused) {
  const uint32_t p = 1000, remaining = 50, stepEnd = p + remaining;
  // Old bytes just past the step end are usable (distance p + W - s).
  Agree(stepEnd + 1, p, 12);
  Point(InTable2, p, stepEnd + 1);
  MatchCandidate m = Find(p, remaining);
  EXPECT_EQ(m.Kind, uint32_t(TokenMatch));
  EXPECT_EQ(m.Distance, p + WindowSize - stepEnd - 1);
  EXPECT_EQ(m.Length, 12u);
  for (uint32_t s : {stepEnd, p + 20}) {
    SetUp();
    Agree(s, p, 12);
    Point(InTable2, p, s);
    EXPECT_EQ(Find(p, remaining).Kind, uint32_t(TokenLiteral)) << s;
  }
}

TEST_F(GreedyParserTest, LazyCheckCodesTheByteAloneOnlyForFiveOrMore) {
  // At p: distance 1000, 4 bytes, scores 8. At p + 1: distance 20 and 3
  // bytes scores 12 (+4, the match at p stays); distance 200 and 4 bytes
  // scores 13 (+5, p becomes a literal).
  struct Case {
    uint32_t NextDistance, NextLength;
    std::vector<LzToken> Head;
  };
  const Case cases[] = {
      {20, 3, {{TokenMatch, 4, 1000}}},
      {200, 4, {{TokenLiteral, 1, 0}, {TokenMatch, 4, 200}}},
  };
  const uint32_t p = 10000;
  for (const Case& c : cases) {
    SetUp();
    Agree(p - 1000, p, 4);
    Agree(p + 1 - c.NextDistance, p + 1, c.NextLength);
    Point(InTable2, p, p - 1000);
    Point(InTable2, p + 1, p + 1 - c.NextDistance);
    std::vector<LzToken> tokens = Parse(p, 12);
    ASSERT_GE(tokens.size(), c.Head.size());
    tokens.resize(c.Head.size());
    EXPECT_EQ(tokens, c.Head) << c.NextDistance;
    TearDown();
  }
}

TEST_F(GreedyParserTest, LongMatchEntersAllTablesButOnlyItsEndsIntoBuckets) {
  const uint32_t p = 100000, d = 5000, len = 100;
  for (uint32_t i = 0; i <= len + 8; ++i) W[p + i] = uint8_t(i + 1);  // distinct 2-byte keys
  Agree(p - d, p, len);
  Point(InTable2, p, p - d);
  EXPECT_EQ(Parse(p, len), (std::vector<LzToken>{{TokenMatch, len, d}}));
  EXPECT_EQ(Lz->Pos, p + len);
  EXPECT_EQ(Lz->Reps[0], d);
  for (uint32_t j = 0; j < len; ++j) {
    uint32_t q = p + j;
    SlotIndex k = ComputeSlots(W + q, Depth, Lz->BucketMask);
    uint32_t e = MakeEntry(q, W[q]);
    EXPECT_EQ(Lz->Table2[k.Key2], e) << j;
    EXPECT_EQ(Lz->Hash4[k.Key4], e) << j;
    EXPECT_EQ(Lz->Hash6[k.Key6], e) << j;
    bool inBucket = Lz->BucketEntry(k.Bucket) == e || Lz->BucketEntry(k.Bucket + 1) == e;
    EXPECT_EQ(inBucket, j < 24 || j >= 77) << j;
  }
}

// A set stop flag ends a step long before its end, in both parsers: the
// first steps over a new, large bucket table can each take seconds.
TEST_F(GreedyParserTest, AStopRequestEndsAStepWithinAFewHundredTokens) {
  volatile sig_atomic_t stop = 1;
  Lz->Stop = StopToken(&stop);
  const uint32_t p = 100000;
  for (bool optimal : {false, true}) {
    SCOPED_TRACE(optimal ? "optimal" : "greedy");
    Lz->Pos = p;
    if (optimal)
      Lz->ParseOptimal(WindowStep, 32, 16, 65536);  // the slowest level's row
    else
      Lz->ParseGreedy(WindowStep);
    EXPECT_LT(Lz->Pos - p, 4 * (LzEngine::StopPollMask + 1));
  }
  Lz->Stop = StopToken();
}

}  // namespace
