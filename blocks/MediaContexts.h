// Context rules of the image and audio codecs, shared by both directions.
//
// Both codecs code every byte as eight range-coded bits through a 255-node
// binary tree, one tree per context value (a row of 256 cells in
// Models::ImageProbs or Models::AudioProbs; cell 0 of a row is unused).
// What differs is the order in which the bytes of a run are visited and the
// context value each byte gets. Both are defined here once, as walks that
// hand a step function the position and the context of every byte in
// coding order.
//
// Every context comes from a position the walk has visited earlier, so the
// same walk drives the encoder (the buffer holds the data to code) and the
// decoder (the step stores each decoded byte before the walk moves on).
// The step returns the byte it coded; contexts from the byte just before in
// the walk's order come from that result, the others are read back from the
// buffer. Any change to an order or a context therefore reaches both sides
// at once.
//
// Image runs are rows of the media width in pixels (3 bytes, or 1 for grey) from
// the run's first byte on. The walk goes plane by plane (2, 1, 0 of each
// 3-byte pixel), each plane column by column, each column top to bottom.
// The context of a byte is:
//   plane 2 and grey:    the byte above; in the first row the same plane of
//                        the pixel to the left (0 for the very first pixel);
//   planes 1, 0 of RGB:  the byte above; in the first row plane n + 1 of the
//                        same pixel (0 when that lies past the run's end);
//   planes 1, 0 of BGR:  plane n + 1 of the same pixel in every row (0 when
//                        it lies past the run's end). In B,G,R order this
//                        codes green from red and blue from green.
//
// Audio runs are frames of N samples of S bytes (little endian). The walk
// goes byte lane by byte lane: the most significant byte of the samples
// first, within it the last channel first, and down each lane frame by
// frame. The context row is bits 2..9 of the linear prediction 2*x1 - x2
// from the same lane one and two frames back (x1 = 0 unless the position is
// strictly past one frame, x2 = 0 unless strictly past two: so the first
// byte of the second frame still takes x1 = 0, and the first byte of the
// third frame x2 = 0).
#pragma once

#include <cstdint>

#include "engine/Inline.h"
#include "engine/StopToken.h"

enum class ImageLayout { Rgb, Bgr, Grey };

// Longest media run a block header can describe (a 23-bit length): the
// decoders never write more than this many bytes into their output.
constexpr uint32_t MaxMediaBlockLength = 0x7FFFFF;
// Widest image a block header can describe (a 24-bit width).
constexpr uint32_t MaxImageWidth = 0xFFFFFF;

template <ImageLayout Layout>
constexpr uint32_t ImagePixelBytes = Layout == ImageLayout::Grey ? 1 : 3;

// Visits each of the len bytes of an image run exactly once, in coding
// order, calling step(pos, context), which returns the byte at pos (the
// encoder's input, the decoder's result). width must be at least 1. Before
// each column it asks stop and returns false, the run unfinished, once a
// stop is asked for; true when every byte was visited.
//
// The byte above, the context of most bytes, is the one the step returned
// just before, so it is passed on in a register: the decoder then never
// waits for a byte it has just stored to be read back.
template <ImageLayout Layout, class Step>
VX_INLINE bool WalkImage(const uint8_t* buf, uint32_t len, uint32_t width, Step&& step,
                         StopToken stop = StopToken()) {
  constexpr uint32_t Px = ImagePixelBytes<Layout>;
  // width < 2^24 and len < 2^23 keep every position below 2^27: plain
  // 32-bit arithmetic cannot wrap.
  const uint32_t row = width * Px;
  for (int plane = int(Px) - 1; plane >= 0; --plane) {
    const bool fromLeft = plane == int(Px) - 1;  // plane 2, or the grey plane
    for (uint32_t i = 0; i < width; ++i) {
      const uint32_t top = uint32_t(plane) + Px * i;
      if (top >= len) break;  // later columns start further on still
      // One load per column: a run of megabytes codes for most of a second.
      if (stop.Requested()) [[unlikely]] return false;
      uint32_t ctx;
      if (fromLeft)
        ctx = i ? buf[top - Px] : 0;
      else
        ctx = top + 1 < len ? buf[top + 1] : 0;
      uint32_t above = step(top, ctx);
      if (Layout == ImageLayout::Bgr && !fromLeft) {
        uint32_t pos = top + row;
        for (; pos + 1 < len; pos += row) step(pos, uint32_t(buf[pos + 1]));
        if (pos < len) step(pos, 0u);  // the last byte of the run has no next plane
      } else {
        for (uint32_t pos = top + row; pos < len; pos += row) above = step(pos, above);
      }
    }
  }
  return true;
}

// Audio bytes decode with CodeReader::DecodeByteAhead (the steps of
// DecodeTreeMixed): cells from 512 to 3583 take the branch-free step.
// Measured on 16-bit speech and synthetic PCM, this beat both the plain
// branch per bit (which mispredicts on the noisy low bytes) and the
// branch-free step everywhere (slower on the nearly constant high bytes).
// Image residuals of real pictures are skewed enough that the plain branch
// wins there.
inline constexpr uint32_t AudioFlatSkew = 512;

// Context row of an audio byte from the same lane one (x1) and two (x2)
// frames back: (2*x1 - x2) / 4 with an arithmetic shift, mod 256.
VX_INLINE uint32_t AudioContextRow(uint32_t x1, uint32_t x2) {
  return uint32_t((2 * int32_t(x1) - int32_t(x2)) >> 2) & 0xFF;
}

// Visits each of the len bytes of an audio run exactly once, in coding
// order, calling step(pos, contextRow, laneStart, nextRow), which returns the
// byte at pos. sampleSize and channels are at least 1.
//
// nextRow(b) is the context row the lane's next byte gets if this byte is b,
// whether or not there is a next byte: a decoder can fetch that row's cells
// before the byte is complete. laneStart is true for a lane's first byte,
// whose row (0) no earlier step could foresee.
//
// The lane's two previous bytes travel in registers (see WalkImage). A lane
// starts as if two zero bytes preceded it; the lane at offset 0 also hides
// its first byte, because the first byte of the second frame (d = F) still
// takes x1 = 0 and the first byte of the third frame x2 = 0.
template <class Step>
VX_INLINE void WalkAudio(uint32_t len, uint32_t sampleSize, uint32_t channels, Step&& step) {
  const uint32_t frame = sampleSize * channels;
  for (uint32_t c = sampleSize; c-- > 0;) {
    for (uint32_t k = channels; k-- > 0;) {
      uint32_t d = c + k * sampleSize;
      if (d >= len) continue;
      const uint32_t keep = d ? 0xFF : 0;  // what the next byte sees of this one as x1
      const uint32_t first = step(d, 0u, true, [keep](uint32_t v) { return AudioContextRow(v & keep, 0); });
      uint32_t x1 = first & keep, x2 = 0;
      for (d += frame; d < len; d += frame) {
        const uint32_t b = step(d, AudioContextRow(x1, x2), false, [x1](uint32_t v) { return AudioContextRow(v, x1); });
        x2 = x1;
        x1 = b;
      }
    }
  }
}
