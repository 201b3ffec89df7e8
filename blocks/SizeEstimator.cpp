#include "blocks/SizeEstimator.h"

#include "blocks/DeltaTransforms.h"

void SizeEstimator::Reset() {
  OutBytes = 0;
  Range = 0xFFFFFFFF;
  Node = 1;
  CtxA = 0;
  CtxB = 0;
  for (uint16_t& cell : Probs) cell = CellStart;
}

namespace {

// Order-2 estimate of record data: each byte from the third on, in the
// contexts of the byte two back and the byte one back.
uint32_t EstimateOrder2(SizeEstimator& e, const uint8_t* data, uint32_t len) {
  e.Reset();
  for (uint32_t m = 2; m < len; ++m) {
    e.CtxA = 512u * data[m - 2];
    e.CtxB = 512u * data[m - 1] + 256;
    e.EstimateByte(data[m]);
  }
  return e.OutBytes;
}

// EstimateOrder2 of the bytes TrialTransposeDelta would make of data (at
// least TrialTransposeMinLength bytes), formed one by one in the same order
// instead of rewriting the buffer.
uint32_t EstimateTransposedOrder2(SizeEstimator& e, const uint8_t* data, uint32_t len, uint32_t stride) {
  e.Reset();
  uint32_t back2 = 0, back1 = 0, m = 0;
  uint8_t prev = 0;
  for (uint32_t j = 0; j < stride && j < len; ++j) {
    for (uint32_t pos = j; pos < len; pos += stride, ++m) {
      const uint32_t v = uint8_t(data[pos] - prev);
      prev = data[pos];
      if (m >= 2) {
        e.CtxA = 512u * back2;
        e.CtxB = 512u * back1 + 256;
        e.EstimateByte(v);
      }
      back2 = back1;
      back1 = v;
    }
  }
  return e.OutBytes;
}

}  // namespace

int TryTransposeDelta(const uint8_t* data, uint32_t len, uint32_t stride, SizeEstimator& estimator) {
  double before = EstimateOrder2(estimator, data, len) * 0.98;
  // Pieces under the trial's minimum length stay as they are.
  uint32_t after = len < TrialTransposeMinLength ? EstimateOrder2(estimator, data, len)
                                                 : EstimateTransposedOrder2(estimator, data, len, stride);
  return before > after ? 1 : 0;
}

namespace {

// Planes are visited 2, 1, 0, each column top to bottom, so that a byte's
// contexts are the byte above it and a neighbour in the same row. The row
// index runs up to and including len / row so that a partial last row is
// estimated too. Widths are taken in 64 bits so that no width, however
// large, can wrap the position arithmetic.
//
// With WithDelta the same walk also estimates the image after the per-pixel
// delta (each byte minus the byte bytesPerPixel earlier, the first
// bytesPerPixel bytes as they are) in d, computing the delta bytes as it
// goes instead of transforming the buffer; without it d is not touched (it
// may be e). Each estimator's
// range is one long chain of dependent steps; two independent chains side
// by side take little more time than one.
template <bool WithDelta>
void EstimateImageWalk(const uint8_t* data, uint32_t len, uint32_t bytesPerPixel, uint32_t imageWidth,
                       SizeEstimator& e, SizeEstimator& d, StopToken stop = StopToken()) {
  e.Reset();
  if (WithDelta) d.Reset();
  const uint64_t width = imageWidth;
  const uint64_t row = width * bytesPerPixel;
  if (row == 0) return;
  const uint64_t rows = len / row;
  // The coders' state in locals: the stores to the cells would otherwise
  // force it through memory.
  uint32_t plainRange = e.Range, plainBytes = e.OutBytes, deltaRange = d.Range, deltaBytes = d.OutBytes;
  auto delta = [&](uint64_t q) -> uint32_t {
    return uint8_t(data[q] - (q >= bytesPerPixel ? data[q - bytesPerPixel] : 0));
  };
  for (int plane = 2; plane >= 0 && !stop.Requested(); --plane) {
    for (uint64_t column = 0; column < width; ++column) {
      const uint64_t c = uint64_t(plane) + 3 * column;
      if (c >= len) break;  // columns only move right
      if (stop.Requested()) [[unlikely]] break;  // and the plane loop ends too
      for (uint64_t k = 0; k <= rows; ++k) {
        const uint64_t pos = c + k * row;
        if (pos >= len) break;
        // The neighbour in the row: the same plane of the previous pixel
        // for plane 2, the next plane of the same pixel otherwise.
        const bool left = plane == 2;
        const bool hasRowNeighbour = left ? pos > 2 : pos + 1 < len;
        const uint64_t rowNeighbour = left ? pos - 3 : pos + 1;
        const bool hasAbove = pos > row;
        const uint32_t plainA = hasRowNeighbour ? 512u * data[rowNeighbour] + 256 : 256;
        const uint32_t plainB = hasAbove ? 512u * data[pos - row] : 0;
        const uint32_t plain = data[pos];
        uint32_t deltaA = 0, deltaB = 0, changed = 0;
        if (WithDelta) {
          deltaA = hasRowNeighbour ? 512u * delta(rowNeighbour) + 256 : 256;
          deltaB = hasAbove ? 512u * delta(pos - row) : 0;
          changed = delta(pos);
        }
        uint32_t plainNode = 1, deltaNode = 1;
#pragma GCC unroll 8
        for (int shift = 7; shift >= 0; --shift) {
          const uint32_t plainBit = (plain >> shift) & 1;
          EstimateBitIn(e.Probs, plainNode, plainA, plainB, plainBit, plainRange, plainBytes);
          plainNode = 2 * plainNode + plainBit;
          if (WithDelta) {
            const uint32_t deltaBit = (changed >> shift) & 1;
            EstimateBitIn(d.Probs, deltaNode, deltaA, deltaB, deltaBit, deltaRange, deltaBytes);
            deltaNode = 2 * deltaNode + deltaBit;
          }
        }
      }
    }
  }
  e.Range = plainRange;
  e.OutBytes = plainBytes;
  if (WithDelta) {
    d.Range = deltaRange;
    d.OutBytes = deltaBytes;
  }
}

}  // namespace

uint32_t EstimateImage(const uint8_t* data, uint32_t len, uint32_t bytesPerPixel, uint32_t width,
                       SizeEstimator& estimator) {
  EstimateImageWalk<false>(data, len, bytesPerPixel, width, estimator, estimator);
  return estimator.OutBytes;
}

int TryImageDelta(const uint8_t* data, int32_t len, int32_t bytesPerPixel, MediaGeometry& media,
                  TrialEstimators& estimators) {
  const uint32_t n = len > 0 ? uint32_t(len) : 0;
  // The delta keeps one history per channel and callers stay within 1..8.
  if (bytesPerPixel < 1 || bytesPerPixel > 8) return 0;
  const uint32_t a = uint32_t(bytesPerPixel);

  EstimateImageWalk<true>(data, n, a, media.Width, estimators.Plain, estimators.Delta, estimators.Stop);
  const uint32_t before = estimators.Plain.OutBytes;
  const uint32_t after = estimators.Delta.OutBytes;

  if (before * 1.05 > after) {
    media.Channels = a;
    media.SampleSize = 1;
    return 1;
  }
  return 0;
}
