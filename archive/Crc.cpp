#include "archive/Crc.h"

namespace {

// One 4-byte step as a linear map: F(v) = T0[v0] ^ T1[v1] ^ T2[v2] ^ T3[v3].
constexpr uint32_t StepOf(uint32_t v) {
  return CrcTable[0][v & 0xFF] ^ CrcTable[1][(v >> 8) & 0xFF] ^ CrcTable[2][(v >> 16) & 0xFF] ^
         CrcTable[3][v >> 24];
}

// Four steps fold into one. With y = bswap(x) ^ w0 the state after words
// w0..w3 is H3(y) ^ H2(w1) ^ H1(w2) ^ H0(w3), where H0 = F and
// Hk = F o bswap o H(k-1); each Hk is linear, so it gets four tables like F.
// Only the chain through y depends on the previous state, and the other
// twelve bytes index their tables straight from memory.
using StepTables = std::array<std::array<std::array<uint32_t, 256>, 4>, 4>;
constexpr StepTables MakeStepTables() {
  StepTables t{};
  for (uint32_t k = 0; k < 4; k++)
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t v = StepOf(i << (8 * k));
      t[0][k][i] = v;
      for (uint32_t h = 1; h < 4; h++) t[h][k][i] = v = StepOf(__builtin_bswap32(v));
    }
  return t;
}
constexpr StepTables StepTable = MakeStepTables();

}  // namespace

uint32_t UpdateCrc(uint32_t checksum, const uint8_t* data, uint64_t length) {
  const auto& t0 = CrcTable[0];
  const auto& t1 = CrcTable[1];
  const auto& t2 = CrcTable[2];
  const auto& t3 = CrcTable[3];
  const auto& h1 = StepTable[1];
  const auto& h2 = StepTable[2];
  const auto& h3 = StepTable[3];
  uint32_t x = ~checksum;
  for (; length >= 16; length -= 16, data += 16) {
    uint32_t w0 = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                  uint32_t(data[3]) << 24;
    uint32_t y = __builtin_bswap32(x) ^ w0;
    x = h3[0][y & 0xFF] ^ h3[1][(y >> 8) & 0xFF] ^ h3[2][(y >> 16) & 0xFF] ^ h3[3][y >> 24] ^
        h2[0][data[4]] ^ h2[1][data[5]] ^ h2[2][data[6]] ^ h2[3][data[7]] ^ h1[0][data[8]] ^
        h1[1][data[9]] ^ h1[2][data[10]] ^ h1[3][data[11]] ^ t0[data[12]] ^ t1[data[13]] ^
        t2[data[14]] ^ t3[data[15]];
  }
  for (; length >= 4; length -= 4, data += 4) {
    uint32_t w = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                 uint32_t(data[3]) << 24;
    uint32_t y = __builtin_bswap32(x) ^ w;
    x = t0[y & 0xFF] ^ t1[(y >> 8) & 0xFF] ^ t2[(y >> 16) & 0xFF] ^ t3[y >> 24];
  }
  for (; length > 0; length--, data++) x = (x >> 8) ^ t0[(x ^ *data) & 0xFF];
  return ~x;
}
