/*
 * Deterministic test inputs, each drawn from a std::mt19937 seeded by the caller, so one seed
 * always gives the same bytes. Every generator returns exactly n bytes, except the ones cut from
 * the test's own executable, which are capped by the image's size. SampleKinds pairs each
 * generator with a name so that tests can run over all kinds; the base and record kinds fix their
 * extra argument through lambdas.
 */
#include "support/TransformSamples.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  // Keeps the low 8 bits of each draw.
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

Bytes CallDenseBytes(size_t n, uint32_t seed) {
  // 0xE8, 0x00 and 0xFF each appear twice, so each comes up a quarter of the time; 0xE9 and 0x10
  // come up an eighth each.
  static const uint8_t Palette[] = {0xE8, 0xE9, 0x00, 0xFF, 0xE8, 0x00, 0xFF, 0x10};
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = Palette[rng() % sizeof(Palette)];
  return out;
}

Bytes AllByteValues(size_t n, uint32_t seed) {
  Bytes order(256);
  std::iota(order.begin(), order.end(), 0);
  // Every run of 256 output bytes holds each value once, in the same shuffled order; n = 300 gives
  // all 256 values and then the first 44 again.
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = order[i % 256];
  return out;
}

Bytes EnglishText(size_t n, uint32_t seed) {
  static const char* const Words[] = {
      "the",   "of",     "and",    "to",      "a",      "in",    "that",  "is",     "was",
      "he",    "for",    "it",     "with",    "as",     "his",   "on",    "be",     "at",
      "by",    "had",    "not",    "are",     "but",    "from",  "or",    "have",   "an",
      "they",  "which",  "one",    "you",     "were",   "her",   "all",   "she",    "there",
      "would", "their",  "we",     "him",     "been",   "has",   "when",  "who",    "will",
      "more",  "no",     "if",     "out",     "so",     "said",  "what",  "up",     "its",
      "about", "into",   "than",   "them",    "can",    "only",  "other", "new",    "some",
      "could", "time",   "these",  "two",     "may",    "then",  "do",    "first",  "any",
      "my",    "now",    "such",   "like",    "our",    "over",  "man",   "me",     "even",
      "most",  "made",   "after",  "also",    "did",    "many",  "before", "must",  "through",
      "years", "where",  "much",   "your",    "way",    "well",  "down",  "should", "because",
      "each",  "just",   "those",  "people",  "how",    "too",   "little", "state", "good",
      "very",  "make",   "world",  "still",   "own",    "see",   "men",   "work",   "long",
      "get",   "here",   "between", "both",   "life",   "being", "under", "never",  "day",
      "same",  "another", "know",  "while",   "last",   "might", "us",    "great",  "old",
      "year",  "off",    "come",   "since",   "against", "go",   "came",  "right",  "used",
      "take",  "three",  "license", "software", "program", "distribution", "condition",
      "notice", "permission", "warranty", "section", "version", "information", "question"};
  constexpr size_t WordCount = sizeof(Words) / sizeof(Words[0]);
  std::mt19937 rng(seed);
  // Zipf-like: low indices far more often, as in real prose.
  auto pick = [&] {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // With 159 words, half of all picks have u < 0.5, so u^3 < 0.125 and the index is 0 to 19;
    // "the" needs u below about 0.185. The min keeps the index in range if u rounds to 1.
    return Words[std::min(WordCount - 1, size_t(WordCount * u * u * u))];
  };
  std::string text;
  bool sentenceStart = true;
  size_t lineLength = 0;
  while (text.size() < n) {
    std::string w = pick();
    // All the words are lowercase ASCII, so this turns the first letter into a capital.
    if (sentenceStart) w[0] = char(w[0] - 'a' + 'A');
    sentenceStart = false;
    text += w;
    lineLength += w.size();
    // Out of 100: 6 end a sentence, 4 add a comma and 1 adds a number; the other 89 add nothing.
    uint32_t r = rng() % 100;
    if (r < 6) {
      text += '.';
      sentenceStart = true;
    } else if (r < 10) {
      text += ',';
    } else if (r < 11) {
      text += " 1984";
    }
    // The count leaves out punctuation and the number, so a line can run a few characters past 66
    // before the newline takes the place of a space.
    if (lineLength > 66) {
      text += '\n';
      lineLength = 0;
    } else {
      text += ' ';
      ++lineLength;
    }
  }
  // The loop overshoots n, so the text is cut to exactly n bytes, possibly mid-word.
  return Bytes(text.begin(), text.begin() + n);
}

Bytes DnaText(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  // The header counts toward n; for n below its length, the output is a prefix of the header.
  std::string text = ">chrV sample contig 1\n";
  while (text.size() < n) {
    // Each line has 60 bases and a newline. It is lowercase with chance 1/3 and all N with chance
    // 1/20.
    const char* bases = rng() % 3 == 0 ? "acgt" : "ACGT";
    bool unknown = rng() % 20 == 0;
    for (int i = 0; i < 60; ++i) text += unknown ? 'N' : bases[rng() % 4];
    text += '\n';
  }
  return Bytes(text.begin(), text.begin() + n);
}

Bytes RandomBases(size_t n, uint32_t seed, bool upper) {
  const char* bases = upper ? "ACGT" : "acgt";
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(bases[rng() % 4]);
  return out;
}

Bytes RecordData(size_t n, uint32_t stride, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  // Both start at random values; each record adds 3 to the counter and, with chance 1/8, adds 0 to
  // 4 to the level.
  uint32_t counter = rng();
  uint32_t level = rng();
  for (size_t i = 0; i < n; i += stride) {
    counter += 3;
    if (rng() % 8 == 0) level += rng() % 5;
    // A counter in the first four bytes, a slow level in the next four,
    // constant bytes after that.
    for (uint32_t k = 0; k < stride && i + k < n; ++k)
      out[i + k] = uint8_t(k < 4 ? counter >> (8 * k) : k < 8 ? level >> (8 * (k - 4)) : k);
  }
  return out;
}

Bytes SelfExecutable(size_t n) {
  // The image is read once and kept for the process's lifetime; if it cannot be read, it stays
  // empty.
  static const Bytes Image = [] {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  // Shorter than n when the image is smaller.
  return Bytes(Image.begin(), Image.begin() + std::min(n, Image.size()));
}

const std::vector<SampleKind>& SampleKinds() {
  static const std::vector<SampleKind> Kinds = {
      {"Random", RandomBytes},
      {"CallDense", CallDenseBytes},
      {"AllBytes", AllByteValues},
      {"English", EnglishText},
      {"Dna", DnaText},
      {"UpperBases", [](size_t n, uint32_t seed) { return RandomBases(n, seed, true); }},
      {"LowerBases", [](size_t n, uint32_t seed) { return RandomBases(n, seed, false); }},
      {"Records3", [](size_t n, uint32_t seed) { return RecordData(n, 3, seed); }},
      // Code from a seed-chosen offset past the headers.
      {"X86", [](size_t n, uint32_t seed) {
         // Skips 4096 to 69631 bytes. When the image is shorter than the skip, the sample is
         // empty.
         size_t skip = 4096 + seed % 65536;
         Bytes code = SelfExecutable(skip + n);
         return Bytes(code.begin() + std::min(code.size(), skip), code.end());
       }},
  };
  return Kinds;
}
