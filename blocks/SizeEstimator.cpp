#include "blocks/SizeEstimator.h"

#include "blocks/DeltaTransforms.h"
#include "blocks/MediaGlobals.h"

SizeEstimator Estimator;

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
uint32_t EstimateOrder2(const uint8_t* data, uint32_t len) {
  SizeEstimator& e = Estimator;
  e.Reset();
  for (uint32_t m = 2; m < len; ++m) {
    e.CtxA = 512u * data[m - 2];
    e.CtxB = 512u * data[m - 1] + 256;
    e.EstimateByte(data[m]);
  }
  return e.OutBytes;
}

}  // namespace

int TryTransposeDelta(uint8_t* data, uint32_t len, uint32_t stride) {
  double before = EstimateOrder2(data, len) * 0.98;
  TrialTransposeDelta(data, len, stride);  // leaves pieces under 128 bytes alone
  uint32_t after = EstimateOrder2(data, len);
  TrialTransposeUndelta(data, len, stride);
  return before > after ? 1 : 0;
}

// Planes are visited 2, 1, 0, each column top to bottom, so that a byte's
// contexts are the byte above it and a neighbour in the same row. The row
// index runs up to and including len / row so that a partial last row is
// estimated too. Widths are taken in 64 bits so that no width, however
// large, can wrap the position arithmetic.
uint32_t EstimateImage(const uint8_t* data, uint32_t len, uint32_t bytesPerPixel) {
  SizeEstimator& e = Estimator;
  e.Reset();
  const uint64_t width = MediaWidth;
  const uint64_t row = width * bytesPerPixel;
  if (row == 0) return e.OutBytes;
  const uint64_t rows = len / row;
  for (int plane = 2; plane >= 0; --plane) {
    for (uint64_t column = 0; column < width; ++column) {
      const uint64_t c = uint64_t(plane) + 3 * column;
      if (c >= len) break;  // columns only move right
      for (uint64_t k = 0; k <= rows; ++k) {
        const uint64_t pos = c + k * row;
        if (pos >= len) break;
        if (plane == 2)
          e.CtxA = pos > 2 ? 512u * data[pos - 3] + 256 : 256;
        else
          e.CtxA = pos + 1 < len ? 512u * data[pos + 1] + 256 : 256;
        e.CtxB = pos > row ? 512u * data[pos - row] : 0;
        e.EstimateByte(data[pos]);
      }
    }
  }
  return e.OutBytes;
}

int TryImageDelta(uint8_t* data, int32_t len, int32_t bytesPerPixel) {
  const uint32_t savedChannels = MediaChannels;
  const uint32_t savedSampleSize = MediaSampleSize;
  const uint32_t n = len > 0 ? uint32_t(len) : 0;
  // The delta keeps one history per channel and callers stay within 1..8.
  if (bytesPerPixel < 1 || bytesPerPixel > 8) return 0;
  const uint32_t a = uint32_t(bytesPerPixel);

  const uint32_t before = EstimateImage(data, n, a);
  MediaSampleSize = 1;
  MediaChannels = a;
  DeltaEncode(data, n);
  const uint32_t after = EstimateImage(data, n, a);
  DeltaDecode(data, n);

  if (before * 1.05 > after) {
    MediaChannels = a;
    MediaSampleSize = 1;
    return 1;
  }
  MediaChannels = savedChannels;
  MediaSampleSize = savedSampleSize;
  return 0;
}
