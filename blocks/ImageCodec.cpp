// Image codecs: RGB, BGR and grey runs coded byte by byte through the range
// coder in the contexts of blocks/MediaContexts.h, all three sharing
// Models::ImageProbs, which keeps adapting from block to block for the whole
// session.
//
// Block after the 5-bit type (raw bits, MSB first):
//   7 + 16 bits  length (len >> 16, len & 0xFFFF)
//   8 + 16 bits  width in pixels (width >> 16, width & 0xFFFF)
//   1 bit        delta flag: the per-pixel delta was applied before coding
//   8 + 8 bits   only with the flag: sample size (1) and channel count (3,
//                or 1 for grey), the geometry the decoder undoes the delta
//                with
// then len bytes, eight coded bits each, in the walk's order.
#include <cassert>

#include "blocks/DeltaTransforms.h"
#include "blocks/MediaContexts.h"
#include "blocks/SizeEstimator.h"
#include "engine/Errors.h"
#include "engine/Models.h"

namespace {

template <ImageLayout Layout>
void EncodeImage(Models& m, uint8_t* data, uint32_t len, MediaGeometry& media, TrialEstimators& estimators) {
  RangeCoder& rc = *m.Coder;
  const uint32_t width = media.Width;
  assert(len <= MaxMediaBlockLength);
  assert(width >= 1 && width <= MaxImageWidth);  // block writer's guarantee

  rc.PutBlockLength(len);
  rc.PutBits(width >> 16, 8);
  rc.PutBits(width & 0xFFFF, 16);

  constexpr int32_t Px = ImagePixelBytes<Layout>;
  if (TryImageDelta(data, int32_t(len), Px, media, estimators) >= 1) {
    // The trial has set the delta geometry to (1, Px).
    rc.PutBits(1, 1);
    DeltaEncode(data, len, media.SampleSize, media.Channels);
    rc.PutBits(media.SampleSize, 8);
    rc.PutBits(media.Channels, 8);
  } else {
    rc.PutBits(0, 1);
  }

  m.ImageProbsUsed = true;
  Probability* probs = m.ImageProbs;
  // Coder state in locals for the whole run (see CodeWriter).
  CodeWriter writer(rc);
  // A stop leaves the block unfinished: Engine::Compress reports the session
  // void.
  WalkImage<Layout>(
      data, len, width,
      [&](uint32_t pos, uint32_t ctx) VX_INLINE_LAMBDA {
        writer.EncodeTreeFlat<8>(probs + 256 * ctx, data[pos]);
        return uint32_t(data[pos]);
      },
      m.Stop);
  writer.Save();
}

template <ImageLayout Layout>
int DecodeImage(Models& m, uint8_t* out, uint32_t* lenOut) {
  RangeCoder& rc = *m.Coder;
  *lenOut = 0;
  const uint32_t len = rc.GetBlockLength();
  uint32_t width = rc.GetBits(8) << 16;
  width |= rc.Get16();
  const uint32_t delta = rc.GetBits(1);
  uint32_t sampleSize = 0, channels = 0;
  if (delta) {
    sampleSize = rc.GetBits(8);
    channels = rc.GetBits(8);
  }
  // A width of 0 would code no byte and leave the block's output unwritten;
  // the encoder never produces one.
  VX_CHECK(width != 0);
  if (delta) {
    VX_CHECK(sampleSize >= 1 && sampleSize <= 4);
    VX_CHECK(channels >= 1 && channels <= 8);
  }

  m.ImageProbsUsed = true;
  Probability* probs = m.ImageProbs;
  // Coder state in locals: each byte stored to out would otherwise force a
  // reload of it.
  CodeReader reader(rc);
  const bool whole = WalkImage<Layout>(
      out, len, width,
      [&](uint32_t pos, uint32_t ctx) VX_INLINE_LAMBDA {
        const uint32_t byte = DecodeTree<8>(reader, probs + 256 * ctx);
        out[pos] = uint8_t(byte);
        return byte;
      },
      m.Stop);
  reader.Save();
  if (!whole) return ErrInterrupted;
  if (delta) DeltaDecode(out, len, sampleSize, channels);
  *lenOut = len;
  return 0;
}

}  // namespace

void Models::EncodeImageRgb(uint8_t* data, uint32_t len, MediaGeometry& media, TrialEstimators& estimators) {
  EncodeImage<ImageLayout::Rgb>(*this, data, len, media, estimators);
}
void Models::EncodeImageBgr(uint8_t* data, uint32_t len, MediaGeometry& media, TrialEstimators& estimators) {
  EncodeImage<ImageLayout::Bgr>(*this, data, len, media, estimators);
}
void Models::EncodeImageGrey(uint8_t* data, uint32_t len, MediaGeometry& media, TrialEstimators& estimators) {
  EncodeImage<ImageLayout::Grey>(*this, data, len, media, estimators);
}

int Models::DecodeImageRgb(uint8_t* out, uint32_t* len) { return DecodeImage<ImageLayout::Rgb>(*this, out, len); }
int Models::DecodeImageBgr(uint8_t* out, uint32_t* len) { return DecodeImage<ImageLayout::Bgr>(*this, out, len); }
int Models::DecodeImageGrey(uint8_t* out, uint32_t* len) { return DecodeImage<ImageLayout::Grey>(*this, out, len); }
