// Sample delta and channel correlation: the inverses on arbitrary bytes and
// geometry, and each pair's round trip.
//
// Input: geometry byte (bits 0-2 sample size 0..7, bits 3-7 channels 0..31;
// sizes outside 1..4 must leave the data alone), then the data.
#include <algorithm>

#include "blocks/DeltaTransforms.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t sampleSize = data[0] & 7;
  const uint32_t channels = data[0] >> 3;
  const std::vector<uint8_t> original(data + 1, data + size);
  const uint32_t len = uint32_t(original.size());
  const bool valid = sampleSize >= 1 && sampleSize <= 4 && channels >= 1;

  std::vector<uint8_t> buf = original;
  DeltaDecode(buf.data(), len, sampleSize, channels);
  if (!valid) FUZZ_REQUIRE(buf == original);

  buf = original;
  DeltaEncode(buf.data(), len, sampleSize, channels);
  DeltaDecode(buf.data(), len, sampleSize, channels);
  FUZZ_REQUIRE(buf == original);

  // Decorrelation works on whole frames of 16-bit cells.
  buf = original;
  const int32_t cells = int32_t(len / 2);
  DecorrelateChannels(buf.data(), cells, int32_t(channels));
  CorrelateChannels(buf.data(), cells, int32_t(channels));
  FUZZ_REQUIRE(buf == original);
  CorrelateChannels(buf.data(), cells, int32_t(channels));
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  const uint8_t geometry[] = {1 | 2 << 3, 2 | 2 << 3, 3 | 1 << 3, 4 | 8 << 3, 2 | 31 << 3, 0 | 1 << 3};
  for (uint8_t g : geometry) {
    std::vector<uint8_t> seed{g};
    std::vector<uint8_t> d = SeedData(4, 999);
    seed.insert(seed.end(), d.begin(), d.end());
    seeds.push_back(seed);
  }
}
