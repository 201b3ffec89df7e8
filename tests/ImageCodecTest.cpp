// Image codecs: the coding order and contexts of the three layouts, round
// trips over many widths and lengths through one adapting session, the delta
// flag, corrupt headers and output bounds.
#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/MediaContexts.h"
#include "blocks/SizeEstimator.h"
#include "engine/Errors.h"
#include "support/CodecSession.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Visit = std::pair<uint32_t, uint32_t>;  // position, context byte

template <ImageLayout L>
std::vector<Visit> Walk(const Bytes& buf, uint32_t width) {
  std::vector<Visit> out;
  WalkImage<L>(buf.data(), uint32_t(buf.size()), width, [&](uint32_t pos, uint32_t ctx) {
    out.push_back({pos, ctx});
    return uint32_t(buf[pos]);
  });
  return out;
}

// The coding order and context table written out literally: planes, then
// columns, then rows 0 .. len / R, skipping positions past the end.
std::vector<Visit> ReferenceWalk(ImageLayout layout, const Bytes& buf, uint32_t width) {
  const int64_t len = int64_t(buf.size());
  const int64_t px = layout == ImageLayout::Grey ? 1 : 3;
  const int64_t row = px * width;
  const int64_t rows = len / row + 1;
  auto at = [&](int64_t pos) { return pos < len ? uint32_t(buf[size_t(pos)]) : 0u; };
  std::vector<Visit> out;
  for (int64_t n = px - 1; n >= 0; --n)
    for (int64_t i = 0; i < width; ++i)
      for (int64_t j = 0; j < rows; ++j) {
        const int64_t pos = n + px * i + j * row;
        if (pos >= len) continue;
        uint32_t ctx;
        if (n == px - 1)  // plane 2 and grey
          ctx = j >= 1 ? at(pos - row) : i >= 1 ? at(pos - px) : 0;
        else if (layout == ImageLayout::Rgb)
          ctx = j >= 1 ? at(pos - row) : at(pos + 1);
        else
          ctx = at(pos + 1);
        out.push_back({uint32_t(pos), ctx});
      }
  return out;
}

Bytes Noise(size_t len, uint32_t seed) { return CodecSession::RandomBytes(len, seed); }

// Smooth shading with mild noise, the kind of data the delta helps.
Bytes Photo(uint32_t width, uint32_t px, size_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(len);
  for (size_t pos = 0; pos < len; ++pos) {
    const size_t pixel = pos / px, x = pixel % width, y = pixel / width;
    const double v = 120 + 60 * std::sin(x * 0.05 + double(pos % px)) + 50 * std::cos(y * 0.07);
    b[pos] = uint8_t(int(v) + int(rng() % 5));
  }
  return b;
}

// Independent bytes of three levels: the differences take five values
// instead of three, so the delta only makes the image dearer.
Bytes ThreeLevels(size_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(len);
  for (auto& x : b) x = uint8_t(85 * (rng() % 3));
  return b;
}

TEST(ImageWalkTest, MatchesTheContextTableForEveryLayoutAndGeometry) {
  for (uint32_t width : {1u, 2u, 3u, 4u, 7u, 64u, 255u, 300u}) {
    for (ImageLayout layout : {ImageLayout::Rgb, ImageLayout::Bgr, ImageLayout::Grey}) {
      const uint32_t row = width * (layout == ImageLayout::Grey ? 1 : 3);
      for (uint32_t len : {1u, 2u, 3u, 4u, 5u, row - 1, row, row + 1, 3 * row + 2, 7 * row + 4}) {
        if (len == 0) continue;
        SCOPED_TRACE(testing::Message() << "layout " << int(layout) << " width " << width << " len " << len);
        const Bytes buf = Noise(len, len * 31 + width);
        std::vector<Visit> got;
        switch (layout) {
          case ImageLayout::Rgb: got = Walk<ImageLayout::Rgb>(buf, width); break;
          case ImageLayout::Bgr: got = Walk<ImageLayout::Bgr>(buf, width); break;
          case ImageLayout::Grey: got = Walk<ImageLayout::Grey>(buf, width); break;
        }
        ASSERT_EQ(got, ReferenceWalk(layout, buf, width));
        // Each byte exactly once, so the decoder fills the whole output.
        std::vector<uint32_t> positions;
        for (const Visit& v : got) positions.push_back(v.first);
        std::sort(positions.begin(), positions.end());
        for (uint32_t i = 0; i < len; ++i) ASSERT_EQ(positions[i], i);
        ASSERT_EQ(positions.size(), len);
      }
    }
  }
}

TEST(ImageWalkTest, OnePixelWideRgbAndBgrDifferOnlyInPlanesOneAndZeroBelowTheFirstRow) {
  // Two whole pixels and a partial third (planes 0 and 1 only).
  const Bytes b = {10, 11, 12, 20, 21, 22, 30, 31};
  const std::vector<Visit> rgb = {
      {2, 0},  {5, 12},             // plane 2: the byte three before, 0 at the top
      {1, 12}, {4, 11}, {7, 21},    // plane 1: next plane in row 0, then above
      {0, 11}, {3, 10}, {6, 20},    // plane 0: the same
  };
  const std::vector<Visit> bgr = {
      {2, 0},  {5, 12},             // plane 2 as RGB
      {1, 12}, {4, 22}, {7, 0},     // plane 1: always the next plane; none past the end
      {0, 11}, {3, 21}, {6, 31},    // plane 0: the next plane
  };
  EXPECT_EQ(Walk<ImageLayout::Rgb>(b, 1), rgb);
  EXPECT_EQ(Walk<ImageLayout::Bgr>(b, 1), bgr);
  // A grey row takes the byte to its left, the rows below the byte above.
  const std::vector<Visit> grey = {{0, 0}, {2, 10}, {4, 12}, {6, 21}, {1, 10}, {3, 11}, {5, 20}, {7, 22}};
  EXPECT_EQ(Walk<ImageLayout::Grey>(b, 2), grey);
}

struct ImageCase {
  ImageLayout Layout;
  uint32_t Width;
  Bytes Data;
};

uint32_t PixelBytes(ImageLayout l) { return l == ImageLayout::Grey ? 1 : 3; }

// The encoders with the media description and the trial's estimators the
// block writer hands them.
struct ImageEncoder {
  MediaGeometry Media;
  std::unique_ptr<TrialEstimators> Estimators = std::make_unique<TrialEstimators>();

  void Encode(Models& m, ImageLayout l, uint8_t* d, uint32_t n) {
    switch (l) {
      case ImageLayout::Rgb: m.EncodeImageRgb(d, n, Media, *Estimators); break;
      case ImageLayout::Bgr: m.EncodeImageBgr(d, n, Media, *Estimators); break;
      case ImageLayout::Grey: m.EncodeImageGrey(d, n, Media, *Estimators); break;
    }
  }
};

int DecodeImage(Models& m, ImageLayout l, uint8_t* out, uint32_t* n) {
  switch (l) {
    case ImageLayout::Rgb: return m.DecodeImageRgb(out, n);
    case ImageLayout::Bgr: return m.DecodeImageBgr(out, n);
    case ImageLayout::Grey: return m.DecodeImageGrey(out, n);
  }
  return 0;
}

// Encodes every case in one session and decodes them in another; returns
// whether each block was coded with the delta.
std::vector<bool> RoundTrip(const std::vector<ImageCase>& cases) {
  CodecSession s;
  ImageEncoder encoder;
  std::vector<bool> encoderDelta;
  for (const ImageCase& c : cases) {
    Bytes work = c.Data;
    encoder.Media.Width = c.Width;
    encoder.Media.SampleSize = 4;  // the trial leaves these alone when it rejects the delta
    encoder.Media.Channels = 7;
    encoder.Encode(*s.Model, c.Layout, work.data(), uint32_t(work.size()));
    const bool delta = encoder.Media.Channels != 7;
    if (delta) {
      EXPECT_EQ(encoder.Media.SampleSize, 1u);
      EXPECT_EQ(encoder.Media.Channels, PixelBytes(c.Layout));
    } else {
      EXPECT_EQ(encoder.Media.SampleSize, 4u);
    }
    encoderDelta.push_back(delta);
  }
  s.Decode();
  Bytes out(MaxMediaBlockLength);
  for (size_t k = 0; k < cases.size(); ++k) {
    const ImageCase& c = cases[k];
    SCOPED_TRACE(testing::Message() << "case " << k << " layout " << int(c.Layout) << " width " << c.Width
                                    << " len " << c.Data.size());
    uint32_t len = 0;
    EXPECT_EQ(DecodeImage(*s.Model, c.Layout, out.data(), &len), 0);
    EXPECT_EQ(len, c.Data.size());
    EXPECT_TRUE(std::equal(c.Data.begin(), c.Data.end(), out.begin()));
  }
  return encoderDelta;
}

TEST(ImageCodecTest, RoundTripsEveryWidthAndPartialRowThroughOneSession) {
  std::vector<ImageCase> cases;
  uint32_t seed = 1;
  for (ImageLayout layout : {ImageLayout::Rgb, ImageLayout::Bgr, ImageLayout::Grey}) {
    const uint32_t px = PixelBytes(layout);
    for (uint32_t width : {1u, 2u, 3u, 5u, 31u, 100u, 257u, 300u}) {
      const uint32_t row = px * width;
      // Shorter than a row, one byte short of and past a row, several rows
      // with a ragged end (not a multiple of 3 either).
      for (uint32_t len : {1u, 2u, row - 1, row + 1, 5 * row + 2, 40 * row + 1}) {
        if (len == 0) continue;
        cases.push_back({layout, width, Photo(width, px, len, seed++)});
        cases.push_back({layout, width, Noise(len, seed++)});
      }
    }
  }
  RoundTrip(cases);
}

TEST(ImageCodecTest, DeltaFlagFollowsTheTrial) {
  const uint32_t width = 256, len = 3 * width * 100 + 2;
  const std::vector<bool> delta = RoundTrip({
      {ImageLayout::Bgr, width, Photo(width, 3, len, 7)},
      {ImageLayout::Bgr, width, ThreeLevels(len, 8)},
      {ImageLayout::Rgb, width, ThreeLevels(len, 9)},
      {ImageLayout::Grey, 3 * width, Photo(3 * width, 1, len, 10)},
      {ImageLayout::Grey, 3 * width, ThreeLevels(len, 11)},
  });
  EXPECT_EQ(delta, (std::vector<bool>{true, false, false, true, false}));
}

TEST(ImageCodecTest, CellsAdaptAcrossBlocksAndStartAfreshEachSession) {
  const Bytes image = Photo(200, 3, 3 * 200 * 40, 3);
  auto cost = [&](CodecSession& s) {
    Bytes work = image;
    ImageEncoder encoder;
    encoder.Media.Width = 200;
    const uint64_t before = s.Packed();
    encoder.Encode(*s.Model, ImageLayout::Bgr, work.data(), uint32_t(work.size()));
    return s.Packed() - before;
  };
  CodecSession first;
  const uint64_t firstCost = cost(first);
  const uint64_t secondCost = cost(first);
  EXPECT_LT(secondCost, firstCost);
  // A fresh session codes the block alike, to the byte.
  CodecSession next;
  EXPECT_EQ(cost(next), firstCost);
  CodecSession again;
  cost(again);
  next.Coder.Flush();
  again.Coder.Flush();
  EXPECT_EQ(next.Io.Stream(true), again.Io.Stream(true));
  EXPECT_EQ(next.Io.Stream(false), again.Io.Stream(false));
}

// Writes an image block header with the given field values.
void PutHeader(RangeCoder& rc, uint32_t len, uint32_t width, uint32_t flag, uint32_t sampleSize, uint32_t channels) {
  rc.PutBits(len >> 16, 7);
  rc.PutBits(len & 0xFFFF, 16);
  rc.PutBits(width >> 16, 8);
  rc.PutBits(width & 0xFFFF, 16);
  rc.PutBits(flag, 1);
  if (flag) {
    rc.PutBits(sampleSize, 8);
    rc.PutBits(channels, 8);
  }
}

TEST(ImageCodecTest, CorruptHeadersAreRejectedBeforeAnyByteIsWritten) {
  struct Case {
    uint32_t Width, Flag, SampleSize, Channels;
    int Result;
  } cases[] = {
      {0, 0, 0, 0, ErrBadData},    // width 0 would leave the output unwritten
      {0, 1, 1, 3, ErrBadData},
      {5, 1, 0, 3, ErrBadData},    // sample size outside 1..4
      {5, 1, 5, 3, ErrBadData},
      {5, 1, 1, 0, ErrBadData},    // channel count outside 1..8
      {5, 1, 1, 9, ErrBadData},
      {5, 1, 255, 255, ErrBadData},
      {5, 1, 4, 8, 0},             // the widest geometry still decodes
      {0xFFFFFF, 0, 0, 0, 0},
  };
  for (ImageLayout layout : {ImageLayout::Rgb, ImageLayout::Bgr, ImageLayout::Grey}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "layout " << int(layout) << " width " << c.Width << " flag " << c.Flag
                                      << " S " << c.SampleSize << " N " << c.Channels);
      CodecSession s;
      PutHeader(s.Coder, 40, c.Width, c.Flag, c.SampleSize, c.Channels);
      s.Decode();
      Bytes out(64, 0xAA);
      uint32_t len = 123;
      EXPECT_EQ(DecodeImage(*s.Model, layout, out.data(), &len), c.Result);
      if (c.Result < 0) {
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(out, Bytes(64, 0xAA));
      } else {
        EXPECT_EQ(len, 40u);
        EXPECT_TRUE(std::all_of(out.begin() + 40, out.end(), [](uint8_t b) { return b == 0xAA; }));
      }
    }
  }
}

TEST(ImageCodecTest, LongestBlockOfGarbageStaysInsideAnExactOutputBuffer) {
  for (uint32_t width : {1u, 1000u, 0xFFFFFFu}) {
    CodecSession s;
    PutHeader(s.Coder, MaxMediaBlockLength, width, 1, 3, 8);
    s.DecodeNoise(width);
    // Exactly the promised size on the heap, so a write past it is caught.
    std::unique_ptr<uint8_t[]> out(new uint8_t[MaxMediaBlockLength]);
    uint32_t len = 0;
    EXPECT_EQ(s.Model->DecodeImageBgr(out.get(), &len), 0);
    EXPECT_EQ(len, MaxMediaBlockLength);
  }
}

}  // namespace
