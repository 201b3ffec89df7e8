// The x86 call transform: the delay line steps and the two in-place passes.
#include <bit>
#include <cstring>

#include "blocks/FilterState.h"

namespace {

// A displacement within +-16 MiB has a top byte of 00 or FF: adding 2^24
// maps exactly those values onto 0..0x1FFFFFF.
constexpr uint32_t NearBias = 0x1000000;
constexpr uint32_t NearMask = 0x1FFFFFF;
// Opcodes E8 and E9 in Older's top byte: adding 0x18000000 maps exactly
// those onto 0..0x1FFFFFF.
constexpr uint32_t OpcodeBias = 0x18000000;
// Bytes of the line ahead of an examined opcode: its operand.
constexpr uint32_t OperandBytes = 4;
constexpr uint32_t FirstExamined = OperandBytes + 1;

inline void Reset(ExeFilterState& s) {
  s.Recent = 0;
  s.Older = 0;
  s.Position = 0;
  s.NextAllowed = FirstExamined;
  s.ValidBits = 0xFF;
}

// Takes b into the line; returns the byte that leaves, or -1 for a filler.
inline int Push(ExeFilterState& s, uint32_t b) {
  int leaving = (s.ValidBits & 0x80) ? -1 : int(s.Older & 0xFF);
  s.Older = (s.Older >> 8) | (s.Recent << 24);
  s.Recent = (s.Recent >> 8) | (b << 24);
  s.Position++;
  s.ValidBits = uint8_t(s.ValidBits << 1);
  return leaving;
}

// Examines the candidate opcode before the next byte is taken in. Position
// is then the offset of the byte after the operand, so displacement plus
// Position is the target within the block.
template <bool Decode>
inline void Examine(ExeFilterState& s) {
  if (s.Position < s.NextAllowed || s.Older + OpcodeBias > NearMask) return;
  s.NextAllowed = s.Position + OperandBytes;
  uint32_t a = s.Recent + NearBias;
  if (a > NearMask) return;
  if constexpr (Decode)
    s.Recent = ((ExeUnshuffle(a) - s.Position) & NearMask) - NearBias;
  else
    s.Recent = ExeShuffle(a + s.Position) - NearBias;
}

inline int Drain(ExeFilterState& s) {
  if (s.ValidBits == 0xFF) {
    Reset(s);
    return -1;
  }
  // Fillers in front (a block shorter than the line) leave unseen.
  int leaving;
  do {
    leaving = (s.ValidBits & 0x80) ? -1 : int(s.Older & 0xFF);
    s.Older = (s.Older >> 8) | (s.Recent << 24);
    s.Recent >>= 8;
    s.ValidBits = uint8_t((s.ValidBits << 1) | 1);
    s.Position++;
  } while (leaving < 0);
  return leaving;
}

// Bytes from the first E8/E9 at or after p up to end, or end when none.
// Eight bytes per step: y has a zero byte exactly where (byte & FE) == E8;
// the lowest flagged byte is always a true zero (a false flag can only sit
// above a true one), and the lowest is the first in memory on little-endian.
inline uint32_t NextOpcode(const uint8_t* data, uint32_t p, uint32_t end) {
  constexpr uint64_t Ones = 0x0101010101010101ull;
  if constexpr (std::endian::native == std::endian::little) {
    for (; p + 8 <= end; p += 8) {
      uint64_t w;
      memcpy(&w, data + p, 8);
      uint64_t y = (w & (Ones * 0xFE)) ^ (Ones * 0xE8);
      uint64_t zero = (y - Ones) & ~y & (Ones * 0x80);
      if (zero != 0) return p + uint32_t(std::countr_zero(zero) >> 3);
    }
  }
  while (p < end && (data[p] & 0xFE) != 0xE8) ++p;
  return p;
}

// The delay line stated over buffer offsets: the opcode at p is judged when
// p + 5 < len (the line examines before taking in the byte after the
// operand, and never while draining), on the buffer as rewritten so far;
// an examined opcode shields the next three offsets.
template <bool Decode>
void Pass(uint8_t* data, uint32_t len) {
  if (len <= FirstExamined) return;
  const uint32_t end = len - FirstExamined;  // first offset never judged
  uint32_t p = NextOpcode(data, 0, end);
  while (p < end) {
    uint32_t operand;
    memcpy(&operand, data + p + 1, 4);
    if constexpr (std::endian::native != std::endian::little) operand = __builtin_bswap32(operand);
    uint32_t a = operand + NearBias;
    if (a <= NearMask) {
      uint32_t position = p + FirstExamined;
      uint32_t v = Decode ? ((ExeUnshuffle(a) - position) & NearMask) - NearBias
                          : ExeShuffle(a + position) - NearBias;
      for (uint32_t b = 0; b < OperandBytes; ++b) data[p + 1 + b] = uint8_t(v >> (8 * b));
    }
    p = NextOpcode(data, p + OperandBytes, end);
  }
}

}  // namespace

void FilterState::ExeReset() { Reset(Exe); }
int FilterState::ExePush(uint8_t b) { return Push(Exe, b); }

int FilterState::ExeEncodeStep(uint8_t b) {
  Examine<false>(Exe);
  return Push(Exe, b);
}

int FilterState::ExeDecodeStep(uint8_t b) {
  Examine<true>(Exe);
  return Push(Exe, b);
}

int FilterState::ExeDrain() { return Drain(Exe); }

void FilterState::ExeEncode(uint8_t* data, uint32_t len) {
  Pass<false>(data, len);
  Reset(Exe);
}

void FilterState::ExeDecode(uint8_t* data, uint32_t len) {
  Pass<true>(data, len);
  Reset(Exe);
}
