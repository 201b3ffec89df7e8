// Size estimator and the two trial transforms that consult it.
//
// Model
//   The estimator is a binary range coder that writes nothing: it only counts
//   the bytes it would have shifted out (OutBytes). Each byte is coded MSB
//   first through an 8-level bit tree; the probability of a 1 at a node is the
//   mean of two cells, one taken from each of two context rows chosen by the
//   caller (CtxA, CtxB). Cells are 10-bit (scale 1024, start 512) and move by
//   1/16 of the distance to their end after each use, so they stay in 15..1008
//   and the sum of two never reaches 2048: the split (Range >> 11) * (pA + pB)
//   always leaves both halves of the range non-empty.
//
// Rows and halves
//   Probs is 256 rows of 512 cells, one row per context byte. An offset is
//   512 * byte, plus 256 to select the second half of the row. Both trials
//   give one context with the 256 and one without, so the two cells of a bit
//   are never the same cell and the order of their updates does not matter.
//
// Trials
//   TryTransposeDelta decides whether record data is worth the stride-transpose
//   delta (2% gain required); TryImageDelta decides the delta flag of an image
//   block (accepted unless the delta costs 5% or more). The comparisons are in
//   double precision on integer byte counts, so every build decides alike. Both
//   leave the data exactly as they found it.
#pragma once

#include <cstdint>

#include "blocks/MediaGeometry.h"
#include "engine/Inline.h"
#include "engine/StopToken.h"

struct SizeEstimator {
  static constexpr uint32_t CellCount = 131072;  // 256 rows of 512
  static constexpr uint16_t CellStart = 512;

  uint32_t OutBytes;  // bytes the coder would have written since the reset
  uint32_t Range;
  uint32_t Node;      // 1..255 within the byte being coded
  uint32_t CtxA;      // row offsets into Probs, set before each byte
  uint32_t CtxB;
  uint16_t Probs[CellCount];

  // Starts an estimate: nothing counted, full range, every cell at 512.
  void Reset();

  void EstimateBit(uint32_t bit);
  void EstimateByte(uint32_t byte);
};

// The estimators of one session's trials (256 KiB of cells each): the
// record trial uses Plain, the image trial both side by side. Nothing of an
// estimate outlives the trial that made it.
struct TrialEstimators {
  SizeEstimator Plain;
  SizeEstimator Delta;
  // The session's stop request (CompressSettings::Stop): the image
  // trial over a whole run looks at it once per column and gives up, its
  // estimate unfinished, once it is set.
  StopToken Stop;
};

// Written without data-dependent branches: on data worth estimating the bits
// are close to random, and mispredicted branches cost more than the work.
// One renormalisation step is always enough: with both cells in 15..1008 a
// bit keeps at least 1/64 of a range of 2^24 or more, that is 2^18 or more.
// The state comes as arguments so that a walk can keep two estimators in
// registers (node is the tree node, ctxA and ctxB the row offsets).
VX_INLINE void EstimateBitIn(uint16_t* probs, uint32_t node, uint32_t ctxA, uint32_t ctxB, uint32_t bit,
                             uint32_t& range, uint32_t& outBytes) {
  uint16_t& a = probs[node + ctxA];
  uint16_t& b = probs[node + ctxB];
  const uint32_t pA = a, pB = b;
  const uint32_t bound = (range >> 11) * (pA + pB);
  const uint32_t one = 0u - bit;  // all ones for a 1 bit
  const uint32_t rest = range - bound;
  range = rest ^ ((rest ^ bound) & one);
  // A cell moves up by (1023 - p) >> 4 after a 1 and down by p >> 4 after a
  // 0; with p = 16q + r these are 63 - q and q, so the two results always
  // lie 63 apart.
  a = uint16_t(pA - (pA >> 4) + (63 & one));
  b = uint16_t(pB - (pB >> 4) + (63 & one));
  const uint32_t small = range < (1u << 24);
  range = small ? range << 8 : range;
  outBytes += small;
}

VX_INLINE void SizeEstimator::EstimateBit(uint32_t bit) {
  EstimateBitIn(Probs, Node, CtxA, CtxB, bit, Range, OutBytes);
  Node = 2 * Node + bit;
}

VX_INLINE void SizeEstimator::EstimateByte(uint32_t byte) {
  Node = 1;
  for (int shift = 7; shift >= 0; --shift) EstimateBit((byte >> shift) & 1);
}

// Returns 1 when the stride-transpose delta with this stride
// (TrialTransposeDelta) brings the estimate of data[0..len) below 0.98 times
// the estimate of the data as it is, else 0. Pieces under 128 bytes are never
// transformed, so they give 0. The transformed bytes are estimated as they
// are formed; data is only read.
int TryTransposeDelta(const uint8_t* data, uint32_t len, uint32_t stride, SizeEstimator& estimator);

// Returns 1 when the per-pixel delta (each byte minus the byte bytesPerPixel
// earlier) keeps the estimate of the image under 1.05 times the estimate of
// the image as it is; it then sets media.Channels = bytesPerPixel and
// media.SampleSize = 1. Returns 0 and leaves both otherwise. Reads
// media.Width; a width of 0 estimates nothing and gives 0.
int TryImageDelta(const uint8_t* data, int32_t len, int32_t bytesPerPixel, MediaGeometry& media,
                  TrialEstimators& estimators);

// Resets the estimator and estimates data[0..len) as an image of width
// pixels of bytesPerPixel bytes in the order used by TryImageDelta; returns
// the byte count. Exposed so that the trial's two sides can be observed.
uint32_t EstimateImage(const uint8_t* data, uint32_t len, uint32_t bytesPerPixel, uint32_t width,
                       SizeEstimator& estimator);
