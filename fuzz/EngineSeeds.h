// Valid typed-block streams for the Engine fuzz targets' seeds, built by the
// session object itself from generated data of every kind (SeedData) with
// media headers in front where detection looks for them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/CompressSettings.h"
#include "fuzz/FuzzSession.h"

inline constexpr uint32_t SeedKinds = 15;

// Settings of a fuzz session: stream chunks of FuzzStreams::ChunkSize and a
// window of MinWindowSize << (option & 7).
CompressSettings FuzzEngineSettings(FuzzStreams* io, uint8_t option);

// Input of seed kind 0..SeedKinds-1: the SeedData kinds, then a PPM, a PGM,
// a WAV file and a 24-bit and an 8-bit BMP file.
std::vector<uint8_t> EngineSeedInput(uint32_t kind);

// Bytes of the first read chunk the seeds hand over: smaller than the
// pixel count of the PNM seeds, whose headers are taken only when the image
// runs on past the first chunk.
inline constexpr uint32_t SeedFirstChunk = 4096;

// The streams of one file of that kind compressed at a method level.
FuzzStreams EngineSeedStreams(uint32_t kind, uint8_t option, uint8_t level);
