// Stride-transpose delta: the inverse on arbitrary bytes and strides, and the
// round trips of the block and trial pairs.
//
// Input: stride byte (0..4 pick the record strides; larger values are taken
// as a stride of their own, clamped to 1..len), then the data.
#include <algorithm>

#include "blocks/BlockTypes.h"
#include "blocks/DeltaTransforms.h"
#include "blocks/Scratch.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::vector<uint8_t> original(data + 1, data + size);
  const uint32_t len = uint32_t(original.size());
  const uint32_t stride =
      data[0] < RecordStrideCount ? StrideTable[data[0]] : std::clamp<uint32_t>(data[0] - 4, 1, len);

  static ScratchBuffer scratch;
  std::vector<uint8_t> buf = original;
  TransposeUndelta(buf.data(), len, stride, scratch);
  if (len < TransposeMinLength) FUZZ_REQUIRE(buf == original);

  buf = original;
  TransposeDelta(buf.data(), len, stride, scratch);
  TransposeUndelta(buf.data(), len, stride, scratch);
  FUZZ_REQUIRE(buf == original);

  TrialTransposeDelta(buf.data(), len, stride, scratch);
  TrialTransposeUndelta(buf.data(), len, stride, scratch);
  FUZZ_REQUIRE(buf == original);
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  for (uint8_t s = 0; s < 7; ++s) {
    std::vector<uint8_t> seed{s};
    std::vector<uint8_t> d = SeedData(5, 600 + 211 * s);
    seed.insert(seed.end(), d.begin(), d.end());
    seeds.push_back(seed);
  }
}
