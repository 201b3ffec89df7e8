// The LZ block coder: block layout, the decoder's checks on hand-built token
// streams, and the media paths into the window (AppendWindow, ProbeRepeat).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/LzTestSession.h"

namespace {

constexpr uint32_t SmallWindow = 0x8000;

std::vector<uint8_t> Random(size_t n, uint32_t seed, uint32_t range = 256) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng() % range);
  return v;
}

// Writes LZ blocks token by token through the symbol coders. Literals go raw
// so no literal context has to be tracked.
class BlockWriter {
 public:
  BlockWriter() : Session(std::make_unique<LzTestSession>(ModeCompress, &Streams, SmallWindow)) {
    Session->Model->RawLiterals = 1;
  }

  void Header(uint32_t n) {
    Session->Coder.PutBits(n >> 16, 7);     // length, bits 16..22
    Session->Coder.PutBits(n & 0xFFFF, 16); // length, bits 0..15
    Session->Coder.PutBits(1, 1);           // literals raw
  }
  void Literal(uint8_t b) { Session->Model->EncodeLiteral(b); }
  void Match(uint32_t d, uint32_t len) { Session->Model->EncodeMatch(d, len - 3); }
  void Rep(uint32_t k, uint32_t len) { Session->Model->EncodeRep(k, len - 2); }
  void ShortRep() { Session->Model->EncodeShortRep(); }
  LzStreams& Finish() {
    Session->Flush();
    Session.reset();
    return Streams;
  }

 private:
  LzStreams Streams;
  std::unique_ptr<LzTestSession> Session;
};

struct DecodeResult {
  int Result;
  uint32_t N;
  uint32_t Pos;
  std::vector<uint8_t> Out;
};

DecodeResult DecodeOne(LzStreams& streams, uint32_t limit) {
  streams.Rewind();
  LzTestSession s(ModeDecompress, &streams, SmallWindow);
  DecodeResult r;
  r.Out.assign(limit, 0xCC);
  r.N = 0;
  r.Result = s.Lz.DecodeBlock(r.Out.data(), r.N, limit);
  r.Pos = s.Lz.Pos;
  return r;
}

TEST(LzBlockDecodeTest, HandBuiltTokenStreams) {
  struct Case {
    std::string Name;
    std::function<void(BlockWriter&)> Write;
    uint32_t Limit;
    int Result;
    std::vector<uint8_t> Expect;  // the block's bytes, when decoding succeeds
  };
  auto literals = [](BlockWriter& w, int count) {
    for (int i = 0; i < count; ++i) w.Literal(uint8_t(i + 1));
  };
  std::vector<uint8_t> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(uint8_t(i + 1));
  auto then = [](std::vector<uint8_t> v, std::vector<uint8_t> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const Case cases[] = {
      {"match of distance 1 repeats the byte",
       [](BlockWriter& w) { w.Header(6); w.Literal(0x41); w.Match(1, 5); },
       1000, 0, std::vector<uint8_t>(6, 0x41)},
      {"match of distance Pos copies from position 0",
       [&](BlockWriter& w) { w.Header(110); literals(w, 100); w.Match(100, 10); },
       1000, 0, then(hundred, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"match reaching back across the window end reads the old bytes",
       [&](BlockWriter& w) { w.Header(150); literals(w, 100); w.Match(150, 50); },
       1000, 0, then(hundred, std::vector<uint8_t>(50, 0))},
      {"match source passing the window end",
       [&](BlockWriter& w) { w.Header(151); literals(w, 100); w.Match(150, 51); },
       1000, ErrBadData, {}},
      {"distance beyond all data",
       [](BlockWriter& w) { w.Header(11); w.Literal(7); w.Match(SmallWindow + 2, 10); },
       1000, ErrBadData, {}},
      {"rep whose distance equals Pos",
       [&](BlockWriter& w) { w.Header(102); literals(w, 50); w.Match(100, 50); w.Rep(0, 2); },
       1000, ErrBadData, {}},
      {"short rep whose distance equals Pos takes a spare zero byte",
       [&](BlockWriter& w) { w.Header(101); literals(w, 50); w.Match(100, 50); w.ShortRep(); },
       1000, 0, then(std::vector<uint8_t>(hundred.begin(), hundred.begin() + 50),
                     std::vector<uint8_t>(51, 0))},
      {"short rep beyond all data after the block wrapped",
       [](BlockWriter& w) {
         w.Header(SmallWindow + 1);
         w.Literal(9);
         w.Match(1, SmallWindow - 300);   // Pos W - 299
         w.Match(SmallWindow + 150, 6);  // reaches back over the window end
         w.Match(1, 3);
         w.Rep(1, 290);                  // rep0 = W + 150 again; Pos wraps to 0
         w.ShortRep();                   // W + 150 > Pos + W
       },
       0x800000, ErrBadData, {}},
      {"destination passing the window end",
       [](BlockWriter& w) {
         w.Header(SmallWindow + 10);
         w.Literal(9);
         w.Match(1, SmallWindow - 11);
         w.Match(1000, 20);  // the source fits, the destination does not
       },
       0x800000, ErrBadData, {}},
      {"match carrying the output past the limit",
       [](BlockWriter& w) { w.Header(10); w.Literal(9); w.Match(1, 100); },
       50, ErrBadData, {}},
      {"rep carrying the output past the limit",
       [](BlockWriter& w) { w.Header(10); w.Literal(9); w.Match(1, 3); w.Rep(0, 100); },
       50, ErrBadData, {}},
      {"last token past the length but within the limit is decoded whole",
       [](BlockWriter& w) { w.Header(10); w.Literal(9); w.Match(1, 100); },
       200, 0, std::vector<uint8_t>(101, 9)},
      {"header length above the limit",
       [&](BlockWriter& w) { w.Header(100); literals(w, 100); },
       99, ErrBadData, {}},
      {"empty block",
       [](BlockWriter& w) { w.Header(0); },
       1000, 0, {}},
  };
  for (const Case& c : cases) {
    BlockWriter w;
    c.Write(w);
    DecodeResult r = DecodeOne(w.Finish(), c.Limit);
    EXPECT_EQ(r.Result, c.Result) << c.Name;
    if (c.Result == 0) {
      EXPECT_EQ(r.Pos, c.Expect.size()) << c.Name;
      EXPECT_TRUE(std::equal(c.Expect.begin(), c.Expect.end(), r.Out.begin())) << c.Name;
      EXPECT_LE(r.N, c.Expect.size()) << c.Name;
    }
  }
}

// The decoder moves copies in words where it may; every copy must still give
// what a forward byte-by-byte copy gives: a source closer than the length
// repeats its last bytes, a source ahead in the previous lap reads the old
// bytes before the copy overwrites them, and no byte past the copy changes.
TEST(LzBlockDecodeTest, CopiesMatchAByteByByteCopy) {
  struct Copy {
    uint32_t Distance, Length;
  };
  std::vector<Copy> copies;
  for (uint32_t d = 1; d <= 20; ++d)
    for (uint32_t len : {3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 40u}) copies.push_back({d, len});
  // Filled window: 200 distinct literals, then a match that repeats them up
  // to the window end, so every byte of the old lap is known.
  auto fill = [](BlockWriter& w, std::vector<uint8_t>& ref) {
    for (uint32_t i = 0; i < 200; ++i) {
      w.Literal(uint8_t(i + 1));
      ref.push_back(uint8_t(i + 1));
    }
    w.Match(200, SmallWindow - 200);
    for (uint32_t i = 200; i < SmallWindow; ++i) ref.push_back(ref[i - 200]);
  };
  auto check = [](BlockWriter& w, const std::vector<uint8_t>& expect, const std::string& name) {
    DecodeResult r = DecodeOne(w.Finish(), 0x100000);
    ASSERT_EQ(r.Result, 0) << name;
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), r.Out.begin())) << name;
  };

  for (const Copy& c : copies) {
    // Behind: 30 literals, the copy, one literal; the window before the copy
    // is the reference.
    BlockWriter w;
    std::vector<uint8_t> ref;
    w.Header(30 + c.Length + 1);
    for (uint32_t i = 0; i < 30; ++i) {
      w.Literal(uint8_t(0x40 + i));
      ref.push_back(uint8_t(0x40 + i));
    }
    w.Match(c.Distance, c.Length);
    for (uint32_t i = 0; i < c.Length; ++i) ref.push_back(ref[ref.size() - c.Distance]);
    w.Literal(0xEE);
    ref.push_back(0xEE);
    check(w, ref, "behind d=" + std::to_string(c.Distance) + " len=" + std::to_string(c.Length));
  }
  for (const Copy& c : copies) {
    // Ahead: after a full lap, 100 literals, then a copy whose source lies
    // Distance bytes ahead in the old lap, overlapping its destination. Such
    // far distances are of class 2, whose matches are at least 5 long.
    if (c.Length < 5) continue;
    BlockWriter w;
    std::vector<uint8_t> lap;
    w.Header(SmallWindow + 100 + c.Length);
    fill(w, lap);
    std::vector<uint8_t> now = lap;
    for (uint32_t i = 0; i < 100; ++i) {
      w.Literal(0xAA);
      now[i] = 0xAA;
    }
    w.Match(SmallWindow - c.Distance, c.Length);
    for (uint32_t i = 0; i < c.Length; ++i) now[100 + i] = now[100 + c.Distance + i];
    std::vector<uint8_t> expect = lap;
    expect.insert(expect.end(), now.begin(), now.begin() + 100 + c.Length);
    check(w, expect, "ahead d=W-" + std::to_string(c.Distance) + " len=" + std::to_string(c.Length));
  }
}

TEST(LzBlockDecodeTest, GarbageStreamsNeverLeaveTheirBuffers) {
  // Random code and bit chunks, the length field kept below 2^14 so each
  // block ends soon; under the sanitizer build any stray access fails.
  std::vector<uint8_t> out(0x800000);
  int failures = 0;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    LzStreams streams;
    std::vector<uint8_t> code = Random(2000, seed);
    code[0] = 0;
    streams.Chunks.push_back({true, code});
    std::vector<uint8_t> bits = Random(2000, seed + 1000);
    bits[0] = 0;
    bits[1] &= 0x7F;
    streams.Chunks.push_back({false, bits});
    LzTestSession s(ModeDecompress, &streams, SmallWindow);
    for (int block = 0; block < 4; ++block) {
      uint32_t n = 0;
      if (s.Lz.DecodeBlock(out.data(), n, uint32_t(out.size())) != 0) {
        ++failures;
        break;
      }
      ASSERT_LT(s.Lz.Pos, SmallWindow);
    }
  }
  EXPECT_GT(failures, 0);
}

TEST(LzBlockEncodeTest, EmptyBlockWritesOnlyItsHeader) {
  LzStreams streams;
  {
    LzTestSession s(ModeCompress, &streams, SmallWindow, 4);
    s.Lz.Pos = 1234;
    s.Lz.EncodeBlock(nullptr, 0, 0, 0);
    EXPECT_EQ(s.Lz.Pos, 1234u);
    s.Flush();
  }
  // Six code bytes of an empty range coder; 24 header bits, the empty
  // partial byte and the closing 0.
  EXPECT_EQ(streams.Stream(true), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(streams.Stream(false), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
}

TEST(LzBlockEncodeTest, BlockStartingBeforeTheWindowEndWrapsAndComesBack) {
  std::vector<uint8_t> first = Random(SmallWindow - 100, 5, 16);
  std::vector<uint8_t> second = Random(100 + WindowStep + 3000, 6, 16);
  LzStreams streams;
  {
    LzTestSession s(ModeCompress, &streams, SmallWindow, 4, TestBuckets{1 << 16});
    s.Lz.EncodeBlock(first.data(), uint32_t(first.size()), 0, 0);
    EXPECT_EQ(s.Lz.Pos, SmallWindow - 100);
    s.Lz.EncodeBlock(second.data(), uint32_t(second.size()), 0, 0);
    EXPECT_EQ(s.Lz.Pos, second.size() - 100);
    s.Flush();
  }
  LzTestSession d(ModeDecompress, &streams, SmallWindow);
  std::vector<uint8_t> out(0x800000);
  for (const auto& block : {first, second}) {
    uint32_t n = 0;
    ASSERT_EQ(d.Lz.DecodeBlock(out.data(), n, uint32_t(out.size())), 0);
    ASSERT_EQ(n, block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin()));
  }
  EXPECT_EQ(d.Lz.Pos, second.size() - 100);
}

TEST(LzBlockEncodeTest, LongestBlockRoundTrips) {
  std::vector<uint8_t> data(MaxLzBlockLength, 0);
  for (size_t i = 0; i < data.size(); i += 4099) data[i] = uint8_t(i >> 12);
  LzStreams streams = LzCompress(data, 1 << 20, 1, 0, 0x7FFFFF, TestBuckets{1 << 16});
  std::vector<uint8_t> out;
  ASSERT_EQ(LzDecompress(streams, 1 << 20, data.size(), out), 0);
  EXPECT_TRUE(out == data);
}

// Media pieces entering the encoder's window through the repeat probe.
class ProbeRepeatTest : public ::testing::Test {
 protected:
  static constexpr uint32_t WindowSize = 0x10000;
  static constexpr uint32_t P = 20000;

  void SetUp() override {
    Session = std::make_unique<LzTestSession>(ModeCompress, &Streams, WindowSize, 4, TestBuckets{1 << 16});
    Lz = &Session->Lz;
    W = Lz->Window;
    std::vector<uint8_t> old = Random(WindowSize, 11);
    std::memcpy(W, old.data(), WindowSize);
    Lz->Pos = P;
  }
  void TearDown() override { Session.reset(); }
  // Makes the newest slot of the bucket of the piece's position j name
  // source s (the piece's bytes decide the key).
  void PointBucket(const std::vector<uint8_t>& piece, uint32_t at, uint32_t j, uint32_t s) {
    std::memcpy(W + at, piece.data(), piece.size());
    SlotIndex k = ComputeSlots(W + at + j, Lz->BucketDepth, Lz->BucketMask);
    Lz->SetBucketEntry(k.Bucket, MakeEntry(s, W[s]));
  }
  // A piece whose bytes from j on repeat the 72 window bytes at src.
  std::vector<uint8_t> PieceRepeating(uint32_t n, uint32_t j, uint32_t src) {
    std::vector<uint8_t> piece = Random(n, 12);
    std::memcpy(piece.data() + j, W + src, 72);
    return piece;
  }
  uint32_t Probe(const std::vector<uint8_t>& piece) {
    return Lz->ProbeRepeat(piece.data(), uint32_t(piece.size()));
  }

  LzStreams Streams;
  std::unique_ptr<LzTestSession> Session;
  LzEngine* Lz = nullptr;
  uint8_t* W = nullptr;
};

TEST_F(ProbeRepeatTest, RepeatAtRep0MakesThePieceLzAndKeepsPos) {
  Lz->Reps[0] = 100;
  Session->Model->LiteralContext = 0x1200;
  EXPECT_EQ(Probe(PieceRepeating(8192, 0, P - 100)), ProbeFoundRepeat);
  EXPECT_EQ(Lz->Pos, P);
  EXPECT_EQ(Session->Model->LiteralContext, 0x1200u);
}

TEST_F(ProbeRepeatTest, ShortPiecesStayMediaWithEverySecondPositionEntered) {
  struct Case {
    uint32_t Length;
    bool ViaBucket;
    uint32_t Expect;
  };
  // A rep needs 71 equal bytes, a bucket head 70.
  const Case cases[] = {{69, false, ProbeNoRepeat},
                        {69, true, ProbeNoRepeat},
                        {70, false, ProbeNoRepeat},
                        {70, true, ProbeFoundRepeat},
                        {71, false, ProbeFoundRepeat}};
  for (const Case& c : cases) {
    SetUp();
    Session->Model->LiteralContext = 0x3400;
    std::vector<uint8_t> piece = PieceRepeating(72, 0, P - 100);
    piece.resize(c.Length);
    // The quick test at offset 71 looks past a piece shorter than 72 bytes.
    for (uint32_t i = c.Length; i < 72; ++i) W[P + i] = W[P - 100 + i];
    if (c.ViaBucket)
      PointBucket(piece, P, 0, P - 100);
    else
      Lz->Reps[0] = 100;
    EXPECT_EQ(Probe(piece), c.Expect) << c.Length << " " << c.ViaBucket;
    EXPECT_EQ(Session->Model->LiteralContext, 0x3400u);
    if (c.Expect == ProbeNoRepeat) {
      EXPECT_EQ(Lz->Pos, P + c.Length);
      for (uint32_t j = 0; j < c.Length; ++j) {
        SlotIndex k = ComputeSlots(W + P + j, Lz->BucketDepth, Lz->BucketMask);
        EXPECT_EQ(Lz->Hash6[k.Key6] == P + j, j % 2 == 0) << j;
        if (j % 2 == 0) {
          EXPECT_EQ(Lz->BucketEntry(k.Bucket), P + j) << j;
        }
      }
    } else {
      EXPECT_EQ(Lz->Pos, P);
    }
    TearDown();
  }
}

TEST_F(ProbeRepeatTest, BucketHeadsNeedSeventyBytesRepsSeventyOne) {
  // Equal in the first 70 bytes and at offset 71, not at offset 70.
  for (bool viaBucket : {true, false}) {
    SetUp();
    std::vector<uint8_t> piece = PieceRepeating(8192, 0, P - 100);
    piece[70] ^= 1;
    if (viaBucket)
      PointBucket(piece, P, 0, P - 100);
    else
      Lz->Reps[0] = 100;
    EXPECT_EQ(Probe(piece), viaBucket ? ProbeFoundRepeat : ProbeNoRepeat) << viaBucket;
    TearDown();
  }
}

TEST_F(ProbeRepeatTest, OnlyTheFirst512PositionsOfAStepAreProbed) {
  for (uint32_t j : {511u, 512u}) {
    SetUp();
    std::vector<uint8_t> piece = PieceRepeating(8192, j, P - 1000);
    PointBucket(piece, P, j, P - 1000);
    EXPECT_EQ(Probe(piece), j < 512 ? ProbeFoundRepeat : ProbeNoRepeat) << j;
    TearDown();
  }
}

TEST_F(ProbeRepeatTest, RepeatInTheSecondStepPutsBackTheBytesItOverwrote) {
  const uint32_t start = WindowSize - 100;
  Lz->Pos = start;
  Lz->Reps[0] = 5000;  // from position 0 this names WindowSize - 5000
  std::vector<uint8_t> before(W, W + WindowSize);
  std::vector<uint8_t> piece = Random(8192, 13);
  std::memcpy(piece.data() + 100, W + WindowSize - 5000, 72);
  EXPECT_EQ(Probe(piece), ProbeFoundRepeat);
  EXPECT_EQ(Lz->Pos, start);
  EXPECT_TRUE(std::equal(W, W + 8092, before.begin()));
  EXPECT_TRUE(std::equal(W + start, W + WindowSize, piece.begin()));
}

// The whole road of a media piece that crosses the window end and turns out
// to hold a long repeat in its second step: it is coded as an LZ block after
// all, and the decoder, which never saw the probe, must get the same bytes.
TEST(ProbeRepeatSessionTest, PieceStraddlingTheWindowEndRoundTrips) {
  constexpr uint32_t Window = 0x10000;
  constexpr uint32_t Half = 4096;
  // Roomy, so no later position of the first step takes over the bucket slot
  // the second step's repeat is found through.
  // Bytes below 'P' everywhere, so the planted "PR" and 'X' runs are unique.
  std::vector<uint8_t> lzRun = Random(Window - Half - 1000, 21, 0x50);
  std::vector<uint8_t> media = Random(1000, 22, 0x50);
  std::vector<uint8_t> piece = Random(2 * Half, 23, 0x50);
  std::vector<uint8_t> tail = Random(70, 24, 0x50);
  // The LZ run holds "PR" at position 100 followed by other bytes.
  lzRun[100] = 'P';
  lzRun[101] = 'R';
  // The piece's first half holds "PR" + tail at an odd offset (the probe
  // enters only even positions), its second half the same at offset 100, the
  // window position of the LZ run's "PR" on the next lap.
  uint8_t* pr1 = piece.data() + 201;
  uint8_t* pr2 = piece.data() + Half + 100;
  pr1[0] = pr2[0] = 'P';
  pr1[1] = pr2[1] = 'R';
  std::memcpy(pr1 + 2, tail.data(), 70);
  std::memcpy(pr2 + 2, tail.data(), 70);
  ASSERT_NE(lzRun[102], tail[0]);
  // The second half repeats 72 bytes of the first (at an even offset, from
  // a byte whose low 3 bits are 0): the probe's second step finds them.
  piece[1000] = 'X';
  std::memcpy(piece.data() + Half + 300, piece.data() + 1000, 72);

  LzStreams streams;
  {
    LzTestSession s(ModeCompress, &streams, Window, 4, TestBuckets{1 << 22});
    s.Lz.EncodeBlock(lzRun.data(), uint32_t(lzRun.size()), 0, 0);
    ASSERT_EQ(s.Lz.ProbeRepeat(media.data(), uint32_t(media.size())), ProbeNoRepeat);
    ASSERT_EQ(s.Lz.Pos, Window - Half);
    ASSERT_EQ(s.Lz.ProbeRepeat(piece.data(), uint32_t(piece.size())), ProbeFoundRepeat);
    s.Lz.EncodeBlock(piece.data(), uint32_t(piece.size()), 0, 0);
    s.Flush();
  }

  LzTestSession d(ModeDecompress, &streams, Window);
  std::vector<uint8_t> out(0x800000);
  uint32_t n = 0;
  ASSERT_EQ(d.Lz.DecodeBlock(out.data(), n, uint32_t(out.size())), 0);
  ASSERT_TRUE(std::equal(lzRun.begin(), lzRun.end(), out.begin()));
  d.Lz.AppendWindow(media.data(), uint32_t(media.size()));
  ASSERT_EQ(d.Lz.DecodeBlock(out.data(), n, uint32_t(out.size())), 0);
  ASSERT_EQ(n, piece.size());
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), out.begin()));
}

}  // namespace
