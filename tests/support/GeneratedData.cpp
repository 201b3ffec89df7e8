// Inputs of every kind the block analysis tells apart, generated in code so
// that no binary fixture is needed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "support/SessionHarness.h"

namespace gen {
namespace {

// Writes v little-endian into four bytes from at; b must already be large enough, since operator[]
// checks no bounds.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Ordered roughly by frequency: English picks low indexes far more often, so the first entries
// dominate the text.
const char* const Words[] = {
    "the",   "of",     "and",   "to",      "in",     "that",   "is",      "was",    "he",
    "for",   "it",     "with",  "as",      "his",    "on",     "be",      "at",     "by",
    "had",   "not",    "are",   "but",     "from",   "or",     "have",    "an",     "they",
    "which", "one",    "you",   "were",    "her",    "all",    "she",     "there",  "would",
    "their", "we",     "him",   "been",    "has",    "when",   "who",     "will",   "more",
    "no",    "if",     "out",   "so",      "said",   "what",   "up",      "its",    "about",
    "into",  "than",   "them",  "can",     "only",   "other",  "new",     "some",   "could",
    "time",  "these",  "two",   "may",     "then",   "do",     "first",   "any",    "my",
    "now",   "such",   "like",  "our",     "over",   "man",    "me",      "even",   "most",
    "made",  "after",  "also",  "did",     "many",   "before", "must",    "through", "back",
    "years", "where",  "much",  "your",    "way",    "well",   "down",    "should", "because",
    "each",  "just",   "those", "people",  "how",    "too",    "little",  "state",  "good",
    "very",  "make",   "world", "still",   "own",    "see",    "men",     "work",   "long",
    "get",   "here",   "between", "both",  "life",   "being",  "under",   "never",  "day",
    "same",  "another", "know", "while",   "last",   "might",  "us",      "great",  "old",
    "year",  "off",    "come",  "since",   "against", "go",    "came",    "right",  "used",
    "take",  "three",  "river", "harbour", "lantern", "winter", "machine", "letter", "garden"};

}  // namespace

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// Sentence ends follow about 6% of words and commas 4%; the separator after a word is a newline 1%
// of the time, else a space.
Bytes English(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t wordCount = sizeof(Words) / sizeof(Words[0]);
  Bytes b;
  b.reserve(n + 16);
  bool capital = true;
  while (b.size() < n) {
    // Zipf-like: common words far more often than rare ones.
    size_t k = size_t(std::pow(double(rng() % 10000) / 10000.0, 2.5) * wordCount);
    // u to the power 2.5 maps a uniform u in [0,1) onto [0,153); e.g. u = 0.5 gives 0.177 times
    // 153, index 27, so half the draws land in the first 18% of the list. The clamp guards the top
    // end.
    const char* w = Words[k < wordCount ? k : wordCount - 1];
    // Subtracting 32 capitalises the first letter of a sentence, which works because every word is
    // lowercase ASCII.
    for (size_t i = 0; w[i]; ++i) b.push_back(uint8_t(capital && i == 0 ? w[i] - 32 : w[i]));
    capital = false;
    uint32_t r = rng() % 100;
    if (r < 6) {
      b.push_back('.');
      capital = true;
    } else if (r < 10) {
      b.push_back(',');
    }
    b.push_back(r == 99 ? '\n' : ' ');
  }
  // The last word may overrun n, so the tail is cut, possibly mid-word.
  b.resize(n);
  return b;
}

Bytes Dna(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char Bases[] = "ACGT";
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    // Copies wait for more than 64 bases so that b.size() - len stays positive: len is at most 47,
    // leaving a modulus of at least 18.
    if (b.size() > 64 && rng() % 8 == 0) {
      // Repeats with a point mutation, as in real sequences.
      size_t len = 8 + rng() % 40, from = rng() % (b.size() - len);
      for (size_t i = 0; i < len && b.size() < n; ++i) b.push_back(b[from + i]);
      // The last copied base is replaced by a random one, which may equal the old base, so repeats
      // are near rather than exact.
      if (!b.empty()) b.back() = Bases[rng() % 4];
    } else {
      b.push_back(Bases[rng() % 4]);
    }
  }
  return b;
}

// Emits common 32-bit x86 encodings; every call goes to one of 64 fixed targets, so its rel32
// field changes with position while the target repeats.
Bytes X86(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n + 8);
  uint32_t functions[64];
  for (auto& f : functions) f = rng() % (n + 1);
  while (b.size() < n) {
    switch (rng() % 8) {
      case 0:  // call rel32 to one of a few functions
      case 1: {
        uint32_t target = functions[rng() % 64];
        // rel32 counts from the end of the 5-byte call; e.g. a call at offset 100 to target 1000
        // stores 895, and backward calls wrap to large unsigned values.
        uint32_t rel = target - uint32_t(b.size() + 5);
        b.push_back(0xE8);
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(rel >> (8 * i)));
        break;
      }
      case 2:  // mov r32, [ebp - disp8]
        b.insert(b.end(), {0x8B, uint8_t(0x45 + 8 * (rng() % 4)), uint8_t(0xF0 + 4 * (rng() % 4))});
        break;
      case 3:  // mov [ebp - disp8], eax
        b.insert(b.end(), {0x89, 0x45, uint8_t(0xF0 + 4 * (rng() % 4))});
        break;
      case 4:  // push ebp; mov ebp, esp
        b.insert(b.end(), {0x55, 0x8B, 0xEC});
        break;
      case 5:  // add esp, imm8; ret
        b.insert(b.end(), {0x83, 0xC4, uint8_t(4 * (rng() % 8)), 0xC3});
        break;
      case 6:  // mov eax, imm32
        b.push_back(0xB8);
        // Only the two low immediate bytes are random and the high two stay zero.
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(i < 2 ? rng() : 0));
        break;
      default:  // test eax, eax; jz rel8
        b.insert(b.end(), {0x85, 0xC0, 0x74, uint8_t(rng() % 64)});
        break;
    }
  }
  b.resize(n);
  return b;
}

// Consecutive records change slowly: id rises by 1, value by 0 to 6 and stamp by 40 to 42, so each
// byte resembles the one recordSize earlier; the last record is cut at n.
Bytes Records(size_t n, uint32_t recordSize, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  uint32_t id = rng() % 1000, value = rng(), stamp = rng();
  for (size_t at = 0; at < n; at += recordSize) {
    Bytes r(recordSize);
    for (uint32_t i = 0; i < recordSize; ++i) {
      switch (i % 4) {
        case 0: r[i] = uint8_t(id >> (8 * (i / 4 % 2))); break;
        case 1: r[i] = uint8_t(value >> (8 * (i % 3))); break;
        // stamp >> 3 moves by 5 per record, since 40 to 42 divided by 8 rounds down to 5.
        case 2: r[i] = uint8_t(stamp >> 3); break;
        default: r[i] = uint8_t(i * 17); break;
      }
    }
    ++id;
    value += rng() % 7;
    stamp += 40 + rng() % 3;
    for (uint32_t i = 0; i < recordSize && at + i < n; ++i) b[at + i] = r[i];
  }
  return b;
}

Bytes Bmp24(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  // BMP rows are padded to a multiple of 4 bytes; e.g. width 5 gives 15 bytes of pixels and a
  // stride of 16.
  const uint32_t stride = (width * 3 + 3) & ~3u;
  // 54 bytes hold the 14-byte file header and the 40-byte info header; fields not set below stay
  // zero.
  Bytes b(54 + size_t(stride) * height);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, width);
  Put32(b, 22, height);
  Put16(b, 26, 1);
  Put16(b, 28, 24);
  Put32(b, 34, stride * height);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = b.data() + 54 + size_t(y) * stride;
    // Pixels are stored blue, green, red; each channel is a smooth gradient plus noise of -3 to 3,
    // clamped to a byte.
    for (uint32_t x = 0; x < width; ++x) {
      const double fx = double(x) / width, fy = double(y) / height;
      const int noise = int(rng() % 7) - 3;
      row[3 * x + 0] = uint8_t(std::clamp(int(255 * fx * fy) + noise, 0, 255));
      row[3 * x + 1] = uint8_t(std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 4)) + noise, 0, 255));
      row[3 * x + 2] = uint8_t(std::clamp(int(255 * (1 - fy)) + noise, 0, 255));
    }
  }
  return b;
}

// Builds the 44-byte PCM header at 44100 Hz: the RIFF size is 36 plus the data length, the fmt
// chunk is 16 bytes and format 1.
Bytes WavHeader(uint32_t channels, uint32_t bitsPerSample, uint32_t dataBytes) {
  Bytes b(44);
  memcpy(b.data(), "RIFF", 4);
  Put32(b, 4, 36 + dataBytes);
  memcpy(b.data() + 8, "WAVEfmt ", 8);
  Put32(b, 16, 16);
  Put16(b, 20, 1);
  Put16(b, 22, channels);
  Put32(b, 24, 44100);
  // e.g. stereo 16-bit gives 176400 bytes per second and 4 bytes per frame.
  Put32(b, 28, 44100 * channels * bitsPerSample / 8);
  Put16(b, 32, channels * bitsPerSample / 8);
  Put16(b, 34, bitsPerSample);
  memcpy(b.data() + 36, "data", 4);
  Put32(b, 40, dataBytes);
  return b;
}

// Each channel is a sine at 220 plus 110 times its index, plus a shared 1375 Hz tone and noise of
// -100 to 99; the peak stays below 12100, well inside 16 bits.
Bytes Wav(uint32_t channels, uint32_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b = WavHeader(channels, 16, frames * channels * 2);
  b.resize(44 + size_t(frames) * channels * 2);
  size_t at = 44;
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      const double t = double(f) / 44100.0;
      const double v = 9000 * std::sin(2 * M_PI * (220 + 110 * c) * t) +
                       3000 * std::sin(2 * M_PI * 1375 * t) + int(rng() % 200) - 100;
      // The int32_t cast keeps the two's complement pattern, so masking to 16 bits stores negative
      // samples correctly.
      Put16(b, at, uint32_t(int32_t(v)) & 0xFFFF);
      at += 2;
    }
  }
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

}  // namespace gen
