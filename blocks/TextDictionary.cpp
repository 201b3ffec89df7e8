// English word substitution: the word table, its trie and the two passes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "blocks/FilterState.h"
#include "blocks/WordTrie.h"
#include "engine/Errors.h"

// 88 words of two letters, 26 of three, 8 of four; entry k has code 129 + k.
constexpr char TextWordTable[TextWordCount][8] = {
    "ac", "ad", "ai", "al", "am", "an", "ar", "as", "at", "ea", "ec", "ed", "ee", "el", "en", "er",
    "es", "et", "id", "ie", "ig", "il", "in", "io", "is", "it", "of", "ol", "on", "oo", "or", "os",
    "ou", "ow", "ul", "un", "ur", "us", "ba", "be", "ca", "ce", "co", "ch", "de", "di", "ge", "gh",
    "ha", "he", "hi", "ho", "ra", "re", "ri", "ro", "rs", "la", "le", "li", "lo", "ld", "ll", "ly",
    "se", "si", "so", "sh", "ss", "st", "ma", "me", "mi", "ne", "nc", "nd", "ng", "nt", "pa", "pe",
    "ta", "te", "ti", "to", "th", "tr", "wa", "ve", "all", "and", "but", "dow", "for", "had",
    "hav", "her", "him", "his", "man", "mor", "not", "now", "one", "out", "she", "the", "was",
    "wer", "whi", "whe", "wit", "you", "any", "are", "that", "said", "with", "have", "this",
    "from", "were", "tion",
};

namespace {

constexpr uint32_t TextLetters = 26;
constexpr uint32_t TextCodeEndValue = TextFirstCode + TextWordCount;  // 252
// Bytes up to this value stand for themselves in the output.
constexpr uint32_t TextLastPlain = TextFirstCode - 1;
// The main loop emits at most 2 bytes per step and the tail at most
// 2 * TrieTailBytes; keeping this much room free before each step keeps
// every write inside the scratch buffer.
constexpr uint32_t TextScratchReserve = 16;
constexpr double TextAcceptRatio = 0.82;

constexpr uint32_t TextLongestWord = LongestEntry(TextWordTable);
static_assert(TextLongestWord < TrieTailBytes, "the longest walk must stay inside the run");
static_assert(TextLongestWord <= 4, "TextDecode copies words as 4-byte groups");
static_assert(TextCodeEndValue <= TextEscape, "the escape must not be a word code");
static_assert(2 + 2 * TrieTailBytes <= TextScratchReserve);

// Letters of each entry, indexed by the 1-based entry number.
constexpr std::array<uint8_t, TextWordCount + 1> TextWordLength = [] {
  std::array<uint8_t, TextWordCount + 1> lengths{};
  for (uint32_t k = 0; k < TextWordCount; ++k) {
    uint8_t n = 0;
    while (n < 8 && TextWordTable[k][n] != 0) ++n;
    lengths[k + 1] = n;
  }
  return lengths;
}();

// What one input byte becomes: the low four bytes hold a word or the byte
// itself (little-endian), the high half the number of them that count. The
// escape counts 0: what it yields depends on the byte after it.
constexpr std::array<uint64_t, 256> TextExpansions = [] {
  std::array<uint64_t, 256> table{};
  for (uint32_t c = 0; c < 256; ++c) {
    if (c >= TextFirstCode && c < TextCodeEndValue) {
      const char* word = TextWordTable[c - TextLastPlain - 1];
      uint64_t bytes = 0;
      for (uint32_t k = 0; k < 4; ++k) bytes |= uint64_t(uint8_t(word[k])) << (8 * k);
      table[c] = bytes | uint64_t(TextWordLength[c - TextLastPlain]) << 32;
    } else {
      table[c] = c | uint64_t(c == TextEscape ? 0 : 1) << 32;
    }
  }
  return table;
}();

}  // namespace

constexpr LetterTrie<TextTrieCapacity> TextTrie =
    BuildLetterTrie<TextTrieCapacity>(TextWordTable, 'a', TextFirstCode);

int FilterState::TextEncode(uint8_t* data, uint32_t len) {
  if (len == 0) return 1;  // nothing to shrink, nothing to change
  uint8_t* out = Scratch.Get(len);
  if (out == nullptr) return 0;  // declined; the owner sees Scratch.OutOfMemory
  const uint32_t room = Scratch.Size;
  uint32_t o = 0;
  uint32_t pos = 0;
  while (pos + TrieTailBytes < len) {
    if (o + TextScratchReserve > room) return 0;
    uint32_t c = data[pos];
    if (c - 'a' < TextLetters) {
      TrieHit hit = TrieLongest<'a', TextLetters>(TextTrie.Nodes, data + pos);
      if (hit.Code != 0) {
        out[o++] = uint8_t(hit.Code);
        pos += hit.Length;
      } else {
        out[o++] = uint8_t(c);
        pos++;
      }
    } else {
      if (c > TextLastPlain) out[o++] = uint8_t(TextEscape);
      out[o++] = uint8_t(c);
      pos++;
    }
  }
  if (o + 2 * (len - pos) > room) return 0;
  for (; pos < len; ++pos) {
    uint32_t c = data[pos];
    if (c > TextLastPlain) out[o++] = uint8_t(TextEscape);
    out[o++] = uint8_t(c);
  }
  if (double(o) > double(len) * TextAcceptRatio) return 0;
  memset(out + o, ' ', len - o);
  memcpy(data, out, len);
  return 1;
}

int FilterState::TryTextEncode(uint8_t* data, uint32_t len) {
  return len < TextMinRun ? 0 : TextEncode(data, len);
}

int FilterState::TextDecode(uint8_t* buf, uint32_t len) {
  if (len == 0) return ErrNone;
  uint8_t* out = Scratch.Get(len);
  if (out == nullptr) return ErrNoMemory;
  uint32_t i = 0;
  uint32_t j = 0;
  const uint32_t codeEnd = TextCodeEndValue;
  for (;;) {
    // Each step writes four bytes and moves at most four ahead, so while
    // len - i >= 4 * steps every expansion fits and the only test left per
    // input byte is the escape's; the checked step below takes escapes and
    // the last few bytes.
    uint32_t steps = std::min(len - j, (len - i) / 4);
    const uint8_t* in = buf + j;
    const uint8_t* const inEnd = in + steps;
    uint8_t* o = out + i;
    for (; in != inEnd; ++in) {
      uint64_t e = TextExpansions[*in];
      uint32_t n = uint32_t(e >> 32);
      if (n == 0) break;
      uint32_t bytes = uint32_t(e);
      if constexpr (std::endian::native != std::endian::little) bytes = __builtin_bswap32(bytes);
      memcpy(o, &bytes, 4);  // padding after a short word is overwritten
      o += n;
    }
    i = uint32_t(o - out);
    j = uint32_t(in - buf);
    if (i >= len) break;
    VX_CHECK(j < len);
    uint32_t c = buf[j];
    if (c >= TextFirstCode && c < codeEnd) {
      uint32_t entry = TextTrie.CodeMap[c];
      uint32_t n = TextWordLength[entry];
      const char* word = TextWordTable[entry - 1];
      VX_CHECK(n <= len - i);
      if (len - i >= 4)
        memcpy(out + i, word, 4);
      else
        memcpy(out + i, word, n);
      i += n;
      j += 1;
    } else if (c == TextEscape && j + 1 < len && buf[j + 1] > TextLastPlain) {
      out[i++] = buf[j + 1];
      j += 2;
    } else {
      out[i++] = uint8_t(c);
      j += 1;
    }
  }
  memcpy(buf, out, len);
  return ErrNone;
}
