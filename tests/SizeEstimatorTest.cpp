// Size estimator and the two trial transforms: the decisions they make and
// that they leave the data and the media values as the callers expect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "blocks/DeltaTransforms.h"
#include "blocks/Scratch.h"
#include "blocks/SizeEstimator.h"

namespace {

using Bytes = std::vector<uint8_t>;

TrialEstimators& Estimators() {
  static auto estimators = std::make_unique<TrialEstimators>();
  return *estimators;
}

ScratchBuffer& Scratch() {
  static ScratchBuffer scratch;
  return scratch;
}

// The media description the image trial cases run with.
MediaGeometry Media;

Bytes Random(size_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(len);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Order-2 estimate of data, as the record trial makes it.
uint32_t EstimateOrder2(const Bytes& data) {
  SizeEstimator& e = Estimators().Plain;
  e.Reset();
  for (size_t m = 2; m < data.size(); ++m) {
    e.CtxA = 512u * data[m - 2];
    e.CtxB = 512u * data[m - 1] + 256;
    e.EstimateByte(data[m]);
  }
  return e.OutBytes;
}

TEST(SizeEstimator, CountsWhatACoderWouldWrite) {
  // Random bytes cannot be predicted: the estimate is close to their size.
  // A constant run costs almost nothing once the cells have adapted.
  Bytes noise = Random(65536, 1);
  uint32_t random = EstimateOrder2(noise);
  EXPECT_GT(random, 65536u * 99 / 100);
  EXPECT_LT(random, 65536u * 103 / 100);
  // The cells stop at 1008 of 1024, so a byte costs at least 8 * -log2(2016 /
  // 2048) = 0.18 bits however often it repeats.
  EXPECT_LT(EstimateOrder2(Bytes(65536, 0x5A)), 65536u / 32);
}

TEST(SizeEstimator, CellsStayInsideTheirRange) {
  // Long runs of one bit value drive the cells to their ends, 1008 and 15,
  // and never past them.
  for (uint8_t value : {0x00, 0xFF}) {
    Estimators().Plain.Reset();
    for (int i = 0; i < 5000; ++i) {
      Estimators().Plain.CtxA = 0;
      Estimators().Plain.CtxB = 256;
      Estimators().Plain.EstimateByte(value);
    }
    uint16_t lo = 1024, hi = 0;
    for (uint32_t node = 1; node < 256; node++) {
      for (uint32_t half : {0u, 256u}) {
        uint16_t p = Estimators().Plain.Probs[half + node];
        if (p == 512) continue;  // nodes off the path of this byte
        lo = std::min(lo, p);
        hi = std::max(hi, p);
      }
    }
    if (value == 0xFF) EXPECT_EQ(hi, 1008);
    else EXPECT_EQ(lo, 15);
    EXPECT_GE(lo, 15);
    EXPECT_LE(hi, 1008);
  }
}

// ------------------------------------------------------------ record trial

TEST(TryTransposeDelta, Decisions) {
  struct Case {
    const char* name;
    Bytes data;
    uint32_t stride;
    int expected;
  };
  Bytes rising(4096), rising127(127), records(8192);
  for (size_t i = 0; i < rising.size(); ++i) rising[i] = uint8_t(i);
  for (size_t i = 0; i < rising127.size(); ++i) rising127[i] = uint8_t(i);
  // 4-byte little-endian counters rising by 3: the stride-4 columns are
  // constant or slowly rising, which the delta turns into runs.
  for (size_t i = 0; i < records.size(); i += 4) {
    uint32_t v = 70000 + 3 * uint32_t(i / 4);
    for (int k = 0; k < 4; ++k) records[i + k] = uint8_t(v >> (8 * k));
  }
  const std::vector<Case> cases = {
      {"rising bytes, stride 1", rising, 1, 1},
      {"under 128 bytes is never transformed", rising127, 1, 0},
      {"empty", Bytes(), 1, 0},
      {"two bytes", Bytes{1, 2}, 1, 0},
      {"zeros", Bytes(4096, 0), 1, 0},
      {"noise", Random(4096, 2), 3, 0},
      {"counters, stride 4", records, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.data;
    EXPECT_EQ(TryTransposeDelta(data.data(), uint32_t(data.size()), c.stride, Estimators().Plain), c.expected);
    EXPECT_EQ(data, c.data);
  }
}

TEST(TryTransposeDelta, RequiresTwoPercentGain) {
  // The answer is exactly "after < 0.98 * before" on the two estimates.
  int answers[2] = {};
  for (uint32_t stride : {1u, 2u, 3u, 4u, 8u}) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
      // Partly structured data, so that the two estimates come close.
      Bytes data = Random(2048, seed);
      for (size_t i = 0; i < data.size(); ++i)
        if (i % stride == 0) data[i] = uint8_t(i * seed / 7);
      Bytes transformed = data;
      TrialTransposeDelta(transformed.data(), uint32_t(transformed.size()), stride, Scratch());
      bool expected = EstimateOrder2(transformed) < EstimateOrder2(data) * 0.98;
      EXPECT_EQ(TryTransposeDelta(data.data(), uint32_t(data.size()), stride, Estimators().Plain), expected ? 1 : 0);
      answers[expected]++;
    }
  }
  EXPECT_GT(answers[0], 0);
  EXPECT_GT(answers[1], 0);
}

// ------------------------------------------------------------- image trial

class TryImageDeltaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Media.Width = 0;
    Media.Channels = 7;  // values from an earlier block, to be kept on 0
    Media.SampleSize = 2;
  }
};

Bytes Gradient(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
  Bytes b(size_t(width) * height * bytesPerPixel);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < bytesPerPixel; ++c)
        b[(size_t(y) * width + x) * bytesPerPixel + c] = uint8_t(x * (c + 1) + y * 2);
  return b;
}

// Estimate of the image after the per-pixel delta.
uint32_t EstimateDelta(Bytes data, uint32_t bytesPerPixel) {
  DeltaEncode(data.data(), uint32_t(data.size()), 1, bytesPerPixel);
  return EstimateImage(data.data(), uint32_t(data.size()), bytesPerPixel, Media.Width, Estimators().Plain);
}

TEST_F(TryImageDeltaTest, WidthZeroEstimatesNothing) {
  Bytes image = Gradient(50, 20, 3);
  Bytes before = image;
  EXPECT_EQ(EstimateImage(image.data(), uint32_t(image.size()), 3, Media.Width, Estimators().Plain), 0u);
  EXPECT_EQ(TryImageDelta(image.data(), int32_t(image.size()), 3, Media, Estimators()), 0);
  EXPECT_EQ(Media.Channels, 7u);
  EXPECT_EQ(Media.SampleSize, 2u);
  EXPECT_EQ(image, before);
}

TEST_F(TryImageDeltaTest, DecisionFollowsTheFivePercentRule) {
  struct Case {
    const char* name;
    Bytes image;
    uint32_t width, bytesPerPixel;
  };
  Bytes stripes(300 * 40 * 3);  // vertical stripes: the left pixel predicts badly
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i / 3) % 2 ? 200 : 10;
  Bytes binary = Random(100 * 30 * 3, 8);  // 0 or 255: the difference has more values
  for (auto& x : binary) x = x & 1 ? 255 : 0;
  Bytes partial = Gradient(97, 13, 3);
  partial.resize(partial.size() - 50);  // last row cut short
  const std::vector<Case> cases = {
      {"rgb gradient", Gradient(120, 40, 3), 120, 3},
      {"grey gradient", Gradient(200, 30, 1), 200, 1},
      {"rgb noise", Random(90 * 30 * 3, 4), 90, 3},
      {"grey noise", Random(256 * 20, 5), 256, 1},
      {"stripes", stripes, 300, 3},
      {"binary noise", binary, 100, 3},
      {"partial last row", partial, 97, 3},
      {"width 1", Gradient(1, 500, 3), 1, 3},
      {"shorter than a row", Gradient(40, 1, 3), 1000, 3},
  };
  int accepted = 0, rejected = 0, acceptedLarger = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Media.Width = c.width;
    Bytes image = c.image;
    uint32_t before = EstimateImage(image.data(), uint32_t(image.size()), c.bytesPerPixel, Media.Width, Estimators().Plain);
    uint32_t after = EstimateDelta(image, c.bytesPerPixel);
    Media.Channels = 7;
    Media.SampleSize = 2;
    int expected = before * 1.05 > after ? 1 : 0;
    EXPECT_EQ(TryImageDelta(image.data(), int32_t(image.size()), int32_t(c.bytesPerPixel), Media, Estimators()),
              expected)
        << before << " -> " << after;
    EXPECT_EQ(image, c.image);
    EXPECT_EQ(Media.Channels, expected ? c.bytesPerPixel : 7u);
    EXPECT_EQ(Media.SampleSize, expected ? 1u : 2u);
    (expected ? accepted : rejected)++;
    acceptedLarger += expected && after > before;
  }
  // The table covers both answers and a delta taken although it costs more.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
  EXPECT_GT(acceptedLarger, 0);
}

TEST_F(TryImageDeltaTest, PartialLastRowIsEstimated) {
  // A flat image with a last, partial row of noise: the noise must raise the
  // estimate, so the partial row takes part in the decision.
  Media.Width = 64;
  const size_t row = 64 * 3, full = row * 10;
  Bytes flat(full + row / 2, 128), noisy = flat;
  Bytes noise = Random(row / 2, 6);
  std::copy(noise.begin(), noise.end(), noisy.begin() + full);
  uint32_t flatCost = EstimateImage(flat.data(), uint32_t(flat.size()), 3, Media.Width, Estimators().Plain);
  uint32_t noisyCost = EstimateImage(noisy.data(), uint32_t(noisy.size()), 3, Media.Width, Estimators().Plain);
  EXPECT_GT(noisyCost, flatCost + row / 4);
}

TEST_F(TryImageDeltaTest, HugeWidthsStayInsideTheImage) {
  // Widths far beyond the data (and beyond what a block can carry) must
  // neither read outside the buffer nor take long.
  Bytes image = Gradient(30, 30, 3);
  for (uint32_t width : {0xFFFFFFu, 0x55555556u, 0xFFFFFFFFu}) {
    Media.Width = width;
    Bytes copy = image;
    TryImageDelta(copy.data(), int32_t(copy.size()), 3, Media, Estimators());
    TryImageDelta(copy.data(), int32_t(copy.size()), 1, Media, Estimators());
    EXPECT_EQ(copy, image);
  }
}

}  // namespace
