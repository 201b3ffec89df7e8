// Audio codec: lane order and prediction contexts, the exact coded streams of
// a 16-bit stereo block, round trips for every geometry with partial frames,
// corrupt headers and output bounds.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "blocks/DeltaTransforms.h"
#include "blocks/MediaContexts.h"
#include "blocks/MediaGeometry.h"
#include "engine/Errors.h"
#include "support/CodecSession.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Visit = std::pair<uint32_t, uint32_t>;  // position, context row

// The media description the block writer hands the audio encoder.
MediaGeometry Audio(uint32_t sampleSize, uint32_t channels) {
  MediaGeometry g;
  g.SampleSize = sampleSize;
  g.Channels = channels;
  return g;
}

// Also checks what each step is told about the bytes around it: laneStart
// exactly for the lane's first byte, and nextRow of the byte at pos equal to
// the row the walk then gives the lane's next byte (a decoder fetches that
// row's cells before it has the byte).
std::vector<Visit> Walk(const Bytes& buf, uint32_t sampleSize, uint32_t channels) {
  const uint32_t frame = sampleSize * channels;
  std::vector<Visit> out;
  std::vector<int32_t> foreseen(buf.size() + frame, -1);
  WalkAudio(uint32_t(buf.size()), sampleSize, channels, [&](uint32_t pos, uint32_t row, bool laneStart, auto nextRow) {
    EXPECT_EQ(laneStart, pos < frame) << pos;
    if (!laneStart) {
      EXPECT_EQ(int32_t(row), foreseen[pos]) << pos;
    }
    foreseen[pos + frame] = int32_t(nextRow(buf[pos]));
    out.push_back({pos, row});
    return uint32_t(buf[pos]);
  });
  return out;
}

// The order and context rule written out literally.
std::vector<Visit> ReferenceWalk(const Bytes& buf, int32_t s, int32_t n) {
  const int32_t len = int32_t(buf.size()), f = s * n;
  std::vector<Visit> out;
  for (int32_t c = s - 1; c >= 0; --c)
    for (int32_t k = n - 1; k >= 0; --k)
      for (int32_t d = c + k * s; d < len; d += f) {
        const int32_t x1 = d > f ? buf[d - f] : 0;
        const int32_t x2 = d > 2 * f ? buf[d - 2 * f] : 0;
        out.push_back({uint32_t(d), uint32_t(((2 * x1 - x2) * 64) & 0xFF00) >> 8});
      }
  return out;
}

Bytes Noise(size_t len, uint32_t seed) { return CodecSession::RandomBytes(len, seed); }

// Interleaved little-endian samples of a few sines per channel plus noise.
Bytes Pcm(uint32_t sampleSize, uint32_t channels, size_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  const double scale = sampleSize == 1 ? 100 : sampleSize == 2 ? 20000 : 1.5e9;
  Bytes b(len);
  for (size_t pos = 0; pos < len; pos += sampleSize) {
    const size_t frame = pos / (sampleSize * channels), ch = (pos / sampleSize) % channels;
    const double t = double(frame);
    const double v = scale * (0.5 * std::sin(t * 0.031 + ch) + 0.3 * std::sin(t * 0.17) + 0.01 * (rng() % 100) / 100.0);
    const uint32_t u = uint32_t(int64_t(v));
    for (uint32_t k = 0; k < sampleSize && pos + k < len; ++k) b[pos + k] = uint8_t(u >> (8 * k));
  }
  return b;
}

TEST(AudioWalkTest, MatchesTheLaneOrderAndPredictionForEveryGeometry) {
  for (uint32_t s : {1u, 2u, 3u, 4u})
    for (uint32_t n = 1; n <= 8; ++n) {
      const uint32_t f = s * n;
      for (uint32_t len : {1u, f - 1, f, f + 1, 2 * f, 2 * f + 1, 3 * f - 1, 50 * f + f / 2}) {
        if (len == 0) continue;
        SCOPED_TRACE(testing::Message() << "S " << s << " N " << n << " len " << len);
        const Bytes buf = Noise(len, len + 7 * f);
        const std::vector<Visit> got = Walk(buf, s, n);
        ASSERT_EQ(got, ReferenceWalk(buf, int32_t(s), int32_t(n)));
        std::vector<uint32_t> positions;
        for (const Visit& v : got) positions.push_back(v.first);
        std::sort(positions.begin(), positions.end());
        ASSERT_EQ(positions.size(), len);
        for (uint32_t i = 0; i < len; ++i) ASSERT_EQ(positions[i], i);
      }
    }
}

TEST(AudioWalkTest, StatedOrdersAndContexts) {
  EXPECT_EQ(AudioContextRow(255, 0), 127u);
  EXPECT_EQ(AudioContextRow(0, 255), 192u);
  EXPECT_EQ(AudioContextRow(0, 0), 0u);

  // 16-bit stereo: high bytes of the right channel, of the left, then the
  // low bytes likewise. Offset 4 has a frame before it but still takes
  // x1 = 0, offset 8 x2 = 0; offsets 5 and 9 use offset 1.
  Bytes b(12, 0);
  b[0] = 255;  // would give row 127 at offset 4 and 192 at offset 8
  b[1] = 255;
  const std::vector<Visit> stereo = Walk(b, 2, 2);
  std::vector<uint32_t> order;
  for (const Visit& v : stereo) order.push_back(v.first);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 7, 11, 1, 5, 9, 2, 6, 10, 0, 4, 8}));
  auto rowAt = [&](uint32_t pos) {
    return std::find_if(stereo.begin(), stereo.end(), [&](const Visit& v) { return v.first == pos; })->second;
  };
  EXPECT_EQ(rowAt(4), 0u);
  EXPECT_EQ(rowAt(8), 0u);
  EXPECT_EQ(rowAt(5), 127u);  // x1 = b[1]
  EXPECT_EQ(rowAt(9), 192u);  // x1 = b[5] = 0, x2 = b[1]

  // 8-bit mono: in order; byte 1 takes x1 = 0, byte 2 x1 = byte 1 and x2 = 0.
  const Bytes mono = {255, 255, 255, 255};
  EXPECT_EQ(Walk(mono, 1, 1), (std::vector<Visit>{{0, 0}, {1, 0}, {2, 127}, {3, 63}}));
}

// Codes a block the way the format describes it, step by step, without the
// codec: header, sample delta, channel decorrelation, then the bytes of the
// given order in the given context rows.
void ReferenceEncode(CodecSession& s, Bytes data, uint32_t sampleSize, uint32_t channels,
                     const std::vector<uint32_t>& order) {
  const uint32_t len = uint32_t(data.size()), f = sampleSize * channels;
  s.Coder.PutBits(len >> 16, 7);
  s.Coder.PutBits(len & 0xFFFF, 16);
  s.Coder.PutBits(sampleSize, 8);
  s.Coder.PutBits(channels, 8);
  DeltaEncode(data.data(), len, sampleSize, channels);
  if (sampleSize == 2) DecorrelateChannels(data.data(), int32_t(len >> 1), int32_t(channels));
  s.Model->AudioProbsUsed = true;  // written here, not by the codec
  for (uint32_t d : order) {
    const int32_t x1 = d > f ? data[d - f] : 0, x2 = d > 2 * f ? data[d - 2 * f] : 0;
    const uint32_t row = uint32_t((2 * x1 - x2) >> 2) & 0xFF;
    uint32_t node = 1;
    for (int b = 7; b >= 0; --b) {
      const uint32_t bit = (data[d] >> b) & 1;
      s.Coder.EncodeBit(&s.Model->AudioProbs[256 * row + node], bit);
      node = 2 * node + bit;
    }
  }
  s.Coder.Flush();
}

TEST(AudioCodecTest, SixteenBitStereoBlockCodesExactlyAsDescribed) {
  // Three frames and a partial fourth (one sample and a half).
  const Bytes data = {0x10, 0x02, 0xF0, 0xFF, 0x30, 0x05, 0xE0, 0xF8, 0x55, 0x07, 0x01, 0xF0, 0x77, 0x08, 0x99};
  const std::vector<uint32_t> order = {3, 7, 11, 1, 5, 9, 13, 2, 6, 10, 14, 0, 4, 8, 12};
  CodecSession expected;
  ReferenceEncode(expected, data, 2, 2, order);

  CodecSession actual;
  Bytes work = data;
  actual.Model->EncodeAudio(work.data(), uint32_t(work.size()), Audio(2, 2));
  actual.Coder.Flush();
  EXPECT_EQ(actual.Io.Stream(true), expected.Io.Stream(true));
  EXPECT_EQ(actual.Io.Stream(false), expected.Io.Stream(false));
}

struct AudioCase {
  uint32_t SampleSize, Channels;
  Bytes Data;
};

TEST(AudioCodecTest, RoundTripsEveryGeometryWithPartialFramesThroughOneSession) {
  std::vector<AudioCase> cases;
  uint32_t seed = 1;
  for (uint32_t s : {1u, 2u, 4u})
    for (uint32_t n = 1; n <= 8; ++n) {
      const uint32_t f = s * n;
      // Shorter than a frame, ragged ends within a frame and within a
      // sample, and a longer stretch.
      for (uint32_t len : {1u, f - 1, f + 1, 2 * f + 1, 3 * f - 1, 700 * f + f / 2 + 1}) {
        if (len == 0) continue;
        cases.push_back({s, n, Pcm(s, n, len, seed++)});
        cases.push_back({s, n, Noise(len, seed++)});
      }
    }
  CodecSession session;
  for (const AudioCase& c : cases) {
    Bytes work = c.Data;
    session.Model->EncodeAudio(work.data(), uint32_t(work.size()), Audio(c.SampleSize, c.Channels));
  }
  session.Decode();
  Bytes out(MaxMediaBlockLength);
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "S " << c.SampleSize << " N " << c.Channels << " len " << c.Data.size());
    uint32_t len = 0;
    ASSERT_EQ(session.Model->DecodeAudio(out.data(), &len), 0);
    ASSERT_EQ(len, c.Data.size());
    ASSERT_TRUE(std::equal(c.Data.begin(), c.Data.end(), out.begin()));
  }
}

TEST(AudioCodecTest, CellsAdaptAcrossBlocksAndStartAfreshEachSession) {
  const Bytes pcm = Pcm(2, 2, 60000, 5);
  auto cost = [&](CodecSession& s) {
    Bytes work = pcm;
    const uint64_t before = s.Packed();
    s.Model->EncodeAudio(work.data(), uint32_t(work.size()), Audio(2, 2));
    return s.Packed() - before;
  };
  CodecSession first;
  const uint64_t firstCost = cost(first);
  EXPECT_LT(cost(first), firstCost);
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

void PutHeader(RangeCoder& rc, uint32_t len, uint32_t sampleSize, uint32_t channels) {
  rc.PutBits(len >> 16, 7);
  rc.PutBits(len & 0xFFFF, 16);
  rc.PutBits(sampleSize, 8);
  rc.PutBits(channels, 8);
}

TEST(AudioCodecTest, CorruptHeadersAreRejectedBeforeAnyByteIsWritten) {
  struct Case {
    uint32_t SampleSize, Channels;
    int Result;
  } cases[] = {
      {0, 2, ErrBadData}, {5, 2, ErrBadData}, {2, 0, ErrBadData}, {2, 9, ErrBadData}, {255, 255, ErrBadData},
      {3, 8, 0},  // 24-bit samples are a valid header (the encoder sends them as 1-byte lanes)
      {4, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "S " << c.SampleSize << " N " << c.Channels);
    CodecSession s;
    PutHeader(s.Coder, 50, c.SampleSize, c.Channels);
    s.Decode();
    Bytes out(64, 0xAA);
    uint32_t len = 99;
    EXPECT_EQ(s.Model->DecodeAudio(out.data(), &len), c.Result);
    if (c.Result < 0) {
      EXPECT_EQ(len, 0u);
      EXPECT_EQ(out, Bytes(64, 0xAA));
    } else {
      EXPECT_EQ(len, 50u);
      EXPECT_TRUE(std::all_of(out.begin() + 50, out.end(), [](uint8_t b) { return b == 0xAA; }));
    }
  }
}

TEST(AudioCodecTest, LongestBlockOfGarbageStaysInsideAnExactOutputBuffer) {
  for (uint32_t s : {2u, 3u}) {
    CodecSession session;
    PutHeader(session.Coder, MaxMediaBlockLength, s, 8);
    session.DecodeNoise(s);
    // Exactly the promised size on the heap, so a write past it is caught.
    std::unique_ptr<uint8_t[]> out(new uint8_t[MaxMediaBlockLength]);
    uint32_t len = 0;
    EXPECT_EQ(session.Model->DecodeAudio(out.get(), &len), 0);
    EXPECT_EQ(len, MaxMediaBlockLength);
  }
}

}  // namespace
