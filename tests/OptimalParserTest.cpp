// Optimal parser: round trips through the block decoder at the optimal parse
// modes, determinism, and the parser's stated choices: the candidate lists,
// the price margins of the relaxation, the commit points and the
// long-candidate countdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/BitPrices.h"
#include "engine/CompressSettings.h"
#include "engine/LzEngine.h"
#include "engine/Models.h"
#include "engine/OptimalParser.h"
#include "engine/RangeCoder.h"
#include "support/LzTestSession.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every session of these tests has the test sessions' small bucket table
// (TestBuckets) unless it says otherwise.

struct ParseConfig {
  const char* Name;
  uint32_t Depth;
  uint32_t ParseMode;
};

bool RoundTrips(LzStreams& streams, const Bytes& data, uint32_t window) {
  Bytes back;
  EXPECT_EQ(LzDecompress(streams, window, data.size(), back), 0);
  return back == data;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

Bytes ReadFile(const std::filesystem::path& path, size_t most) {
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() > most) b.resize(most);
  return b;
}

// Real text: this project's own sources.
Bytes SourceText(size_t most) {
  Bytes text;
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"engine", "tests"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VEXLOR_SOURCE_DIR) / dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    Bytes b = ReadFile(f, most);
    text.insert(text.end(), b.begin(), b.end());
    if (text.size() >= most) break;
  }
  if (text.size() > most) text.resize(most);
  return text;
}

// A random record repeated with a changed byte here and there: long matches,
// rep matches after every mutation, and sources across many window steps.
Bytes LongRepeats(size_t n) {
  Bytes record = RandomBytes(3000, 7), out;
  std::mt19937 rng(8);
  while (out.size() < n) {
    out.insert(out.end(), record.begin(), record.end());
    out[out.size() - 1 - rng() % 3000] ^= uint8_t(1 + rng() % 255);
  }
  out.resize(n);
  return out;
}

// Copies from distances on both sides of each distance-class limit.
Bytes ClassLimitRepeats() {
  Bytes out = RandomBytes(530000, 9);
  std::mt19937 rng(10);
  size_t at = 530000;
  out.resize(at + 6 * 400);
  for (uint32_t d : {255u, 256u, 16383u, 16384u, 524287u, 524288u}) {
    for (uint32_t k = 0; k < 300; ++k) out[at + k] = out[at + k - d];
    for (uint32_t k = 300; k < 400; ++k) out[at + k] = uint8_t(rng());
    at += 400;
  }
  return out;
}

struct InputCase {
  const char* Name;
  Bytes (*Make)();
  uint32_t Window;
  uint32_t BlockLength;  // shorter than the window: blocks start all over it
};

const InputCase Inputs[] = {
    {"Text", [] { return SourceText(160000); }, 0x100000, MaxLzBlockLength},
    {"Binary", [] { return ReadFile("/proc/self/exe", 160000); }, 0x100000, 50000},
    {"Random", [] { return RandomBytes(40000, 1); }, 0x100000, MaxLzBlockLength},
    {"Zeros", [] { return Bytes(70000, 0); }, 0x100000, MaxLzBlockLength},
    {"LongRepeats", [] { return LongRepeats(120000); }, 0x100000, 40000},
    {"ClassLimits", ClassLimitRepeats, 0x100000, MaxLzBlockLength},
    // A 0x8000 window wraps about five times; blocks of the window size less
    // 100 bytes start just before the window end again and again.
    {"WindowWrap", [] { return SourceText(160000); }, 0x8000, 0x8000 - 100},
};

// Levels 7 to 10 as the method level table sets them, plus the depths and
// the mode no level reaches.
const ParseConfig Configs[] = {
    {"Level7", MethodLevelTable[7].BucketDepth, MethodLevelTable[7].ParseMode},
    {"Level8", MethodLevelTable[8].BucketDepth, MethodLevelTable[8].ParseMode},
    {"Level9", MethodLevelTable[9].BucketDepth, MethodLevelTable[9].ParseMode},
    {"Level10", MethodLevelTable[10].BucketDepth, MethodLevelTable[10].ParseMode},
    {"Mode1Depth4", 4, 1},
    {"Mode2Depth1", 1, 2},
    {"Mode4Depth12", 12, 4},
    {"Mode3Depth24", 24, 3},
};

class OptimalRoundTrip : public ::testing::TestWithParam<std::tuple<ParseConfig, InputCase>> {};

TEST_P(OptimalRoundTrip, DecodesToTheInput) {
  const auto& [config, input] = GetParam();
  Bytes data = input.Make();
  ASSERT_FALSE(data.empty());
  LzStreams streams = LzCompress(data, input.Window, config.Depth, config.ParseMode, input.BlockLength);
  EXPECT_TRUE(RoundTrips(streams, data, input.Window));
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndInputs, OptimalRoundTrip, ::testing::Combine(::testing::ValuesIn(Configs), ::testing::ValuesIn(Inputs)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
    });

TEST(OptimalParser, RawLiteralsRoundTrip) {
  Bytes data = SourceText(60000);
  LzStreams streams;
  {
    LzTestSession s(ModeCompress, &streams, 0x100000, 16);
    s.Lz.EncodeBlock(data.data(), uint32_t(data.size()), 4, 1);
    s.Flush();
  }
  EXPECT_TRUE(RoundTrips(streams, data, 0x100000));
}

// The parse must not depend on what the work arrays held before: a session
// whose arrays start out scribbled over codes the same bytes.
TEST(OptimalParser, SameInputGivesSameStreams) {
  Bytes data = SourceText(120000);
  for (const ParseConfig& config : {Configs[0], Configs[3]}) {
    LzStreams first, second;
    {
      LzTestSession s(ModeCompress, &first, 0x100000, config.Depth);
      s.Lz.EncodeBlock(data.data(), uint32_t(data.size()), config.ParseMode, 0);
      s.Flush();
    }
    {
      LzTestSession s(ModeCompress, &second, 0x100000, config.Depth);
      std::memset(static_cast<void*>(s.Lz.Nodes), 0xA5, sizeof(ParseNode) * ParseNodeCount);
      std::memset(static_cast<void*>(s.Lz.Candidates), 0x5A, sizeof(ParseCandidate) * 1000);
      s.Lz.EncodeBlock(data.data(), uint32_t(data.size()), config.ParseMode, 0);
      s.Flush();
    }
    EXPECT_TRUE(first.Joined() == second.Joined()) << config.Name;
  }
}

// ---------------------------------------------------------------------------
// Candidate lists.

struct Listed {
  uint32_t Code;
  uint32_t Length;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& c) { return os << "{" << c.Code << "," << c.Length << "}"; }

// A compression session whose window is written by hand.
struct Workbench {
  LzStreams Io;
  LzTestSession S{ModeCompress, &Io, 0x8000, 4};

  void Put(uint32_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), S.Lz.Window + at); }
  // Enters positions [from, to) into the match finder.
  void Enter(uint32_t from, uint32_t to) {
    S.Lz.Pos = from;
    while (S.Lz.Pos < to) S.Lz.Insert();
  }
  std::vector<Listed> ListAt(uint32_t p, uint32_t room, std::array<uint32_t, 4> reps, uint32_t* longest = nullptr) {
    LzEngine& lz = S.Lz;
    lz.Pos = p;
    lz.StepEnd = p + room;
    lz.CandidateCount = 0;
    std::copy(reps.begin(), reps.end(), lz.Nodes[0].Reps);
    uint32_t r = lz.CollectMatches(0);
    if (longest) *longest = r;
    std::vector<Listed> out;
    for (uint32_t i = 0; i < lz.Nodes[0].CandidateCount; ++i) {
      const ParseCandidate& c = lz.Candidates[lz.Nodes[0].FirstCandidate + i];
      out.push_back({c.Code, c.Length});
    }
    EXPECT_EQ(lz.CandidateCount, out.size());
    return out;
  }
};

constexpr uint32_t W = 0x8000;
const std::array<uint32_t, 4> FarReps = {W - 1000, W - 1001, W - 1002, W - 1003};  // zero bytes there

TEST(CollectMatches, ShortRepOnlyBesideRepsOfFifteenBytesOrLess) {
  for (uint32_t repLength : {15u, 16u}) {
    Workbench b;
    Bytes head = RandomBytes(64, 2);
    b.Put(10, head);
    b.Put(100, Bytes(head.begin(), head.begin() + repLength));
    b.S.Lz.Window[100 + repLength] = head[repLength] ^ 0xFF;
    std::vector<Listed> expected = {{0, repLength}};
    if (repLength <= 15) expected.push_back({4, 1});
    uint32_t longest = 0;
    EXPECT_EQ(b.ListAt(100, 200, {90, FarReps[1], FarReps[2], FarReps[3]}, &longest), expected);
    EXPECT_EQ(longest, repLength);
  }
}

TEST(CollectMatches, ARepThatCannotReachTheLongestEndsTheRepScan) {
  Workbench b;
  Bytes cur = RandomBytes(16, 12);
  b.Put(100, cur);
  b.Put(10, Bytes(cur.begin(), cur.begin() + 10));  // rep0: 10 bytes
  b.Put(40, Bytes(cur.begin(), cur.begin() + 12));  // rep2: 12 bytes, never examined
  b.Put(W - 5, Bytes(cur.begin(), cur.begin() + 5));  // rep1: limited to 5 by the window end
  std::vector<Listed> expected = {{0, 10}, {4, 1}};
  EXPECT_EQ(b.ListAt(100, 100, {90, 105, 60, FarReps[3]}), expected);
}

TEST(CollectMatches, SourcesInsideTheStepAreNotUsedButTheStepEndIs) {
  Workbench b;
  Bytes run = RandomBytes(8, 3);
  b.Put(100, run);
  b.Put(200, run);  // the step is 100..199, so 200 is its end
  b.S.Lz.Window[108] = 1;
  b.S.Lz.Window[208] = 2;
  // rep0 pointing at 150 (inside the step): nothing at all.
  EXPECT_EQ(b.ListAt(100, 100, {W - 50, FarReps[1], FarReps[2], FarReps[3]}), std::vector<Listed>{});
  // rep0 pointing at the step end: an 8-byte rep and the short rep.
  std::vector<Listed> atEnd = {{0, 8}, {4, 1}};
  EXPECT_EQ(b.ListAt(100, 100, {W - 100, FarReps[1], FarReps[2], FarReps[3]}), atEnd);
}

TEST(CollectMatches, NothingFromTheWindowEndOrAnEmptyRepList) {
  Workbench b;
  b.Put(0, Bytes(200, 0x11));  // check bits 1: the empty tables offer nothing
  b.Put(100, {0, 0, 0});       // equal to the spare bytes behind the window
  // A rep distance equal to the position names the spare byte behind the
  // window; a distance of 0 (the list's start value) names no source at all.
  EXPECT_EQ(b.ListAt(100, 50, {100, 100, 100, 100}), std::vector<Listed>{});
  EXPECT_EQ(b.ListAt(100, 50, {0, 0, 0, 0}), std::vector<Listed>{});
}

TEST(CollectMatches, OneByteLeftListsOnlyTheShortRep) {
  Workbench b;
  b.Put(10, {'x', 'y'});
  b.Put(60, {'x', 'y'});
  b.Enter(10, 12);
  uint32_t longest = 7;
  EXPECT_EQ(b.ListAt(60, 1, {50, FarReps[1], FarReps[2], FarReps[3]}, &longest), (std::vector<Listed>{{4, 1}}));
  EXPECT_EQ(longest, 0u);
}

TEST(CollectMatches, TableMatchesMustBeLongerThanEverythingBefore) {
  Workbench b;
  const Bytes six = {'A', 'B', 'C', 'D', 'E', 'F'};
  Bytes older = six, newer = six, current = six;
  older.push_back('x');
  newer.push_back('y');
  current.insert(current.end(), {'y', 'q'});
  b.Put(10, older);
  b.Put(50, newer);
  b.Put(90, current);
  b.Enter(10, 20);
  b.Enter(50, 60);
  // rep0 reaches the older copy (6 bytes); the tables name the newer copy
  // (7 bytes), listed once.
  std::vector<Listed> expected = {{0, 6}, {4, 1}, {40 + 4, 7}};
  EXPECT_EQ(b.ListAt(90, 100, {80, FarReps[1], FarReps[2], FarReps[3]}), expected);
  // With rep0 on the newer copy the tables add nothing of equal length.
  expected = {{0, 7}, {4, 1}};
  EXPECT_EQ(b.ListAt(90, 100, {40, FarReps[1], FarReps[2], FarReps[3]}), expected);
}

TEST(CollectMatches, ThreeByteMatchesOnlyBelowDistance256) {
  for (uint32_t distance : {255u, 256u}) {
    Workbench b;
    b.Put(1000 - distance, {'K', 'L', 'M', 'a'});
    b.Put(1000, {'K', 'L', 'M', 'b'});
    b.Enter(1000 - distance, 1000 - distance + 4);
    std::vector<Listed> expected;
    if (distance < 256) expected.push_back({distance + 4, 3});
    EXPECT_EQ(b.ListAt(1000, 100, FarReps), expected) << distance;
  }
}

// ---------------------------------------------------------------------------
// Relaxation: a copy edge must be more than 16 cheaper than a node's current
// path, a literal edge only cheaper.

// The committed path of the step that began at node 0: per token, the code
// of its candidate, or -1 for a literal.
std::vector<int> CommittedPath(const LzEngine& lz, uint32_t n) {
  std::vector<int> path;
  for (uint32_t i = 0; i < n;) {
    const ParseNode& node = lz.Nodes[i];
    if (node.Next == 0) {
      path.push_back(-1);
      ++i;
    } else {
      path.push_back(int(lz.Candidates[node.FirstCandidate + node.Next - 1].Code));
      i += node.NextLength;
    }
  }
  return path;
}

// Gives the literal `byte` in `context` the price `target` in state 0 by
// setting the cells of its tree; false when no cell value reaches it.
bool SetLiteralPrice(Models& m, uint32_t context, uint32_t byte, uint32_t target) {
  Probability* tree = m.LiteralProbs + context;
  uint32_t node = 1;
  uint32_t last = 0;
  for (int i = 7; i >= 0; --i) {
    uint32_t bit = (byte >> i) & 1;
    tree[node] = bit ? 4000 : 96;  // cheap for the bit taken
    last = node;
    node = 2 * node + bit;
  }
  uint32_t lastBit = byte & 1;
  for (uint32_t v = 31; v <= 4064; ++v) {
    tree[last] = Probability(lastBit ? v : 4095 - v);
    if (m.PriceLiteral(0, context, byte) == target) return true;
  }
  return false;
}

// Step "ab" behind a window holding "zab", rep0 = 2. Three paths reach the
// step's end: rep0 of length 2 (relaxed first), literal + literal, and
// literal + short rep.
struct TwoByteStep {
  Workbench B;
  Models& M = *B.S.Model;
  uint32_t LitA = 0, LitB = 0;  // the two literals' contexts: 'b' before 'a', 'a' before 'b'

  TwoByteStep() {
    B.Put(0, {'z', 'a', 'b', 'a', 'b'});
    B.S.Lz.Reps[0] = 2;
    for (uint32_t k = 1; k < 4; ++k) B.S.Lz.Reps[k] = FarReps[k];
    M.TokenProbs[2] = 200;  // a dear short rep, a cheap rep
  }
  uint32_t Rep() const { return PriceRep(M, 0, 0, 1); }
  uint32_t ShortRep() const { return M.PriceShortRep(0); }
  std::vector<int> Parse() {
    B.S.Lz.Pos = 3;
    B.S.Lz.ParseOptimal(2, 32, 16, 65536);
    return CommittedPath(B.S.Lz, 2);
  }
};

TEST(ParseOptimal, CopyEdgeReplacesOnlyWhenMoreThan16Cheaper) {
  struct Case {
    uint32_t Saving;  // rep price minus (literal + short rep)
    std::vector<int> Path;
  };
  for (const Case& c : {Case{16, {0}}, Case{17, {-1, 4}}}) {
    TwoByteStep t;
    uint32_t litA = t.Rep() - t.ShortRep() - c.Saving;
    ASSERT_LE(litA, t.ShortRep() + 16);  // the short rep at node 0 must not win
    ASSERT_TRUE(SetLiteralPrice(t.M, 'b' << 8, 'a', litA));
    ASSERT_GE(litA + t.M.PriceLiteral(0, 'a' << 8, 'b'), t.Rep());
    EXPECT_EQ(t.Parse(), c.Path) << c.Saving;
  }
}

TEST(ParseOptimal, LiteralEdgeReplacesWhenCheaperByAnyAmount) {
  struct Case {
    uint32_t Saving;  // rep price minus (literal + literal)
    std::vector<int> Path;
  };
  for (const Case& c : {Case{0, {0}}, Case{1, {-1, -1}}}) {
    TwoByteStep t;
    uint32_t litA = t.Rep() / 2;
    ASSERT_TRUE(SetLiteralPrice(t.M, 'b' << 8, 'a', litA));
    ASSERT_GE(litA + t.ShortRep() + 16, t.Rep());  // the short rep at node 1 must not win
    ASSERT_TRUE(SetLiteralPrice(t.M, 'a' << 8, 'b', t.Rep() - litA - c.Saving));
    EXPECT_EQ(t.Parse(), c.Path) << c.Saving;
  }
}

// ---------------------------------------------------------------------------
// Commit points and the long-candidate countdown (mode 4: threshold 32,
// 16 positions evaluated).

constexpr uint32_t Unvisited = 0xFFFFFFFF;

struct StepProbe {
  Workbench B;
  uint32_t Start = 0;

  void Parse(const Bytes& step) {
    LzEngine& lz = B.S.Lz;
    B.Put(Start, step);
    for (uint32_t i = 0; i < ParseNodeCount; ++i) lz.Nodes[i].FirstCandidate = Unvisited;
    lz.Pos = Start;
    lz.ParseOptimal(uint32_t(step.size()), 32, 16, 65536);
    EXPECT_EQ(lz.Pos, Start + step.size());
  }
  bool Evaluated(uint32_t node) const { return B.S.Lz.Nodes[node].FirstCandidate != Unvisited; }
};

TEST(ParseOptimal, CommitsOnceTheReachIsMoreThan2048PastTheLastCommit) {
  StepProbe probe;
  Bytes step = RandomBytes(2100, 4);
  probe.Parse(step);
  ASSERT_EQ(probe.B.S.Lz.CandidateCount, 0u) << "the fixture must offer literals only";
  // Node 2049 became the new start (price 0); node 2048 still carries the
  // price of the first stretch.
  EXPECT_EQ(probe.B.S.Lz.Nodes[2049].Price, 0u);
  EXPECT_GT(probe.B.S.Lz.Nodes[2048].Price, 0u);
  for (uint32_t i = 0; i < step.size(); ++i) ASSERT_TRUE(probe.Evaluated(i)) << i;
}

TEST(ParseOptimal, LongCandidateCountdown) {
  // A 40-byte run X occurs at 100 and again at node l, whose candidate
  // reaches l + 40; the reach then lies `end` nodes past the commit point 0.
  struct Case {
    uint32_t End;
    bool Countdown;
  };
  for (const Case& c : {Case{1000, true}, Case{2048, true}, Case{2049, false}}) {
    StepProbe probe;
    Bytes step = RandomBytes(2200, 5);
    const uint32_t l = c.End - 40;
    std::copy(step.begin() + 100, step.begin() + 140, step.begin() + l);
    step[l - 1] = step[99] ^ 1;  // no longer candidate just before l
    step[l + 40] = step[140] ^ 1;
    probe.Parse(step);
    SCOPED_TRACE(c.End);
    EXPECT_TRUE(probe.Evaluated(l));
    for (uint32_t i = l + 1; i < l + 16; ++i) EXPECT_EQ(probe.Evaluated(i), c.Countdown) << i;
    for (uint32_t i = l + 16; i < l + 40; ++i) EXPECT_FALSE(probe.Evaluated(i)) << i;
    EXPECT_TRUE(probe.Evaluated(l + 40));
    const ParseNode& at = probe.B.S.Lz.Nodes[l];
    EXPECT_EQ(at.Next, at.CandidateCount);  // the last, longest candidate was taken
    EXPECT_EQ(at.NextLength, 40u);
  }
}

// ---------------------------------------------------------------------------
// The candidate store holds a step whose positions list far more than eight
// candidates each.

TEST(ParseOptimal, CandidateStoreHoldsTheWorstStep) {
  // 512 records of 32 bytes; before them, 24 rounds of copies of every
  // record, copy j agreeing with its record in the first 8 + (24 - j) bytes
  // only. At a record position each copy that shares the 8-byte key is one
  // more candidate, the older the longer, so a bucket of 24 lists them all.
  constexpr uint32_t Records = 512, RecordSize = 32, Depth = 24;
  Bytes records = RandomBytes(Records * RecordSize, 6), data;
  std::mt19937 rng(11);
  for (uint32_t j = 0; j < Depth; ++j) {
    const uint32_t keep = 8 + (Depth - j);
    for (uint32_t r = 0; r < Records; ++r) {
      const uint8_t* rec = records.data() + r * RecordSize;
      data.insert(data.end(), rec, rec + keep);
      if (keep < RecordSize) data.push_back(rec[keep] ^ 0x80);
      for (uint32_t pad = 0; pad < 5 + j; ++pad) data.push_back(uint8_t(rng()));
    }
  }
  const size_t prefix = data.size();
  data.insert(data.end(), records.begin(), records.end());

  LzStreams streams;
  uint32_t listed = 0;
  // Room for the copies' keys: with depth 24 neighbouring buckets overlap,
  // and inserts under other keys would push the copies out.
  {
    LzTestSession s(ModeCompress, &streams, 0x100000, Depth, TestBuckets{1u << 24});
    s.Lz.EncodeBlock(data.data(), uint32_t(prefix), 0, 0);
    // The records are one window step: the window end is far away.
    s.Lz.EncodeBlock(data.data() + prefix, Records * RecordSize, 4, 0);
    listed = s.Lz.CandidateCount;
    s.Flush();
  }
  EXPECT_GT(listed, 131074u) << "the fixture must need more than eight candidates per position";
  EXPECT_LE(listed, CandidateCapacity(Depth));
  EXPECT_TRUE(RoundTrips(streams, data, 0x100000));
}

}  // namespace
