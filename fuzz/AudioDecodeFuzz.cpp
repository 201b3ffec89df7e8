// The audio decoder on arbitrary streams.
//
// Input: packed streams (FuzzStreams.h); the block's length is kept below
// 4096 and one block is decoded per run, as in ImageDecodeFuzz.cpp.
#include "engine/Errors.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

namespace {
constexpr uint32_t MediaOut = 0x7FFFFF;  // what the decoder may fill
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> out(MediaOut);
  FuzzStreams io;
  io.Unpack(data, size);
  io.ClearBits(0, 11);
  FuzzSession s(ModeDecompress, &io, 0);
  uint32_t len = 0;
  int r = s.Model->DecodeAudio(out.data(), &len);
  FUZZ_REQUIRE(r == 0 || r == ErrBadData);
  FUZZ_REQUIRE(len <= MediaOut);
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  // 8- and 16-bit mono and stereo, 24-bit as three lanes, 32-bit, and an odd
  // length that leaves a partial sample.
  struct Geometry {
    uint32_t SampleSize, Channels, Length;
  };
  const Geometry cases[] = {{1, 1, 900}, {2, 2, 4000}, {2, 1, 1001}, {1, 6, 1200}, {4, 2, 2048}, {2, 8, 777}};
  for (const Geometry& g : cases) {
    FuzzStreams io;
    {
      FuzzSession s(ModeCompress, &io, 0);
      s.Media.SampleSize = g.SampleSize;
      s.Media.Channels = g.Channels;
      for (int block = 0; block < 2; ++block) {
        std::vector<uint8_t> d = SeedData(4, g.Length);
        s.Model->EncodeAudio(d.data(), uint32_t(d.size()), s.Media);
      }
      s.Coder.Flush();
    }
    std::vector<uint8_t> seed;
    io.PackInto(seed);
    seeds.push_back(seed);
  }
}
