#include "archive/Crc.h"

namespace {

// One 4-byte step as a linear map: F(v) = T0[v0] ^ T1[v1] ^ T2[v2] ^ T3[v3].
constexpr uint32_t StepOf(uint32_t v) {
  return CrcTable[0][v & 0xFF] ^ CrcTable[1][(v >> 8) & 0xFF] ^ CrcTable[2][(v >> 16) & 0xFF] ^
         CrcTable[3][v >> 24];
}

// Two steps fold into one: with y = bswap(x) ^ w0, the state after the next
// word w1 is F(bswap(F(y))) ^ F(w1), and G(y) = F(bswap(F(y))) is linear too,
// so it gets four tables of its own. The chains through G and F(w1) are
// independent, which halves the checksum's share of extract time.
using PairTables = std::array<std::array<uint32_t, 256>, 4>;
constexpr PairTables MakePairTables() {
  PairTables t{};
  for (uint32_t k = 0; k < 4; k++)
    for (uint32_t i = 0; i < 256; i++) t[k][i] = StepOf(__builtin_bswap32(StepOf(i << (8 * k))));
  return t;
}
constexpr PairTables PairTable = MakePairTables();

}  // namespace

uint32_t UpdateCrc(uint32_t checksum, const uint8_t* data, uint64_t length) {
  const auto& t0 = CrcTable[0];
  const auto& t1 = CrcTable[1];
  const auto& t2 = CrcTable[2];
  const auto& t3 = CrcTable[3];
  const auto& g0 = PairTable[0];
  const auto& g1 = PairTable[1];
  const auto& g2 = PairTable[2];
  const auto& g3 = PairTable[3];
  uint32_t x = ~checksum;
  for (; length >= 8; length -= 8, data += 8) {
    uint32_t w0 = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                  uint32_t(data[3]) << 24;
    uint32_t w1 = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                  uint32_t(data[7]) << 24;
    uint32_t y = __builtin_bswap32(x) ^ w0;
    x = g0[y & 0xFF] ^ g1[(y >> 8) & 0xFF] ^ g2[(y >> 16) & 0xFF] ^ g3[y >> 24] ^ t0[w1 & 0xFF] ^
        t1[(w1 >> 8) & 0xFF] ^ t2[(w1 >> 16) & 0xFF] ^ t3[w1 >> 24];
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
