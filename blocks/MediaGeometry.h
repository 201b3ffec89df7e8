// The media description of the data a compression session is coding.
//
// Detection fills it for each piece (also from headers it ends up
// rejecting), the image encoders' delta trial updates the delta geometry, and
// the block writer, the codecs and the delta transforms read it. It belongs
// to the session's detection state and persists across pieces and files;
// decoders take theirs from each block's header instead.
#pragma once

#include <cstdint>

struct MediaGeometry {
  uint32_t Width = 0;       // image width in pixels
  uint32_t Height = 0;      // image height; detection only
  uint32_t Channels = 0;    // bytes per pixel, or audio channels (x3 for 24-bit audio)
  uint32_t SampleSize = 0;  // bytes per sample

  // Whether a run of this media type can be coded with this geometry.
  bool Fits(uint32_t type) const;
};
