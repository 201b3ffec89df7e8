// English word substitution: table and trie, the encoder's choices and
// rejection rule, round trips, and the decoder on corrupt input.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "blocks/FilterState.h"
#include "engine/Errors.h"
#include "support/TransformSamples.h"

namespace {

// Every test here shares this one FilterState; it is built on the first call and lives until the
// program exits.
FilterState& Filters() {
  static std::unique_ptr<FilterState> filters = std::make_unique<FilterState>();
  return *filters;
}

// 200 copies of "th" shrink a run enough that any short payload after them
// is accepted; they encode to 200 codes of "th" (214).
constexpr size_t FillerWords = 200;
// The filler is 401 bytes: 400 bytes of "th" pairs and one space. Encoding turns them into 200
// code bytes and the space.
const Bytes Filler = [] {
  std::string s;
  for (size_t k = 0; k < FillerWords; ++k) s += "th";
  return Text(s + " ");
}();

// The payload's encoding followed by the padding, taken from behind the
// filler's encoding.
Bytes EncodePayload(const Bytes& payload) {
  // TextEncode rewrites the run in place and keeps its length. The encoded bytes come first, and
  // spaces pad the rest up to the original size, which is what the caller's check for trailing
  // spaces relies on.
  Bytes run = Concat(Filler, payload);
  EXPECT_EQ(Filters().TextEncode(run.data(), uint32_t(run.size())), 1);
  for (size_t k = 0; k < FillerWords; ++k) EXPECT_EQ(run[k], 214) << k;
  EXPECT_EQ(run[FillerWords], ' ');
  // The copy is decoded as well, so every encoder case also proves that its output round-trips
  // back to the input.
  Bytes decoded = run;
  EXPECT_EQ(Filters().TextDecode(decoded.data(), uint32_t(decoded.size())), ErrNone);
  EXPECT_EQ(decoded, Concat(Filler, payload));
  // Skips the 200 filler codes and the space, which is index 200, so what is returned is the
  // payload's own encoding plus its padding.
  return Bytes(run.begin() + FillerWords + 1, run.end());
}

TEST(TextDictionaryTest, TableAndTrie) {
  EXPECT_EQ(TextTrie.NodeCount, 160u);
  EXPECT_STREQ(TextWordTable[84], "th");
  EXPECT_EQ(TextTrie.CodeMap[214], 85u);
  EXPECT_EQ(TextTrie.CodeMap[251], 122u);
  // Code 252 maps to 0, meaning it has no word; the corrupt-input cases expect it to pass through
  // as a literal.
  EXPECT_EQ(TextTrie.CodeMap[252], 0u);
}

TEST(TextDictionaryTest, EncoderChoices) {
  const struct {
    const char* What;
    Bytes Payload, Out;
  } cases[] = {
      {"the", Text("the      "), Concat({235}, Text("      "))},
      {"longest word wins", Text("that     "), Concat({244}, Text("     "))},
      {"capital stays literal", Text("The      "), Concat(Text("T"), Concat({179}, Text("      ")))},
      {"high bytes escaped", Bytes{254, 128, 129, 200, 255, 130, ' '},
       Bytes{254, 254, 128, 129, 254, 200, 254, 255, 254, 130, ' '}},
      {"digits and capitals pass", Text("ABC 123 X"), Text("ABC 123 X")},
      {"a word may reach into the last five bytes", Text("tion  "), Concat({251}, Text("  "))},
      {"the last six bytes may start a word", Text("the   "), Concat({235}, Text("   "))},
      {"the last five bytes start none", Text("the  "), Text("the  ")},
      {"escapes in the last bytes", Bytes{' ', 200, 128}, Bytes{' ', 254, 200, 128}},
  };
  for (const auto& c : cases) {
    Bytes encoded = EncodePayload(c.Payload);
    ASSERT_GE(encoded.size(), c.Out.size()) << c.What;
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + c.Out.size()), c.Out) << c.What;
    for (size_t k = c.Out.size(); k < encoded.size(); ++k) EXPECT_EQ(encoded[k], ' ') << c.What;
  }
}

// The limit is worked here: 180 words give 1000 - 180 = 820 output bytes, which is not above 820,
// so the run is accepted. 179 words give 821, which is above 820, so it is rejected.
TEST(TextDictionaryTest, RejectsOutputAbove82Percent) {
  // x words "th" and 1000 - 2x capitals give 1000 - x output bytes, against
  // a limit of 1000 * 0.82 = 820.
  for (uint32_t words : {180u, 179u}) {
    std::string s;
    for (uint32_t k = 0; k < words; ++k) s += "th";
    s.append(1000 - s.size(), 'X');
    Bytes run = Text(s);
    int accepted = Filters().TextEncode(run.data(), 1000);
    EXPECT_EQ(accepted, words == 180 ? 1 : 0) << words;
    // A rejected run must be left byte for byte as it was given.
    if (!accepted) {
      EXPECT_EQ(run, Text(s));
    }
  }
  // Short runs are left to the LZ coder.
  Bytes run = EnglishText(TextMinRun - 1, 1);
  // TryTextEncode refuses a run one byte shorter than TextMinRun and leaves it untouched.
  EXPECT_EQ(Filters().TryTextEncode(run.data(), uint32_t(run.size())), 0);
  EXPECT_EQ(run, EnglishText(TextMinRun - 1, 1));
}

TEST(TextDictionaryTest, RoundTripsEveryKindAndLength) {
  std::vector<uint32_t> lengths;
  for (uint32_t len = 0; len <= 300; ++len) lengths.push_back(len);
  // These lengths sit on both sides of 16384 and also reach 64 KiB and 1 MiB.
  for (uint32_t len : {16383u, 16384u, 65536u, 1u << 20}) lengths.push_back(len);
  for (const SampleKind& kind : SampleKinds()) {
    for (uint32_t len : lengths) {
      Bytes data = kind.Make(len, len);
      Bytes run = data;
      int accepted = Filters().TextEncode(run.data(), uint32_t(run.size()));
      // Rejection is allowed for any sample kind; the only requirement is that the data is
      // unchanged.
      if (!accepted) {
        ASSERT_EQ(run, data) << kind.Name << " " << len;
        continue;
      }
      ASSERT_EQ(Filters().TextDecode(run.data(), uint32_t(run.size())), ErrNone);
      ASSERT_EQ(run, data) << kind.Name << " " << len;
    }
  }
  Bytes prose = EnglishText(1 << 20, 5);
  EXPECT_EQ(Filters().TextEncode(prose.data(), uint32_t(prose.size())), 1);
}

// The decoder one byte at a time, with the word table read directly: out
// gets len bytes, or the result is ErrBadData.
int ReferenceDecode(const Bytes& in, Bytes& out) {
  const size_t len = in.size();
  out.clear();
  // The loop runs until out holds exactly len bytes. Take {254,200,254,200}: each escape emits 200
  // and moves j past its operand, so out has 2 bytes when j reaches 4 = len, and the result is
  // ErrBadData.
  for (size_t j = 0; out.size() < len; ++j) {
    if (j >= len) return ErrBadData;
    uint8_t c = in[j];
    if (c >= TextFirstCode && c < TextFirstCode + TextWordCount) {
      for (const char* w = TextWordTable[c - TextFirstCode]; *w != 0; ++w) out.push_back(uint8_t(*w));
      if (out.size() > len) return ErrBadData;
    } else if (c == TextEscape && j + 1 < len && in[j + 1] >= TextFirstCode) {
      out.push_back(in[++j]);
    } else {
      out.push_back(c);
    }
  }
  return ErrNone;
}

TEST(TextDictionaryTest, CorruptInputStaysInsideTheBlock) {
  const struct {
    const char* What;
    Bytes In;
    int Result;
  } cases[] = {
      {"word longer than the room left", Bytes{235}, ErrBadData},
      {"four-letter word at the end", Bytes{'a', 'b', 251}, ErrBadData},
      {"escapes use up the input", Bytes{254, 200, 254, 200}, ErrBadData},
      {"escape as the last byte is literal", Bytes{'a', 254}, ErrNone},
      {"escape before a plain byte is literal", Bytes{254, 'a'}, ErrNone},
      {"word filling the block exactly", Bytes{235, 'x', 'y'}, ErrNone},
      {"unused codes are literal", Bytes{252, 253, 255}, ErrNone},
  };
  for (const auto& c : cases) {
    // This loop checks only the result code; the in-place output is checked just for the exact-fit
    // case that follows.
    Bytes buf = c.In;  // exactly sized, so the sanitizer sees any overrun
    EXPECT_EQ(Filters().TextDecode(buf.data(), uint32_t(buf.size())), c.Result) << c.What;
  }
  Bytes buf = {235, 'x', 'y'};
  Filters().TextDecode(buf.data(), 3);
  EXPECT_EQ(buf, Text("the"));

  for (uint32_t seed = 0; seed < 3000; ++seed) {
    // Lengths run from 0 to 299, and seeds divisible by 97 add 70000 bytes.
    Bytes junk = RandomBytes(seed % 300 + (seed % 97 == 0 ? 70000 : 0), seed);
    for (auto& b : junk)
      if (seed % 2) b = uint8_t(b | 0x80);  // dense in codes and escapes
    Bytes expected;
    int reference = ReferenceDecode(junk, expected);
    int result = Filters().TextDecode(junk.data(), uint32_t(junk.size()));
    // The real decoder must match the byte-at-a-time reference in its result code and, on success,
    // in every byte.
    ASSERT_EQ(result, reference) << seed;
    if (result == ErrNone) {
      ASSERT_EQ(junk, expected) << seed;
    }
  }
}

}  // namespace
