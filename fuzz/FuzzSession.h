// One coding session below the Engine: coder, models and LZ object wired as
// the session object wires them, over FuzzStreams. Lets the LZ and media
// decoders be fuzzed on their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "blocks/MediaGeometry.h"
#include "blocks/SizeEstimator.h"
#include "engine/LzEngine.h"
#include "engine/Models.h"
#include "engine/RangeCoder.h"
#include "fuzz/FuzzStreams.h"

class FuzzSession {
 public:
  // Compression sessions get a small bucket table: the fuzzers build
  // thousands of sessions and the default table is hundreds of MB.
  FuzzSession(uint32_t mode, FuzzStreams* io, uint32_t window, uint32_t depth = 4);
  ~FuzzSession() { Lz.Free(); }
  FuzzSession(const FuzzSession&) = delete;
  FuzzSession& operator=(const FuzzSession&) = delete;

  RangeCoder Coder;
  std::unique_ptr<Models> Model;  // too large for the stack
  LzEngine Lz;
  // What the block writer hands the media encoders.
  MediaGeometry Media;
  std::unique_ptr<TrialEstimators> Estimators = std::make_unique<TrialEstimators>();

 private:
  std::vector<uint8_t> CodeBuf, BitBuf;
};

// Generated inputs shared by the seed lists: kind 0 English-like text,
// 1 repeats with varying distances, 2 noise, 3 zeros, 4 a 16-bit stereo
// wave, 5 a smooth 24-bit image row pattern, 6 DNA letters, 7 x86-like calls,
// 8 records of 8-byte counters, 9 a 16-bit ramp.
std::vector<uint8_t> SeedData(uint32_t kind, uint32_t size);
