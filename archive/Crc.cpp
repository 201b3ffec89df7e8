#include "archive/Crc.h"

uint32_t UpdateCrc(uint32_t checksum, const uint8_t* data, uint64_t length) {
  const auto& t0 = CrcTable[0];
  const auto& t1 = CrcTable[1];
  const auto& t2 = CrcTable[2];
  const auto& t3 = CrcTable[3];
  uint32_t x = ~checksum;
  for (; length >= 4; length -= 4, data += 4) {
    uint32_t w = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                 uint32_t(data[3]) << 24;
    uint32_t y = __builtin_bswap32(x) ^ w;
    x = t0[y & 0xFF] ^ t1[(y >> 8) & 0xFF] ^ t2[(y >> 16) & 0xFF] ^ t3[y >> 24];
  }
  for (; length > 0; length--, data++) x = (x >> 8) ^ t0[(x ^ *data) & 0xFF];
  return ~x;
}
