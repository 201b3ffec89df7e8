// Audio codec: PCM runs lose their per-channel trend (sample delta), 16-bit
// audio also the correlation between its channels, and then every byte is
// range-coded in the context of its lane's linear prediction
// (blocks/MediaContexts.h). Models::AudioProbs adapts across all audio
// blocks of the session.
//
// Block after the 5-bit type (raw bits, MSB first):
//   7 + 16 bits  length (len >> 16, len & 0xFFFF)
//   8 bits       sample size S in bytes (1, 2 or 4 from the encoder; 24-bit
//                audio arrives as three 1-byte lanes per channel)
//   8 bits       channel count N (1 to 8)
// then len bytes, eight coded bits each, in the walk's order. There is no
// flag: the transforms are always applied and restart with every block.
#include <cassert>

#include "blocks/DeltaTransforms.h"
#include "blocks/MediaContexts.h"
#include "blocks/MediaGeometry.h"
#include "engine/Errors.h"
#include "engine/Models.h"

void Models::EncodeAudio(uint8_t* data, uint32_t len, const MediaGeometry& media) {
  RangeCoder& rc = *Coder;
  const uint32_t sampleSize = media.SampleSize;
  const uint32_t channels = media.Channels;
  assert(len <= MaxMediaBlockLength);
  // The block writer sends other geometry to the LZ coder. Detection gives
  // 1, 2 or 4; 3 would code correctly as well.
  assert(sampleSize >= 1 && sampleSize <= 4);
  assert(channels >= 1 && channels <= 8);

  rc.PutBlockLength(len);
  rc.PutBits(sampleSize, 8);
  rc.PutBits(channels, 8);

  DeltaEncode(data, len, sampleSize, channels);
  if (sampleSize == 2) DecorrelateChannels(data, int32_t(len >> 1), int32_t(channels));

  AudioProbsUsed = true;
  Probability* probs = AudioProbs;
  // Coder state in locals for the whole run (see CodeWriter).
  CodeWriter writer(rc);
  WalkAudio(len, sampleSize, channels, [&](uint32_t pos, uint32_t row, bool, auto) VX_INLINE_LAMBDA {
    writer.EncodeTreeFlat<8>(probs + 256 * row, data[pos]);
    return uint32_t(data[pos]);
  });
  writer.Save();
}

int Models::DecodeAudio(uint8_t* out, uint32_t* lenOut) {
  RangeCoder& rc = *Coder;
  *lenOut = 0;
  const uint32_t len = rc.GetBlockLength();
  const uint32_t sampleSize = rc.GetBits(8);
  const uint32_t channels = rc.GetBits(8);
  VX_CHECK(sampleSize >= 1 && sampleSize <= 4);
  VX_CHECK(channels >= 1 && channels <= 8);

  AudioProbsUsed = true;
  Probability* probs = AudioProbs;
  // Coder state in locals: each byte stored to out would otherwise force a
  // reload of it.
  CodeReader reader(rc);
  // The tree of the byte to decode and its top cells: foreseen by the
  // previous byte of the lane except at a lane's start. Taking the next
  // byte's context off the end of each byte's chain this way (instead of
  // DecodeTreeMixed on the row the walk computes) measured 38.7 -> 40.8 MB/s
  // on 16-bit speech and 37.9 -> 40.5 MB/s on 16-bit noise.
  Probability* tree = probs;
  uint64_t head = 0;
  WalkAudio(len, sampleSize, channels, [&](uint32_t pos, uint32_t row, bool laneStart, auto nextRow) VX_INLINE_LAMBDA {
    if (laneStart) {
      tree = probs + 256 * row;
      head = CodeReader::LoadHead(tree);
    }
    // The noisy low bytes spread over all 256 rows, more than the first
    // level cache holds; fetching the row's deeper lines while the top
    // levels decode gained 4% on 16-bit speech.
#pragma GCC unroll 8
    for (uint32_t k = 1; k <= 8; ++k) __builtin_prefetch(tree + 32 * k);
    const uint32_t byte = reader.DecodeByteAhead<AudioFlatSkew>(
        tree, head, [&](uint32_t b) VX_INLINE_LAMBDA { return probs + 256 * nextRow(b); });
    out[pos] = uint8_t(byte);
    return byte;
  });
  reader.Save();
  if (sampleSize == 2) CorrelateChannels(out, int32_t(len >> 1), int32_t(channels));
  DeltaDecode(out, len, sampleSize, channels);
  *lenOut = len;
  return 0;
}
