#include "engine/BitPrices.h"

#include <cmath>

// The precision of each step is fixed (single-precision product, double
// logarithm and scale, truncation) because the parser's choices, and so the
// archive bytes, follow from these values. Entry 0 is 1535, 2047 is 127, and
// 4072..4095 are 0 (4095's product is slightly negative and truncates to 0).
uint32_t ComputeBitPrice(uint32_t k) {
  const float step = 1.0f / 4095.0f;                   // 0.00024420026
  const double scale = -184.6649652337873;             // -128 / ln 2
  float x = float(k + 1) * step;
  return uint32_t(int32_t(std::log(double(x)) * scale));
}
