#include "engine/Models.h"

#include <cstdlib>

#include "engine/BitPrices.h"
#include "engine/Errors.h"

uint32_t RawLiterals = 0;
uint32_t LiteralContext = 0;

int Models::Alloc() {
  BuildPriceTable();
  FreeLiteralProbs();
  LiteralProbs = static_cast<Probability*>(calloc(LiteralCellCount, sizeof(Probability)));
  if (!LiteralProbs) FatalNoMemory();
  return 0;
}

void Models::FreeLiteralProbs() {
  free(LiteralProbs);
  LiteralProbs = nullptr;
}

template <size_t N>
static void Fill(Probability (&cells)[N]) {
  for (Probability& cell : cells) cell = ProbInit;
}

void Models::Reset() {
  Fill(TokenProbs);
  if (LiteralProbs)
    for (uint32_t i = 0; i < LiteralCellCount; i++) LiteralProbs[i] = ProbInit;
  Fill(ImageProbs);
  Fill(AudioProbs);
  for (auto& row : RepIndexProbs) Fill(row);
  Fill(DistSlotProbs);
  for (auto& row : LenSlotProbs) Fill(row);
  State = 0;
  LiteralContext = 0;
}

// Length value v: slot as a 6-bit tree, then v - base raw (at most 16 bits).
static VX_INLINE void EncodeLength(RangeCoder& rc, Probability* tree, uint32_t value) {
  uint32_t slot = LenSlot(value);
  EncodeTree<6>(rc, tree, slot);
  if (uint32_t extra = LenExtraTable[slot]) rc.PutBits(value - LenBaseTable[slot], extra);
}

static VX_INLINE uint32_t DecodeLength(RangeCoder& rc, Probability* tree) {
  uint32_t slot = DecodeTree<6>(rc, tree);
  return LenBaseTable[slot] + rc.GetBits(LenExtraTable[slot]);
}

void Models::EncodeShortRep() {
  RangeCoder& rc = *Coder;
  Probability* t = &TokenProbs[3 * State];
  rc.EncodeBit(&t[0], 1);
  rc.EncodeBit(&t[1], 0);
  rc.EncodeBit(&t[2], 1);
  State = NextStateTable[TokenShortRep][State];
}

void Models::EncodeRep(uint32_t index, uint32_t lengthMinus2) {
  RangeCoder& rc = *Coder;
  Probability* t = &TokenProbs[3 * State];
  rc.EncodeBit(&t[0], 1);
  rc.EncodeBit(&t[1], 0);
  rc.EncodeBit(&t[2], 0);
  EncodeTree<2>(rc, RepIndexProbs[State], index);
  EncodeLength(rc, LenSlotProbs[0], lengthMinus2);
  State = NextStateTable[TokenRep][State];
}

void Models::DecodeRep(uint32_t* index, uint32_t* lengthMinus2) {
  *index = DecodeTree<2>(*Coder, RepIndexProbs[State]);
  *lengthMinus2 = DecodeLength(*Coder, LenSlotProbs[0]);
  State = NextStateTable[TokenRep][State];
}

void Models::EncodeMatch(uint32_t distance, uint32_t lengthMinus3) {
  RangeCoder& rc = *Coder;
  Probability* t = &TokenProbs[3 * State];
  rc.EncodeBit(&t[0], 1);
  rc.EncodeBit(&t[1], 1);
  uint32_t slot = DistSlot(distance);
  EncodeTree<8>(rc, DistSlotProbs, slot);
  if (uint32_t extra = DistExtraTable[slot]) rc.PutBitsLong(distance - DistBaseTable[slot], extra);
  uint32_t cls = DistClass(distance);
  EncodeLength(rc, LenSlotProbs[1 + cls], lengthMinus3 - cls);
  State = NextStateTable[TokenMatch][State];
}

void Models::DecodeMatch(uint32_t* distance, uint32_t* lengthMinus3) {
  RangeCoder& rc = *Coder;
  uint32_t slot = DecodeTree<8>(rc, DistSlotProbs);
  uint32_t d = DistBaseTable[slot];
  if (uint32_t extra = DistExtraTable[slot]) d += rc.GetBitsLong(extra);
  uint32_t cls = DistClass(d);
  *distance = d;
  *lengthMinus3 = cls + DecodeLength(rc, LenSlotProbs[1 + cls]);
  State = NextStateTable[TokenMatch][State];
}
