// Codon substitution: the decoder on arbitrary bytes and the round trip of
// every run the encoder accepts.
#include "blocks/DnaDictionary.h"
#include "engine/Errors.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchBuffer scratch;
  const std::vector<uint8_t> original(data, data + size);
  const uint32_t len = uint32_t(size);

  std::vector<uint8_t> buf = original;
  int r = DnaDecode(buf.data(), len, scratch);
  FUZZ_REQUIRE(r == 0 || r == ErrBadData);

  buf = original;
  if (len > 0 && DnaEncode(buf.data(), len, scratch) != 0) {
    FUZZ_REQUIRE(DnaDecode(buf.data(), len, scratch) == 0);
    FUZZ_REQUIRE(buf == original);
  } else {
    FUZZ_REQUIRE(buf == original);
  }
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  for (uint32_t size : {3u, 100u, 1000u, 6000u}) seeds.push_back(SeedData(6, size));
  // Upper-case codons, doubled high bytes and a lone code at the end.
  std::vector<uint8_t> mixed = {'A', 'C', 'G', 'T', 'T', 'A', 200, 200, 'g', 'a', 't', 130};
  seeds.push_back(mixed);
}
