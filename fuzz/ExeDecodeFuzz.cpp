// x86 call transform: the inverse on arbitrary bytes and the round trip.
// Every input is valid, so the round trip must hold for all of them.
#include "blocks/FilterState.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FilterState* filters = new FilterState();
  const std::vector<uint8_t> original(data, data + size);
  const uint32_t len = uint32_t(size);

  std::vector<uint8_t> buf = original;
  filters->ExeDecode(buf.data(), len);

  buf = original;
  filters->ExeEncode(buf.data(), len);
  filters->ExeDecode(buf.data(), len);
  FUZZ_REQUIRE(buf == original);
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  for (uint32_t size : {5u, 9u, 300u, 5000u}) seeds.push_back(SeedData(7, size));
  // Opcodes back to back and operands whose top byte is 00 or FF.
  seeds.push_back({0xE8, 0xE8, 0xE9, 0x00, 0x00, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xE9, 0x10, 0x00, 0x00, 0x00});
}
