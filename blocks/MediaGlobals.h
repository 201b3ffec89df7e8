// Geometry of the current media data, process-wide. Detection sets it for
// each piece, the image delta trial and the media decoders (from their block
// headers) update it; the block writer, the delta transforms and the media
// codecs read it.
#pragma once

#include <cstdint>

extern uint32_t MediaWidth;       // image width in pixels
extern uint32_t MediaHeight;      // image height; detection only
extern uint32_t MediaChannels;    // bytes per pixel, or audio channels (x3 for 24-bit audio)
extern uint32_t MediaSampleSize;  // bytes per sample
