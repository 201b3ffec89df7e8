// Sample delta, channel decorrelation, stride-transpose delta and the
// scratch buffer they share.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "blocks/DeltaTransforms.h"
#include "blocks/Scratch.h"
#include "support/TransformSamples.h"

namespace {

// The geometry the sample delta cases below run with.
uint32_t SampleSize = 0, Channels = 0;

void SetGeometry(uint32_t sampleSize, uint32_t channels) {
  SampleSize = sampleSize;
  Channels = channels;
}

void Encode(uint8_t* data, uint32_t len) { DeltaEncode(data, len, SampleSize, Channels); }
void Decode(uint8_t* data, uint32_t len) { DeltaDecode(data, len, SampleSize, Channels); }

ScratchBuffer& Scratch() {
  static ScratchBuffer scratch;
  return scratch;
}

// The delta as a walk with one history value per channel, width-limited
// partial last sample: an independent statement of what DeltaEncode does.
Bytes ReferenceDelta(Bytes data, uint32_t s, uint32_t n) {
  uint64_t hist[32] = {};
  uint32_t ch = 0;
  for (size_t pos = 0; pos < data.size(); pos += s) {
    size_t width = std::min<size_t>(s, data.size() - pos);
    uint64_t v = 0;
    for (size_t k = 0; k < width; ++k) v |= uint64_t(data[pos + k]) << (8 * k);
    uint64_t d = v - hist[ch];
    for (size_t k = 0; k < width; ++k) data[pos + k] = uint8_t(d >> (8 * k));
    hist[ch] = v;
    ch = ch + 1 == n ? 0 : ch + 1;
  }
  return data;
}

// Runs f on a copy of data placed between guard bytes and checks that the
// guards survive; returns the transformed bytes.
template <typename F>
Bytes Guarded(const Bytes& data, F f) {
  constexpr size_t Guard = 16;
  Bytes buf(data.size() + 2 * Guard, 0xA5);
  std::copy(data.begin(), data.end(), buf.begin() + Guard);
  f(buf.data() + Guard, uint32_t(data.size()));
  for (size_t k = 0; k < Guard; ++k) {
    EXPECT_EQ(buf[k], 0xA5) << "write before the buffer";
    EXPECT_EQ(buf[buf.size() - 1 - k], 0xA5) << "write after the buffer";
  }
  return Bytes(buf.begin() + Guard, buf.end() - Guard);
}

TEST(DeltaTest, Examples) {
  SetGeometry(2, 2);
  Bytes pcm = {0x10, 0, 0x20, 0, 0x30, 0, 0x50, 0};
  Bytes coded = pcm;
  Encode(coded.data(), 8);
  EXPECT_EQ(coded, (Bytes{0x10, 0, 0x20, 0, 0x20, 0, 0x30, 0}));
  Decode(coded.data(), 8);
  EXPECT_EQ(coded, pcm);

  // One byte per sample, three channels: each byte against the one three
  // places before it, the first three against 0.
  SetGeometry(1, 3);
  Bytes pixels = {10, 20, 30, 15, 20, 25, 5, 0};
  Encode(pixels.data(), 8);
  EXPECT_EQ(pixels, (Bytes{10, 20, 30, 5, 0, 251, 246, 236}));
}

TEST(DeltaTest, PartialLastSampleUsesItsLowBytes) {
  // Two 32-bit samples of one channel and three bytes of a third sample.
  SetGeometry(4, 1);
  Bytes data = {0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00};
  Bytes coded = Guarded(data, Encode);
  // 0x00000001 - 0x80000005 = 0x7FFFFFFC, of which the low three bytes stay.
  EXPECT_EQ(Bytes(coded.begin() + 8, coded.end()), (Bytes{0xFC, 0xFF, 0xFF}));
  EXPECT_EQ(Guarded(coded, Decode), data);
}

// Channel counts past 8 take the decoder's general loop, up to 8 one with
// the count fixed.
TEST(DeltaTest, RoundTripsEveryGeometryAndLength) {
  for (uint32_t s = 1; s <= 4; ++s) {
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 32u}) {
      for (size_t len : {0, 1, 2, 3, 5, 7, 8, 31, 33, 64, 65, 66, 67, 1000, 4099}) {
        SetGeometry(s, n);
        Bytes data = RandomBytes(len, uint32_t(len * 64 + s * 8 + n));
        Bytes coded = Guarded(data, Encode);
        ASSERT_EQ(coded, ReferenceDelta(data, s, n)) << "S=" << s << " N=" << n << " len=" << len;
        ASSERT_EQ(Guarded(coded, Decode), data) << "S=" << s << " N=" << n << " len=" << len;
      }
    }
  }
}

TEST(DeltaTest, UnsupportedGeometryLeavesDataUnchanged) {
  const struct {
    uint32_t S, N;
  } cases[] = {{0, 2}, {5, 2}, {8, 1}, {2, 0}, {1, 33}};
  Bytes data = RandomBytes(100, 7);
  for (auto c : cases) {
    SetGeometry(c.S, c.N);
    EXPECT_EQ(Guarded(data, Encode), data) << c.S << " " << c.N;
    EXPECT_EQ(Guarded(data, Decode), data) << c.S << " " << c.N;
  }
}

Bytes Cells(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(uint32_t(v) >> 8));
  }
  return out;
}

TEST(DecorrelateTest, Examples) {
  const struct {
    int32_t Channels;
    Bytes In, Out;
  } cases[] = {
      {2, Cells({100, 300}), Cells({200, 200})},
      {2, Cells({300, 100}), Cells({-200, 200})},
      // Three channels: the last cell takes half of the new middle cell,
      // floored (-201 >> 1 = -101).
      {3, Cells({400, 201, 0}), Cells({-199, -201, 101})},
      // A trailing partial frame is left as it is.
      {2, Cells({100, 300, 7}), Cells({200, 200, 7})},
  };
  for (const auto& c : cases) {
    int32_t count = int32_t(c.In.size() / 2);
    int32_t channels = c.Channels;
    Bytes coded = c.In;
    DecorrelateChannels(coded.data(), count, channels);
    EXPECT_EQ(coded, c.Out);
    CorrelateChannels(coded.data(), count, channels);
    EXPECT_EQ(coded, c.In);
  }
}

TEST(DecorrelateTest, FewerThanTwoChannelsChangeNothing) {
  Bytes data = RandomBytes(64, 3);
  for (int32_t channels : {-1, 0, 1}) {
    Bytes coded = data;
    DecorrelateChannels(coded.data(), 32, channels);
    EXPECT_EQ(coded, data);
    CorrelateChannels(coded.data(), 32, channels);
    EXPECT_EQ(coded, data);
  }
}

TEST(DecorrelateTest, RoundTripsEveryChannelCount) {
  for (int32_t channels = 2; channels <= 8; ++channels) {
    for (int32_t count : {0, 1, 2, 7, 8, 9, 63, 1000}) {
      Bytes data = RandomBytes(size_t(count) * 2, uint32_t(channels * 1000 + count));
      Bytes coded = Guarded(data, [&](uint8_t* p, uint32_t) { DecorrelateChannels(p, count, channels); });
      Bytes back = Guarded(coded, [&](uint8_t* p, uint32_t) { CorrelateChannels(p, count, channels); });
      ASSERT_EQ(back, data) << channels << " " << count;
    }
  }
}

TEST(TransposeTest, MinimumLength) {
  const struct {
    void (*Forward)(uint8_t*, uint32_t, uint32_t, ScratchBuffer&);
    uint32_t Minimum;
  } cases[] = {{TransposeDelta, 512}, {TrialTransposeDelta, 128}};
  for (const auto& c : cases) {
    Bytes shorter = RandomBytes(c.Minimum - 1, 1);
    Bytes coded = shorter;
    c.Forward(coded.data(), uint32_t(coded.size()), 2, Scratch());
    EXPECT_EQ(coded, shorter);
    Bytes enough = RandomBytes(c.Minimum, 1);
    coded = enough;
    c.Forward(coded.data(), uint32_t(coded.size()), 2, Scratch());
    EXPECT_NE(coded, enough);
  }
}

TEST(TransposeTest, Layout) {
  Bytes data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * i + 3 * i);

  // Stride 1 is a plain byte delta.
  Bytes coded = data;
  TransposeDelta(coded.data(), 512, 1, Scratch());
  for (size_t i = 0; i < 512; ++i)
    ASSERT_EQ(coded[i], uint8_t(data[i] - (i ? data[i - 1] : 0))) << i;

  // Stride 2: the even bytes' differences, then the odd bytes', the first
  // odd byte against the last even one.
  coded = data;
  TransposeDelta(coded.data(), 512, 2, Scratch());
  EXPECT_EQ(coded[0], data[0]);
  for (size_t k = 1; k < 256; ++k) ASSERT_EQ(coded[k], uint8_t(data[2 * k] - data[2 * k - 2])) << k;
  EXPECT_EQ(coded[256], uint8_t(data[1] - data[510]));
  for (size_t k = 1; k < 256; ++k)
    ASSERT_EQ(coded[256 + k], uint8_t(data[2 * k + 1] - data[2 * k - 1])) << k;
}

TEST(TransposeTest, RoundTripsEveryStride) {
  for (uint32_t stride : {1u, 2u, 3u, 4u, 8u, 7u, 600u}) {
    for (size_t len : {127, 128, 129, 511, 512, 513, 515, 8192, 16385}) {
      Bytes data = RecordData(len, stride, uint32_t(len + stride));
      Bytes coded = Guarded(data, [&](uint8_t* p, uint32_t n) { TransposeDelta(p, n, stride, Scratch()); });
      EXPECT_EQ(Guarded(coded, [&](uint8_t* p, uint32_t n) { TransposeUndelta(p, n, stride, Scratch()); }), data)
          << stride << " " << len;
      coded = Guarded(data, [&](uint8_t* p, uint32_t n) { TrialTransposeDelta(p, n, stride, Scratch()); });
      EXPECT_EQ(Guarded(coded, [&](uint8_t* p, uint32_t n) { TrialTransposeUndelta(p, n, stride, Scratch()); }),
                data)
          << stride << " " << len;
    }
  }
}

TEST(ScratchTest, GrowsOnlyWhenAskedForMore) {
  ScratchBuffer scratch;
  uint8_t* first = scratch.Get(100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(scratch.Size, 100u);
  EXPECT_EQ(scratch.Get(50), first);
  EXPECT_EQ(scratch.Size, 100u);
  scratch.Get(200);
  EXPECT_EQ(scratch.Size, 200u);
  scratch.Free();
  EXPECT_EQ(scratch.Size, 0u);
  EXPECT_EQ(scratch.Data, nullptr);
  EXPECT_NE(scratch.Get(50), nullptr);
  EXPECT_EQ(scratch.Size, 50u);
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator cannot run under an address-space limit.
// A scratch buffer that cannot grow is a result its owner sees, never the
// end of the process: a session's owner must still undo its work.
void AskForMoreThanTheLimit() {
  rlimit limit = {};
  limit.rlim_cur = limit.rlim_max = 256u << 20;
  setrlimit(RLIMIT_AS, &limit);
  ScratchBuffer scratch;
  const bool refused = scratch.Get(0xF0000000u) == nullptr && scratch.OutOfMemory && scratch.Size == 0;
  // Still usable for what fits.
  exit(refused && scratch.Get(4096) != nullptr ? 3 : 0);
}

TEST(ScratchDeathTest, AllocationFailureIsAResult) {
  EXPECT_EXIT(AskForMoreThanTheLimit(), testing::ExitedWithCode(3), "");
}
#endif

}  // namespace
