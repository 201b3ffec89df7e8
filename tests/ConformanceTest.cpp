// Stored archives depend on exact bytes, and a coder that decodes its own
// output can still write bytes another reader would not accept. These cases
// pin the bytes of small streams worked out by hand from the format's rules,
// independently of the code that produces them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/FilterState.h"
#include "engine/LzEngine.h"
#include "support/LzTestSession.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t Window = 1 << 20;

// One block with the given raw-literal flag, from a fresh session with a
// bucket table of 2^16 entries.
LzStreams EncodeOneBlock(const Bytes& data, uint32_t parseMode, uint32_t raw) {
  LzStreams streams;
  LzTestSession s(ModeCompress, &streams, Window, 4, TestBuckets{1 << 16});
  s.Lz.EncodeBlock(data.data(), uint32_t(data.size()), parseMode, raw);
  s.Flush();
  return streams;
}

// "AB" with raw literals, from a fresh session: two literal decision bits 0
// on one cell (2048, then 1984) leave Low = 0x7FFFF800 + 0x3E000000; the
// flush pushes out the initial cache 00, then BD with the held-back FF, F8,
// 00 and the pad byte. The BitStream holds the 24 header bits (length 2, raw
// flag 1), both bytes, the empty partial byte and the closing 0.
TEST(ConformanceTest, RawLiteralBlockHasItsExactBytesAtEveryParseMode) {
  for (uint32_t mode : {0u, 1u, 2u, 3u, 4u}) {
    LzStreams streams = EncodeOneBlock({'A', 'B'}, mode, 1);
    EXPECT_EQ(streams.Stream(true), (Bytes{0x00, 0xBD, 0xFF, 0xF8, 0x00, 0x00})) << "mode " << mode;
    EXPECT_EQ(streams.Stream(false), (Bytes{0x00, 0x00, 0x05, 0x41, 0x42, 0x00, 0x00})) << "mode " << mode;
  }
}

// Sixteen distinct bytes and 26 more that repeat them: 16 raw literals,
// then one match of distance 16 (slot 16, extra bit 0) and length 26 (length
// value 23: slot 22, extra bit 1). The BitStream holds the header (length 42,
// raw flag 1), the literals, the distance's extra bit, then the length's,
// and the flush's partial byte 01000000 and closing 0.
TEST(ConformanceTest, MatchPutsDistanceExtraBitsBeforeLengthExtraBits) {
  Bytes data;
  for (uint32_t i = 0; i < 42; ++i) data.push_back(uint8_t('A' + i % 16));
  Bytes expected = {0x00, 0x00, 0x55};
  expected.insert(expected.end(), data.begin(), data.begin() + 16);
  expected.insert(expected.end(), {0x40, 0x00});
  for (uint32_t mode : {0u, 2u, 4u}) {
    LzStreams streams = EncodeOneBlock(data, mode, 1);
    EXPECT_EQ(streams.Stream(false), expected) << "mode " << mode;
  }
}

// The block header opens the BitStream: 7 bits of length bits 16..22, 16 bits
// of length bits 0..15, then the raw-literal flag.
TEST(ConformanceTest, BlockHeaderFieldsLeadTheBitStream) {
  const struct {
    uint32_t Length;
    uint32_t Raw;
    Bytes Head;
  } cases[] = {
      {1, 1, {0x00, 0x00, 0x03}},
      {0x10000, 0, {0x02, 0x00, 0x00}},
      {0x7FFFFF, 0, {0xFF, 0xFF, 0xFE}},
      {0x7FFFFF, 1, {0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    LzStreams streams = EncodeOneBlock(Bytes(c.Length, 0), 0, c.Raw);
    Bytes bits = streams.Stream(false);
    ASSERT_GE(bits.size(), 3u);
    EXPECT_EQ(Bytes(bits.begin(), bits.begin() + 3), c.Head) << c.Length << " raw " << c.Raw;
  }
}

// The word list fixes the code of every word (entry k has code 129 + k); a
// swapped or changed entry silently changes what stored text blocks mean.
TEST(ConformanceTest, WordTableHoldsEveryWordInCodeOrder) {
  const std::string expected =
      "ac ad ai al am an ar as at ea ec ed ee el en er es et id ie ig il in io is it of ol on oo "
      "or os ou ow ul un ur us ba be ca ce co ch de di ge gh ha he hi ho ra re ri ro rs la le li "
      "lo ld ll ly se si so sh ss st ma me mi ne nc nd ng nt pa pe ta te ti to th tr wa ve all and "
      "but dow for had hav her him his man mor not now one out she the was wer whi whe wit you "
      "any are that said with have this from were tion";
  std::string joined;
  for (uint32_t k = 0; k < TextWordCount; ++k) {
    if (k != 0) joined += ' ';
    joined += TextWordTable[k];
    for (uint32_t i = uint32_t(std::string(TextWordTable[k]).size()); i < 8; ++i)
      EXPECT_EQ(TextWordTable[k][i], 0) << "entry " << k + 1 << " is not zero-padded";
  }
  EXPECT_EQ(joined, expected);
}

}  // namespace
