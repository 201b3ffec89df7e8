// Codon substitution: table and trie, the encoder's refusals and rejection
// rule, round trips, and the decoder on corrupt input.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "blocks/DnaDictionary.h"
#include "engine/Errors.h"
#include "support/TransformSamples.h"

namespace {

class DnaDictionaryTest : public testing::Test {};

ScratchBuffer& Scratch() {
  static ScratchBuffer scratch;
  return scratch;
}

constexpr uint8_t CodeAcgLower = 178;  // entry 51
constexpr uint8_t CodeAcgUpper = 242;  // entry 115
constexpr uint8_t CodeTttUpper = 213;  // entry 86

// 100 copies of "ACGTTT" and a blank shrink a run enough that any short
// payload after them is accepted; they encode to 200 codes and the blank.
constexpr size_t FillerUnits = 100;
const Bytes Filler = [] {
  std::string s;
  for (size_t k = 0; k < FillerUnits; ++k) s += "ACGTTT";
  return Text(s + " ");
}();
constexpr size_t FillerCodes = 2 * FillerUnits + 1;

// The payload's encoding followed by the padding, taken from behind the
// filler's encoding; checks the returned length and the round trip.
Bytes EncodePayload(const Bytes& payload, size_t expectedLength) {
  Bytes run = Concat(Filler, payload);
  EXPECT_EQ(DnaEncode(run.data(), uint32_t(run.size()), Scratch()), FillerCodes + expectedLength);
  for (size_t k = 0; k < FillerUnits; ++k) {
    EXPECT_EQ(run[2 * k], CodeAcgUpper) << k;
    EXPECT_EQ(run[2 * k + 1], CodeTttUpper) << k;
  }
  Bytes decoded = run;
  EXPECT_EQ(DnaDecode(decoded.data(), uint32_t(decoded.size()), Scratch()), ErrNone);
  EXPECT_EQ(decoded, Concat(Filler, payload));
  return Bytes(run.begin() + FillerCodes, run.end());
}

TEST_F(DnaDictionaryTest, TableAndTrie) {
  EXPECT_STREQ(DnaCodonTable[0], "aaa");
  EXPECT_STREQ(DnaCodonTable[5], "tta");
  EXPECT_STREQ(DnaCodonTable[50], "acg");
  EXPECT_STREQ(DnaCodonTable[63], "ggg");
  EXPECT_STREQ(DnaCodonTable[64], "AAA");
  EXPECT_STREQ(DnaCodonTable[127], "GGG");
  for (uint32_t code = 0; code < 256; ++code)
    EXPECT_EQ(DnaTrie.CodeMap[code], code < 128 ? 0 : code - 127) << code;
}

TEST_F(DnaDictionaryTest, EncoderChoices) {
  const struct {
    const char* What;
    Bytes Payload, Out;
  } cases[] = {
      {"codon", Text("acg      "), Concat({CodeAcgLower}, Text("      "))},
      {"code equal to the next byte is refused", Concat(Text("ACG"), Bytes{CodeAcgUpper, ' ', ' '}),
       Concat(Text("ACG"), Bytes{CodeAcgUpper, CodeAcgUpper, ' ', ' '})},
      {"same code twice is refused", Text("acgacg      "),
       Concat({CodeAcgLower}, Text("acg      "))},
      {"mixed case is no codon", Text("Acg      "), Text("Acg      ")},
      {"high byte doubled", Bytes{200, ' ', 128, 127}, Bytes{200, 200, ' ', 128, 128, 127}},
      {"the last six bytes may start a codon", Text("acg   "), Concat({CodeAcgLower}, Text("   "))},
      {"the last five bytes start none", Text("acg  "), Text("acg  ")},
  };
  for (const auto& c : cases) {
    Bytes encoded = EncodePayload(c.Payload, c.Out.size());
    ASSERT_GE(encoded.size(), c.Out.size()) << c.What;
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + c.Out.size()), c.Out) << c.What;
    for (size_t k = c.Out.size(); k < encoded.size(); ++k) EXPECT_EQ(encoded[k], ' ') << c.What;
  }
}

TEST_F(DnaDictionaryTest, RejectsOutputAbove95Percent) {
  // All but the last five bytes pass the main loop; those five capitals
  // count in the result but not against the limit. Each "ACGTTT" saves 4
  // bytes, "CCC" 2, a doubled high byte costs 1.
  const struct {
    uint32_t Length, Units, Triplets, HighBytes;
    uint32_t Result;
  } cases[] = {
      // Limit 1000 * 0.95f = 950.
      {1000, 11, 1, 1, 950 + 5},  // 995 - 44 - 2 + 1 = 950: accepted
      {1000, 11, 0, 0, 0},        // 995 - 44 = 951: rejected
      // The single-precision product gives 1048591.875 here, where the
      // double product rounded to single would give 1048592.
      {1103781, 13796, 1, 1, 1048591 + 5},  // 1103776 - 55184 - 2 + 1
      {1103781, 13796, 0, 0, 0},            // 1103776 - 55184 = 1048592
  };
  for (const auto& c : cases) {
    std::string s(c.HighBytes, char(200));
    for (uint32_t k = 0; k < c.Units; ++k) s += "ACGTTT";
    for (uint32_t k = 0; k < c.Triplets; ++k) s += "CCC";
    s.append(c.Length - s.size(), 'X');
    Bytes run = Text(s);
    EXPECT_EQ(DnaEncode(run.data(), c.Length, Scratch()), c.Result) << c.Length;
    if (c.Result == 0) {
      EXPECT_EQ(run, Text(s));
    }
  }
  // Short runs are left to the LZ coder.
  Bytes run = RandomBases(DnaMinRun - 1, 1, true);
  EXPECT_EQ(TryDnaEncode(run.data(), uint32_t(run.size()), Scratch()), 0u);
  EXPECT_EQ(run, RandomBases(DnaMinRun - 1, 1, true));
}

TEST_F(DnaDictionaryTest, RoundTripsEveryKindAndLength) {
  std::vector<uint32_t> lengths;
  for (uint32_t len = 0; len <= 300; ++len) lengths.push_back(len);
  for (uint32_t len : {511u, 512u, 513u, 65536u, 1u << 20}) lengths.push_back(len);
  for (const SampleKind& kind : SampleKinds()) {
    for (uint32_t len : lengths) {
      Bytes data = kind.Make(len, len);
      Bytes run = data;
      uint32_t coded = DnaEncode(run.data(), uint32_t(run.size()), Scratch());
      if (coded == 0) {
        ASSERT_EQ(run, data) << kind.Name << " " << len;
        continue;
      }
      ASSERT_LE(coded, len);
      for (uint32_t k = coded; k < len; ++k) ASSERT_EQ(run[k], ' ');
      ASSERT_EQ(DnaDecode(run.data(), uint32_t(run.size()), Scratch()), ErrNone);
      ASSERT_EQ(run, data) << kind.Name << " " << len;
    }
  }
  for (bool upper : {false, true}) {
    Bytes bases = RandomBases(1 << 20, 9, upper);
    EXPECT_NE(DnaEncode(bases.data(), uint32_t(bases.size()), Scratch()), 0u);
  }
}

TEST_F(DnaDictionaryTest, CorruptInputStaysInsideTheBlock) {
  const struct {
    const char* What;
    Bytes In;
    int Result;
  } cases[] = {
      {"code as the last byte", Bytes{'a', 200}, ErrBadData},
      {"lone code", Bytes{200}, ErrBadData},
      {"codon longer than the room left", Bytes{200, 'x'}, ErrBadData},
      {"second codon past the end", Bytes{200, 201, 'x', 'y'}, ErrBadData},
      {"pairs use up the input", Bytes{200, 200, 201, 201}, ErrBadData},
      {"codon filling the block exactly", Bytes{'a', 200, 'b', 'c', 'd'}, ErrNone},
      {"pair, then a codon filling the block", Bytes{200, 200, 201, 'x'}, ErrNone},
  };
  for (const auto& c : cases) {
    Bytes buf = c.In;  // exactly sized, so the sanitizer sees any overrun
    EXPECT_EQ(DnaDecode(buf.data(), uint32_t(buf.size()), Scratch()), c.Result) << c.What;
  }
  Bytes buf = {'a', 200, 'b', 'c', 'd'};
  DnaDecode(buf.data(), 5, Scratch());
  EXPECT_EQ(buf, Text("aCAAb"));  // code 200: entry 73

  for (uint32_t seed = 0; seed < 3000; ++seed) {
    Bytes junk = RandomBytes(seed % 300 + (seed % 97 == 0 ? 70000 : 0), seed);
    for (auto& b : junk)
      if (seed % 2) b = uint8_t(b | 0x80);  // all codes and pairs
    int result = DnaDecode(junk.data(), uint32_t(junk.size()), Scratch());
    ASSERT_TRUE(result == ErrNone || result == ErrBadData) << seed;
  }
}

}  // namespace
