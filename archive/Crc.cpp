#include "archive/Crc.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The table loop on the running state x (the complement of the checksum).
uint32_t TableSteps(uint32_t x, const uint8_t* data, uint64_t length) {
  const auto& t0 = CrcTable[0];
  const auto& t1 = CrcTable[1];
  const auto& t2 = CrcTable[2];
  const auto& t3 = CrcTable[3];
  const auto& h1 = StepTable[1];
  const auto& h2 = StepTable[2];
  const auto& h3 = StepTable[3];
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
  return x;
}

#if defined(__x86_64__)

// Folding with carry-less multiplication.
//
// Polynomials are over GF(2); P is the degree-32 polynomial whose lower terms
// 0xEDB88320 lists with bit i standing for x^(31-i). A register of n bits is
// read the same way: bit i is the coefficient of x^(n-1-i). The running state
// x after a bit stream M (first bit highest) is M * x^32 mod P, and a starting
// state enters as an xor into the stream's first 32 bits. Once each 4-byte
// group is reversed by a byte shuffle, the call's bytes are such a stream, so
// everything below works on plain 16-byte blocks.
//
// Fold: an accumulator A of 128 bits stands for the stream so far, modulo P.
// Appending a block B that starts D bits later gives A * x^D + B. Split A into
// its first and second 64-bit halves, A = a1 * x^64 + a2 (a1 is the low
// qword, since the first bit is bit 0); then A * x^D = a1 * x^(D+64) +
// a2 * x^D, and modulo P each term is a 64-bit half times a residue of at most
// 32 bits, whose product fits in 128 bits.
//
// PCLMULQDQ multiplies two 64-bit operands with bit j of each counting for
// x^(63-j); its 128-bit product, read with bit t counting for x^(127-t), is
// the true product times x (bit t gets the terms of x^(126-t)). So the
// multipliers are x^(D+63) mod P for a1 and x^(D-1) mod P for a2, stored as
// 64-bit operands: the 32-bit residue in the upper half, where its bit i
// lands on bit 32+i and still counts for x^(31-i).
//
// Reduction: the 128-bit accumulator is itself a 16-byte stream whose state,
// started from 0, is A * x^32 mod P, the value wanted; four word steps of the
// plain (not group-reversed) table loop give it.

// x^n mod P, bit i the coefficient of x^(31-i).
constexpr uint32_t PowerOfX(unsigned n) {
  uint32_t r = 0x80000000u;
  for (; n > 0; n--) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  return r;
}
static_assert(PowerOfX(31) == 1 && PowerOfX(32) == 0xEDB88320u, "bit i counts for x^(31-i)");

// The two multipliers that move an accumulator distance bits further on,
// in the qwords of the accumulator halves they multiply.
struct FoldKeys {
  uint64_t ForFirstHalf, ForSecondHalf;
};
constexpr FoldKeys KeysFor(unsigned distance) {
  return {uint64_t(PowerOfX(distance + 63)) << 32, uint64_t(PowerOfX(distance - 1)) << 32};
}

// Four accumulators over 64 bytes hide the multiply latency. Calls under two
// rounds of them stay on the tables: measured in 64-byte calls the tables ran
// at 3.8 GB/s against 2.5 for folding (whose reduction and set-up are fixed
// costs), in 128-byte calls folding won, 4.8 against 3.4.
constexpr unsigned Lanes = 4;
constexpr uint64_t FoldMinimum = 2 * 16 * Lanes;
constexpr FoldKeys FoldOneBlock = KeysFor(128);
constexpr FoldKeys FoldAllLanes = KeysFor(128 * Lanes);

#define VX_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

VX_FOLD_TARGET inline __m128i KeyVector(FoldKeys k) {
  return _mm_set_epi64x(int64_t(k.ForSecondHalf), int64_t(k.ForFirstHalf));
}

VX_FOLD_TARGET inline __m128i Fold(__m128i acc, __m128i keys, __m128i next) {
  __m128i first = _mm_clmulepi64_si128(acc, keys, 0x00);
  __m128i second = _mm_clmulepi64_si128(acc, keys, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

// 16 bytes with each 4-byte group reversed.
VX_FOLD_TARGET inline __m128i LoadBlock(const uint8_t* p, __m128i groupOrder) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), groupOrder);
}

// Consumes the whole 16-byte blocks of a call of at least 16 * Lanes bytes
// and returns the state after them.
VX_FOLD_TARGET uint32_t FoldBlocks(uint32_t x, const uint8_t*& data, uint64_t& length) {
  const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i allLanes = KeyVector(FoldAllLanes);
  const __m128i oneBlock = KeyVector(FoldOneBlock);
  const uint8_t* p = data;
  uint64_t left = length;
  __m128i a0 = _mm_xor_si128(LoadBlock(p, order), _mm_cvtsi32_si128(int(x)));
  __m128i a1 = LoadBlock(p + 16, order);
  __m128i a2 = LoadBlock(p + 32, order);
  __m128i a3 = LoadBlock(p + 48, order);
  for (p += 64, left -= 64; left >= 64; p += 64, left -= 64) {
    a0 = Fold(a0, allLanes, LoadBlock(p, order));
    a1 = Fold(a1, allLanes, LoadBlock(p + 16, order));
    a2 = Fold(a2, allLanes, LoadBlock(p + 32, order));
    a3 = Fold(a3, allLanes, LoadBlock(p + 48, order));
  }
  __m128i acc = Fold(Fold(Fold(a0, oneBlock, a1), oneBlock, a2), oneBlock, a3);
  for (; left >= 16; p += 16, left -= 16) acc = Fold(acc, oneBlock, LoadBlock(p, order));
  data = p;
  length = left;

  const auto& t = CrcTable;
  uint32_t r = 0;
  for (int word : {_mm_cvtsi128_si32(acc), _mm_extract_epi32(acc, 1), _mm_extract_epi32(acc, 2),
                   _mm_extract_epi32(acc, 3)}) {
    uint32_t z = r ^ uint32_t(word);
    r = t[3][z & 0xFF] ^ t[2][(z >> 8) & 0xFF] ^ t[1][(z >> 16) & 0xFF] ^ t[0][z >> 24];
  }
  return r;
}

#undef VX_FOLD_TARGET

#endif  // __x86_64__

}  // namespace

bool CrcFoldingAvailable() {
#if defined(__x86_64__)
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return available;
#else
  return false;
#endif
}

uint32_t UpdateCrc(uint32_t checksum, const uint8_t* data, uint64_t length) {
  uint32_t x = ~checksum;
#if defined(__x86_64__)
  if (length >= FoldMinimum && CrcFoldingAvailable()) x = FoldBlocks(x, data, length);
#endif
  return ~TableSteps(x, data, length);
}

uint32_t UpdateCrcByTables(uint32_t checksum, const uint8_t* data, uint64_t length) {
  return ~TableSteps(~checksum, data, length);
}
