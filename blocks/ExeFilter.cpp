// The x86 call transform: the delay line steps and the two in-place passes.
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

// The line lives in a local copy so it stays in registers; output lags
// input by the line's eight bytes, so no byte is overwritten before it has
// been read.
template <bool Decode>
void Pass(ExeFilterState& state, uint8_t* data, uint32_t len) {
  ExeFilterState s;
  Reset(s);
  uint32_t out = 0;
  for (uint32_t k = 0; k < len; ++k) {
    Examine<Decode>(s);
    int r = Push(s, data[k]);
    if (r >= 0) data[out++] = uint8_t(r);
  }
  for (int r; (r = Drain(s)) >= 0;) data[out++] = uint8_t(r);
  Reset(state);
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
  Reset(Exe);
  Pass<false>(Exe, data, len);
}

void FilterState::ExeDecode(uint8_t* data, uint32_t len) {
  Reset(Exe);
  Pass<true>(Exe, data, len);
}
