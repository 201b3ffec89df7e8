// The VLZ token alphabet: the state machine and the slot tables shared by the
// symbol coders, the decoders, the price functions and the parsers.
//
// A token is a literal, a match (distance, length), a repeat (one of the four
// most recent distances, length) or a short repeat (one byte at the most
// recent distance). The 12 states remember the recent token kinds: states
// 0..6 follow a literal, 7..11 a match or repeat.
//
// Distances and lengths are coded as a slot (a bit tree) plus extra bits sent
// raw in the BitStream.
//   Distance slots: 0..15 are the distances themselves; from 16 on, each range
//   2^k..2^(k+1)-1 (k = 4..24) is cut into eight slots of k-3 extra bits; then
//   24 slots of 22 bits cover 2^25..2^27-1 and 48 slots of 23 bits cover
//   2^27..2^29-1. 2^29 is the first distance that cannot be coded.
//   Length slots: 0..21 exact, then slots of 1, 2, 3, 4, 5 extra bits (6, 5,
//   4, 3, 2 slots of each), then two slots each of 6..16 extra bits. The end
//   value 262214 is MaxMatchLength.
// The distance class (0..3 for distances up to 255, 16383, 524287, beyond)
// picks the length tree of a match and raises its shortest length from 3 to
// 3 + class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum TokenKind : uint32_t {
  TokenShortRep = 0,
  TokenRep = 1,
  TokenMatch = 2,
  TokenLiteral = 3,
};

inline constexpr uint32_t StateCount = 12;
inline constexpr uint32_t RepCount = 4;

// State after a token, by token kind (row) and the state before it.
inline constexpr uint8_t NextStateTable[4][StateCount] = {
    {9, 9, 9, 9, 9, 9, 9, 11, 11, 11, 11, 11},  // short repeat
    {8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11},  // repeat
    {7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10},  // match
    {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5},       // literal
};

inline constexpr uint32_t DistSlotCount = 256;
inline constexpr uint32_t LenSlotCount = 64;

namespace lzsymbols_detail {
constexpr std::array<uint32_t, DistSlotCount> MakeDistExtra() {
  std::array<uint32_t, DistSlotCount> t{};
  for (uint32_t s = 0; s < DistSlotCount; s++) {
    if (s < 16) t[s] = 0;
    else if (s < 184) t[s] = (s - 16) / 8 + 1;
    else if (s < 208) t[s] = 22;
    else t[s] = 23;
  }
  return t;
}
constexpr std::array<uint32_t, LenSlotCount> MakeLenExtra() {
  std::array<uint32_t, LenSlotCount> t{};
  for (uint32_t s = 0; s < LenSlotCount; s++) {
    if (s < 22) t[s] = 0;
    else if (s < 28) t[s] = 1;
    else if (s < 33) t[s] = 2;
    else if (s < 37) t[s] = 3;
    else if (s < 40) t[s] = 4;
    else if (s < 42) t[s] = 5;
    else t[s] = 6 + (s - 42) / 2;
  }
  return t;
}
template <size_t N>
constexpr std::array<uint32_t, N + 1> MakeBase(const std::array<uint32_t, N>& extra) {
  std::array<uint32_t, N + 1> t{};
  for (size_t s = 0; s < N; s++) t[s + 1] = t[s] + (1u << extra[s]);
  return t;
}
}  // namespace lzsymbols_detail

inline constexpr std::array<uint32_t, DistSlotCount> DistExtraTable = lzsymbols_detail::MakeDistExtra();
inline constexpr std::array<uint32_t, DistSlotCount + 1> DistBaseTable =
    lzsymbols_detail::MakeBase(DistExtraTable);
inline constexpr std::array<uint32_t, LenSlotCount> LenExtraTable = lzsymbols_detail::MakeLenExtra();
inline constexpr std::array<uint32_t, LenSlotCount + 1> LenBaseTable =
    lzsymbols_detail::MakeBase(LenExtraTable);

inline constexpr uint32_t MaxMatchLength = LenBaseTable[LenSlotCount];  // 262214
inline constexpr uint32_t DistanceLimit = DistBaseTable[DistSlotCount];  // 2^29, first uncodable distance

static_assert(DistBaseTable[16] == 16 && DistBaseTable[48] == 256 && DistBaseTable[96] == 16384);
static_assert(DistBaseTable[128] == 262144 && DistBaseTable[136] == 524288);
static_assert(DistBaseTable[144] == 1048576 && DistExtraTable[143] == 16 && DistExtraTable[144] == 17);
static_assert(DistBaseTable[255] == (1u << 29) - (1u << 23) && DistanceLimit == 1u << 29);
static_assert(LenBaseTable[22] == 22 && LenBaseTable[28] == 34 && LenBaseTable[63] == 196678);
static_assert(MaxMatchLength == 262214 && LenExtraTable[63] == 16);

// Distance class of a match: 0..3.
constexpr uint32_t DistClass(uint32_t distance) {
  return (distance > 255) + (distance > 16383) + (distance > 524287);
}

// Largest slot s with DistBaseTable[s] <= distance, for distance below 2^29.
// Computed from the bit length instead of searching the table; SymbolCodingTest
// checks it against the table for every slot boundary.
constexpr uint32_t DistSlot(uint32_t distance) {
  if (distance < 16) return distance;
  if (distance < (1u << 25)) {
    uint32_t k = 31 - uint32_t(__builtin_clz(distance));  // 4..24
    return 16 + (k - 4) * 8 + ((distance >> (k - 3)) & 7);
  }
  if (distance < (1u << 27)) return 184 + ((distance - (1u << 25)) >> 22);
  return 208 + ((distance - (1u << 27)) >> 23);
}

// Largest slot s with LenBaseTable[s] <= value, for value below MaxMatchLength.
// Short values dominate, so a scan from the first multi-value slot is cheap.
constexpr uint32_t LenSlot(uint32_t value) {
  if (value < 22) return value;
  uint32_t s = 22;
  while (s < LenSlotCount - 1 && LenBaseTable[s + 1] <= value) s++;
  return s;
}

// Window position of the bytes a repeat of distance r copies to position p
// of a circular window of windowSize bytes.
constexpr uint32_t RepSource(uint32_t p, uint32_t r, uint32_t windowSize) {
  return r < p ? p - r : p + windowSize - r;
}

// The repeat list after a token, from the list before it (from and to may be
// the same list): a repeat of index k moves that distance to the front, a
// match of distance d goes in front and pushes the oldest out; short repeats
// and literals leave the list alone.
constexpr void RepsAfterRep(const uint32_t* from, uint32_t* to, uint32_t k) {
  const uint32_t d = from[k];
  for (uint32_t i = 3; i > k; --i) to[i] = from[i];
  for (uint32_t i = k; i > 0; --i) to[i] = from[i - 1];
  to[0] = d;
}

constexpr void RepsAfterMatch(const uint32_t* from, uint32_t* to, uint32_t d) {
  to[3] = from[2];
  to[2] = from[1];
  to[1] = from[0];
  to[0] = d;
}
