// Per-piece classification: following media objects, and the byte
// statistics that tell DNA, x86 code, text, record data and generic data
// apart.
#include "blocks/DetectState.h"

#include <cmath>

#include "blocks/SizeEstimator.h"

namespace {

// Pieces shorter than this are too small to judge and keep the area's type.
constexpr uint32_t MinAnalysedPiece = 1024;

// Bytes that English text is mostly made of: letters, the blank and the
// punctuation of markup and paths; no digits, no line ends.
constexpr bool IsTextByte(uint32_t c) {
  return c == ' ' || c == '"' || c == '(' || c == ')' || c == '/' || c == '<' || c == '=' ||
         c == '>' || c == '\\' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool IsDnaByte(uint32_t c) {
  return c == 'A' || c == 'C' || c == 'G' || c == 'T' || c == 'a' || c == 'c' || c == 'g' ||
         c == 't';
}

bool IsImageType(int32_t type) {
  return type == BlockImageBgr || type == BlockImageRgb || type == BlockImageGrey;
}

// Order-0 entropy in bits per byte. The sum is kept in single precision and
// each term in double, with the reciprocal of the length taken once: the
// result decides RawLiterals, which is stored in the archive.
float EntropyBits(const uint32_t* counts, uint32_t len) {
  const double reciprocal = 1.0 / len;
  float sum = 0;
  for (uint32_t c = 0; c < 256; ++c) {
    if (counts[c] == 0) continue;
    const double p = counts[c] * reciprocal;
    sum = float(sum - (std::log(p) * 1.4426950408889634) * p);
  }
  return sum;
}

}  // namespace

int32_t RecordStats(const uint8_t* piece, uint32_t len, int mode) {
  // Equal neighbours and absolute differences at each record distance, over
  // the positions 0..len-17 (all five distances stay inside the piece).
  uint32_t equal[5] = {}, diff[5] = {};
  const uint32_t span = len >= 17 ? len - 16 : 0;
  for (int k = 0; k < 5; ++k) {
    const uint32_t d = StrideTable[k];
    uint32_t e = 0, s = 0;
    for (uint32_t i = 0; i < span; ++i) {
      const int a = piece[i], b = piece[i + d];
      e += a == b;
      s += uint32_t(a > b ? a - b : b - a);
    }
    equal[k] = e;
    diff[k] = s;
  }
  int best = 0;
  uint32_t diffMax = diff[0], equalMin = equal[0];
  for (int k = 1; k < 5; ++k) {
    if (diff[k] < diff[best]) best = k;
    if (diff[k] > diffMax) diffMax = diff[k];
    if (equal[k] < equalMin) equalMin = equal[k];
  }
  const uint32_t d = diff[best];
  if (mode == 0) return (4 * d < diffMax || 10 * len + d < diffMax) ? best : -1;
  // Record data: one distance clearly better than the worst, bytes repeating
  // at that distance more than elsewhere, and not mostly runs of one byte.
  const bool structured = 3 * d < diffMax || 24 * len + d < diffMax;
  return (structured && equal[best] > 3 * equalMin && len * 0.3 > equal[0]) ? best : -1;
}

uint32_t DetectState::DetectBlockType(const uint8_t* piece, uint32_t len) {
  RawLiterals = 0;
  if (len < MinAnalysedPiece) return uint32_t(Type);
  if (Remaining == 0) {
    if (uint32_t type = ScanHeaders(piece, len)) return type;
  } else if (Remaining > 0) {
    // Audio is followed only while it keeps its sample structure; an image
    // is followed blindly to its declared end.
    if (IsImageType(Type) || (Type == BlockAudio && RecordStats(piece, len, 0) != -1)) {
      Remaining = int32_t(uint32_t(Remaining) - len);
      return uint32_t(Type);
    }
  }
  // A followed object has ended (or lost its structure): the piece right
  // after it is judged by its statistics alone, without a header scan.
  return ClassifyByStatistics(piece, len);
}

uint32_t DetectState::ClassifyByStatistics(const uint8_t* piece, uint32_t len) {
  Remaining = 0;
  Type = BlockLz;
  uint32_t counts[256] = {};
  for (uint32_t i = 0; i < len; ++i) ++counts[piece[i]];

  uint32_t dna = 0, text = 0;
  for (uint32_t c = 0; c < 256; ++c) {
    if (IsDnaByte(c)) dna += counts[c];
    if (IsTextByte(c)) text += counts[c];
  }
  if (dna > (len / 3) * 2) return BlockDna;
  if (counts[0x8B] > len / 256 && counts[0x8B] + counts[0xE8] + counts[0xE9] > len / 32)
    return BlockExe;
  if (text > len / 2) return BlockText;
  const int32_t k = RecordStats(piece, len, 1);
  if (k != -1 && TryTransposeDelta(piece, len, StrideTable[k], Estimators.Plain) == 1)
    return uint32_t(BlockRecord1 + k);
  // 7.95 bits per byte or more (H * 100 > 794 after truncation): literals
  // would not shrink, so they travel raw.
  if (int32_t(EntropyBits(counts, len) * 100.0f) > 794) RawLiterals = 1;
  return BlockLz;
}
