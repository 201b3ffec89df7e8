// Range coder and raw-bit stream: exact bytes of both streams, the carry
// scheme, chunk hand-over points, and decoders facing missing chunks.
#include <random>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/RangeCoder.h"
#include "support/MemoryIO.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Session {
  explicit Session(uint32_t size) : Size(size), CodeBuf(size), BitBuf(size) { Coder.Io = &Io; }
  void Encode() { Coder.Start(ModeCompress, CodeBuf.data(), BitBuf.data(), Size); }
  void Decode() {
    Io.Rewind();
    Coder.Start(ModeDecompress, CodeBuf.data(), BitBuf.data(), Size);
  }
  // Lengths of the handed-over chunks, code chunks as +n and bit chunks as -n-1.
  std::vector<int> Layout() const {
    std::vector<int> out;
    for (const MemoryChunk& c : Io.Chunks) out.push_back(c.Code ? int(c.Bytes.size()) : -int(c.Bytes.size()) - 1);
    return out;
  }

  uint32_t Size;
  Bytes CodeBuf, BitBuf;
  MemoryIO Io;
  RangeCoder Coder;
};

TEST(RangeCoderTest, EmptySessionFlushesSixCodeBytesThenTwoBitBytes) {
  Session s(4096);
  s.Encode();
  s.Coder.Flush();
  ASSERT_EQ(s.Io.Chunks.size(), 2u);
  EXPECT_TRUE(s.Io.Chunks[0].Code);
  EXPECT_EQ(s.Io.Chunks[0].Bytes, Bytes(6, 0));
  EXPECT_FALSE(s.Io.Chunks[1].Code);
  EXPECT_EQ(s.Io.Chunks[1].Bytes, Bytes(2, 0));
  EXPECT_EQ(s.Coder.Flushed, 0u);  // only full buffers count; Flush leaves the fills
  EXPECT_EQ(s.Coder.CodeFill + s.Coder.BitFill, 8u);
}

TEST(RangeCoderTest, FirstBitSplitsTheRangeAndMovesTheCell) {
  const uint32_t bound = ((1u << 20) - 1) * 2048;
  struct Case {
    uint32_t bit;
    uint64_t low;
    uint32_t range;
    Probability cell;
  } cases[] = {{1, 0, bound, 2111}, {0, bound, 0xFFFFFFFFu - bound, 1984}};
  for (const Case& c : cases) {
    Session s(4096);
    s.Encode();
    Probability cell = ProbInit;
    s.Coder.EncodeBit(&cell, c.bit);
    EXPECT_EQ(s.Coder.Low, c.low);
    EXPECT_EQ(s.Coder.Range, c.range);
    EXPECT_EQ(cell, c.cell);
  }
}

TEST(RangeCoderTest, CellsSaturateAt31And4064) {
  Session s(1 << 16);
  s.Encode();
  Probability zeros = ProbInit, ones = ProbInit;
  for (int i = 0; i < 2000; i++) {
    s.Coder.EncodeBit(&zeros, 0);
    s.Coder.EncodeBit(&ones, 1);
  }
  EXPECT_EQ(zeros, 31);
  EXPECT_EQ(ones, 4064);
  s.Coder.EncodeBit(&zeros, 1);  // a saturated cell still codes the unlikely bit
  s.Coder.EncodeBit(&ones, 0);
  s.Coder.Flush();
  s.Decode();
  Probability z = ProbInit, o = ProbInit;
  for (int i = 0; i < 2000; i++) {
    ASSERT_EQ(s.Coder.DecodeBit(&z), 0u);
    ASSERT_EQ(s.Coder.DecodeBit(&o), 1u);
  }
  EXPECT_EQ(s.Coder.DecodeBit(&z), 1u);
  EXPECT_EQ(s.Coder.DecodeBit(&o), 0u);
}

// ShiftLow from a prepared cache state: a carry turns the held-back 0xFF run
// into 0x00 and raises the cached byte; without one the run goes out as is;
// a top byte of 0xFF is held back.
TEST(RangeCoderTest, ShiftLowPropagatesCarriesThroughHeldBackBytes) {
  struct Case {
    uint64_t low;
    Bytes emitted;
    uint64_t cacheSizeAfter;
    uint8_t cacheAfter;
  } cases[] = {
      {0x1'2345'6789ull, {0x13, 0x00, 0x00, 0x00}, 1, 0x23},
      {0x0'2345'6789ull, {0x12, 0xFF, 0xFF, 0xFF}, 1, 0x23},
      {0x0'FF45'6789ull, {}, 5, 0x12},
  };
  for (const Case& c : cases) {
    Session s(4096);
    s.Encode();
    s.Coder.Cache = 0x12;
    s.Coder.CacheSize = 4;  // the cache and three 0xFF bytes behind it
    s.Coder.Low = c.low;
    s.Coder.ShiftLow();
    EXPECT_EQ(Bytes(s.CodeBuf.begin(), s.CodeBuf.begin() + s.Coder.CodeFill), c.emitted);
    EXPECT_EQ(s.Coder.CacheSize, c.cacheSizeAfter);
    EXPECT_EQ(s.Coder.Cache, c.cacheAfter);
    EXPECT_EQ(s.Coder.Low, 0x4567'8900ull);
  }
}

TEST(RangeCoderTest, RawFieldsGoMsbFirstAndFlushAddsPartialAndZeroByte) {
  Session s(4096);
  s.Encode();
  s.Coder.PutBits(0b01000, 5);
  s.Coder.PutBits(255, 16);
  EXPECT_EQ(s.Coder.BitFill, 2u);
  EXPECT_EQ(s.BitBuf[0], 0x40);
  EXPECT_EQ(s.BitBuf[1], 0x07);
  EXPECT_EQ(s.Coder.BitCount, 5u);
  s.Coder.Flush();
  EXPECT_EQ(s.Io.Stream(false), (Bytes{0x40, 0x07, 0xF8, 0x00}));

  s.Decode();
  EXPECT_EQ(s.Coder.GetBits(0), 0u);
  EXPECT_EQ(s.Coder.BitFill, 0u);
  EXPECT_EQ(s.Coder.GetBits(5), 0b01000u);
  EXPECT_EQ(s.Coder.Get16(), 255u);
}

TEST(RangeCoderTest, LongFieldsSplitHighPartThenSixteenBits) {
  Session s(4096);
  s.Encode();
  s.Coder.PutBitsLong(0x7ABCDE, 23);  // 7 high bits then 16
  s.Coder.PutBitsLong(0xFFFFFFFFu, 32);
  s.Coder.PutBitsLong(5, 3);
  s.Coder.Flush();
  EXPECT_EQ(s.Io.Stream(false), (Bytes{0xF5, 0x79, 0xBD, 0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x00}));
  s.Decode();
  EXPECT_EQ(s.Coder.GetBits(7), 0x7Au);
  EXPECT_EQ(s.Coder.Get16(), 0xBCDEu);
  EXPECT_EQ(s.Coder.GetBitsLong(32), 0xFFFFFFFFu);
  EXPECT_EQ(s.Coder.GetBitsLong(3), 5u);
}

// Full buffers go out the moment they fill; the trailing bytes may complete
// a buffer, leaving a short or even empty final chunk that is still written.
TEST(RangeCoderTest, ChunksGoOutExactlyWhenBuffersFill) {
  struct Case {
    uint32_t size;
    uint32_t rawBytes;    // whole raw bytes put before the flush
    uint32_t rawPending;  // extra pending bits
    std::vector<int> layout;
  } cases[] = {
      {6, 0, 0, {6, -3}},           // the pad byte takes the last position
      {5, 0, 0, {5, 1, -3}},        // one code byte spills into a second chunk
      {4, 3, 0, {4, -5, 2, -2}},    // partial byte completes the bit buffer
      {4, 2, 3, {4, -5, 2, -1}},    // the extra 0 byte completes it: empty final chunk
      {4, 4, 0, {-5, 4, 2, -3}},    // a full bit buffer goes out while putting
  };
  for (const Case& c : cases) {
    Session s(c.size);
    s.Encode();
    for (uint32_t i = 0; i < c.rawBytes; i++) s.Coder.PutBits(0xA5, 8);
    if (c.rawPending) s.Coder.PutBits(1, c.rawPending);
    s.Coder.Flush();
    EXPECT_EQ(s.Layout(), c.layout) << "size " << c.size << " raw " << c.rawBytes;
  }
}

// The decoder fetches the next chunk as soon as it takes the last byte of
// the current one, and a stream that ends feeds zeros without reading past
// what was delivered (ASan guards the buffers here).
TEST(RangeCoderTest, DecoderFetchesOnLastByteAndSurvivesMissingChunks) {
  Session s(5);
  s.Encode();
  s.Coder.Flush();
  s.Decode();
  EXPECT_EQ(s.Io.CodeReads, 2u);  // five bytes primed: the first chunk is used up at once
  EXPECT_EQ(s.Coder.CodeLen, 1u);

  Probability cell = ProbInit;
  for (int i = 0; i < 100000; i++) s.Coder.DecodeBit(&cell);
  for (int i = 0; i < 1000; i++) EXPECT_EQ(s.Coder.Get16(), 0u);
  EXPECT_GT(s.Io.CodeReads, 3u);

  // No chunks at all, and a first chunk too short to prime the decoder.
  for (const Bytes& first : {Bytes{}, Bytes{0, 1, 2}}) {
    Session d(64);
    if (!first.empty()) d.Io.WriteCodeChunk(first.data(), uint32_t(first.size()));
    d.Decode();
    Probability c = ProbInit;
    for (int i = 0; i < 10000; i++) d.Coder.DecodeBit(&c);
    EXPECT_EQ(d.Coder.GetBitsLong(32), 0u);
  }
}

// Random bits with random probabilities and raw fields of every width,
// through buffers small enough that both streams hand over many chunks.
TEST(RangeCoderTest, RandomBitsAndFieldsRoundTripAcrossManyChunks) {
  for (uint32_t size : {7u, 64u, 4096u}) {
    Session s(size);
    std::mt19937 rng(size);
    struct Op {
      bool raw;
      uint32_t cell, value, width;
    };
    std::vector<Op> ops(200000);
    std::vector<Probability> cells(64, ProbInit);
    s.Encode();
    for (Op& op : ops) {
      op.raw = rng() % 4 == 0;
      if (op.raw) {
        op.width = 1 + rng() % 32;
        op.value = rng() & (op.width == 32 ? 0xFFFFFFFFu : (1u << op.width) - 1);
        s.Coder.PutBitsLong(op.value, op.width);
      } else {
        op.cell = rng() % 64;
        op.value = (rng() % 64) < op.cell;  // skewed per cell, so cells drift apart
        s.Coder.EncodeBit(&cells[op.cell], op.value);
      }
    }
    s.Coder.Flush();
    std::vector<Probability> encoded = cells;
    cells.assign(64, ProbInit);
    s.Decode();
    for (const Op& op : ops) {
      uint32_t got = op.raw ? s.Coder.GetBitsLong(op.width) : s.Coder.DecodeBit(&cells[op.cell]);
      ASSERT_EQ(got, op.value);
    }
    EXPECT_EQ(cells, encoded);
    // The readers stopped short of the streams' final chunks: nothing was
    // requested past the session.
    EXPECT_EQ(s.Io.CodeNext, s.Io.Chunks.size() - 1) << size;
  }
}

// The local writer's tree coder against the coder object's bit step, and
// the local reader's tree decoder with every choice of step: always
// branch-free (Skew 0), mixed, always a branch (Skew 2048). Byte trees in a
// few contexts, values from nearly constant to uniform so cells end up both
// skewed and balanced, tiny chunks so renormalisation often refills; after
// Save the coder object carries on with the bits that follow.
TEST(RangeCoderTest, LocalTreeCodersMatchTheBitSteps) {
  constexpr uint32_t Trees = 4, Cells = 256;
  for (uint32_t size : {5u, 4096u}) {
    Session s(size);
    std::mt19937 rng(size);
    std::vector<uint32_t> values(30000), trees(values.size());
    std::vector<Probability> cells(Trees * Cells, ProbInit);
    s.Encode();
    for (size_t i = 0; i < values.size(); ++i) {
      trees[i] = rng() % Trees;
      const uint32_t spread = 1u << (2 * trees[i]);  // 1, 4, 16, 64
      values[i] = (i / 4096 % 2 ? rng() % 256 : 128 + rng() % spread - spread / 2) & 0xFF;
      Probability* tree = &cells[trees[i] * Cells];
      for (uint32_t node = 1, k = 8; k-- > 0;) {
        const uint32_t bit = (values[i] >> k) & 1;
        s.Coder.EncodeBit(&tree[node], bit);
        node = 2 * node + bit;
      }
    }
    Probability tail = ProbInit;
    s.Coder.EncodeBit(&tail, 1);
    s.Coder.Flush();
    const std::vector<Probability> encoded = cells;

    // The local-state writer's tree coder writes the very same streams.
    Session w(size);
    std::vector<Probability> writerCells(Trees * Cells, ProbInit);
    w.Encode();
    CodeWriter writer(w.Coder);
    for (size_t i = 0; i < values.size(); ++i) writer.EncodeTreeFlat<8>(&writerCells[trees[i] * Cells], values[i]);
    writer.Save();
    Probability writerTail = ProbInit;
    w.Coder.EncodeBit(&writerTail, 1);
    w.Coder.Flush();
    EXPECT_EQ(writerCells, encoded);
    ASSERT_EQ(w.Layout(), s.Layout());
    for (size_t c = 0; c < s.Io.Chunks.size(); ++c) ASSERT_EQ(w.Io.Chunks[c].Bytes, s.Io.Chunks[c].Bytes) << c;

    auto check = [&](auto decodeTree) {
      cells.assign(Trees * Cells, ProbInit);
      s.Decode();
      CodeReader reader(s.Coder);
      for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(decodeTree(reader, &cells[trees[i] * Cells]), values[i]) << i;
      reader.Save();
      Probability last = ProbInit;
      EXPECT_EQ(s.Coder.DecodeBit(&last), 1u);
      EXPECT_EQ(cells, encoded);
    };
    check([](CodeReader& r, Probability* t) { return r.DecodeTreeMixed<8, 0>(t); });
    check([](CodeReader& r, Probability* t) { return r.DecodeTreeMixed<8, 512>(t); });
    check([](CodeReader& r, Probability* t) { return r.DecodeTreeMixed<8, 2048>(t); });

    // The look-ahead byte decoder, each byte's successor tree given as a
    // function of the byte: the candidate the byte did not take names
    // another tree, so choosing the wrong one shows.
    auto checkAhead = [&](auto skew) {
      cells.assign(Trees * Cells, ProbInit);
      s.Decode();
      CodeReader reader(s.Coder);
      Probability* tree = &cells[trees[0] * Cells];
      uint64_t head = CodeReader::LoadHead(tree);
      for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t next = trees[(i + 1) % values.size()];
        const uint32_t got = reader.DecodeByteAhead<decltype(skew)::value>(tree, head, [&](uint32_t b) {
          return &cells[(b == values[i] ? next : (next + 1) % Trees) * Cells];
        });
        ASSERT_EQ(got, values[i]) << i;
        ASSERT_EQ(tree, &cells[next * Cells]) << i;
      }
      reader.Save();
      Probability last = ProbInit;
      EXPECT_EQ(s.Coder.DecodeBit(&last), 1u);
      EXPECT_EQ(cells, encoded);
    };
    checkAhead(std::integral_constant<uint32_t, 0>());
    checkAhead(std::integral_constant<uint32_t, 512>());
    checkAhead(std::integral_constant<uint32_t, 2048>());
  }
}

}  // namespace
