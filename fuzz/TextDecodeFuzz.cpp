// English-word substitution: the decoder on arbitrary bytes and the round
// trip of every run the encoder accepts.
#include "blocks/FilterState.h"
#include "engine/Errors.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FilterState* filters = new FilterState();
  const std::vector<uint8_t> original(data, data + size);
  const uint32_t len = uint32_t(size);

  std::vector<uint8_t> buf = original;
  int r = filters->TextDecode(buf.data(), len);
  FUZZ_REQUIRE(r == 0 || r == ErrBadData);

  buf = original;
  if (filters->TextEncode(buf.data(), len) == 1) {
    FUZZ_REQUIRE(filters->TextDecode(buf.data(), len) == 0);
    FUZZ_REQUIRE(buf == original);
  } else {
    FUZZ_REQUIRE(buf == original);
  }
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  for (uint32_t size : {3u, 40u, 2000u, 17000u}) seeds.push_back(SeedData(0, size));
  // Codes, escapes and a code at the very end.
  seeds.push_back({130, 131, 254, 200, 'a', 254, 251, 252, 253, 255, 254});
}
