/*
 * Allocates and resets the session's probability cells and holds the out-of-line VLZ token coders.
 * Reset brings every table back to ProbInit but skips a media table no codec has used, and refills
 * only the listed literal rows when ResetOnlyLiteralRows named them. Each encoder codes its
 * decision bits in the current state's TokenProbs triple, then its fields, then moves State. Each
 * decoder runs the shared field decoder on a local CodeReader and saves it before moving State.
 */
#include "engine/Models.h"

#include <cstdlib>

#include "engine/Errors.h"

int Models::Alloc() {
  // The block of the previous session serves again: Reset sets every cell,
  // and a fresh block would be paid for in page faults at every session.
  if (LiteralProbs) return 0;
  LiteralProbs = static_cast<Probability*>(calloc(LiteralCellCount, sizeof(Probability)));
  return LiteralProbs != nullptr ? 0 : ErrNoMemory;
}

void Models::ResetOnlyLiteralRows(const uint64_t rows[4]) {
  for (int i = 0; i < 4; i++) LiteralRowsUsed[i] = rows[i];
  LiteralRowsKnown = true;
}

void Models::FreeLiteralProbs() {
  free(LiteralProbs);
  LiteralProbs = nullptr;
  LiteralRowsKnown = false;  // a new block starts as zeros
}

template <size_t N>
static void Fill(Probability (&cells)[N]) {
  for (Probability& cell : cells) cell = ProbInit;
}

void Models::Reset() {
  Fill(TokenProbs);
  if (LiteralProbs && LiteralRowsKnown) {
    // Row r is bit r & 63 of LiteralRowsUsed[r >> 6] and owns cells 256r..256r+255, the block that
    // LiteralContext = byte * 256 selects.
    for (uint32_t row = 0; row < 256; row++)
      if (LiteralRowsUsed[row >> 6] >> (row & 63) & 1)
        for (uint32_t i = 0; i < 256; i++) LiteralProbs[256 * row + i] = ProbInit;
  } else if (LiteralProbs) {
    for (uint32_t i = 0; i < LiteralCellCount; i++) LiteralProbs[i] = ProbInit;
  }
  // A named row set serves one Reset only; the next Reset refills all 256 rows unless
  // ResetOnlyLiteralRows runs again.
  LiteralRowsKnown = false;
  if (ImageProbsUsed) Fill(ImageProbs);
  if (AudioProbsUsed) Fill(AudioProbs);
  ImageProbsUsed = AudioProbsUsed = false;
  for (auto& row : RepIndexProbs) Fill(row);
  Fill(DistSlotProbs);
  for (auto& row : LenSlotProbs) Fill(row);
  State = 0;
  LiteralContext = 0;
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
  CodeReader rc(*Coder);
  DecodeRepFields(rc, State, index, lengthMinus2);
  // The reader's progress goes back to *Coder only here, so this must come before any other use of
  // the coder.
  rc.Save();
  State = NextStateTable[TokenRep][State];
}

void Models::EncodeMatch(uint32_t distance, uint32_t lengthMinus3) {
  RangeCoder& rc = *Coder;
  Probability* t = &TokenProbs[3 * State];
  rc.EncodeBit(&t[0], 1);
  rc.EncodeBit(&t[1], 1);
  uint32_t slot = DistSlot(distance);
  EncodeTree<8>(rc, DistSlotProbs, slot);
  // Example: distance 300 has k = 8 and falls in slot 16 + 32 + 1 = 49, whose base is 288; 12 goes
  // out as 5 raw bits.
  if (uint32_t extra = DistExtraTable[slot]) rc.PutBitsLong(distance - DistBaseTable[slot], extra);
  uint32_t cls = DistClass(distance);
  // Distance 300 is class 1, so length 4 (lengthMinus3 = 1) is coded as value 0 in
  // LenSlotProbs[2].
  EncodeLength(rc, LenSlotProbs[1 + cls], lengthMinus3 - cls);
  State = NextStateTable[TokenMatch][State];
}

void Models::DecodeMatch(uint32_t* distance, uint32_t* lengthMinus3) {
  CodeReader rc(*Coder);
  DecodeMatchFields(rc, distance, lengthMinus3);
  rc.Save();
  State = NextStateTable[TokenMatch][State];
}
