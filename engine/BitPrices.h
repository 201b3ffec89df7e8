// Bit prices for the optimal parser, in units of 1/128 bit.
//
// PriceTable[k] is the cost of coding a 1 in a cell holding k, that is
// trunc(-128 * log2((k + 1) / 4095)); a 0 in a cell holding p costs
// PriceTable[4095 - p]. Cells stay within 31..4064, so only entries 31..4064
// (prices 895 down to 1) are looked up. The table is constant data
// (engine/BitPriceTable.h): every build prices alike and the parser makes the
// same choices.
//
// The price functions walk exactly the cells the symbol coders in
// engine/Models.h would use, with the cells as they stand, and change
// nothing. Raw BitStream bits cost 128 each; a literal sent raw costs 1024 in
// all, its decision bit included.
#pragma once

#include <cstdint>

#include "engine/BitPriceTable.h"
#include "engine/Inline.h"
#include "engine/Models.h"

inline constexpr uint32_t RawBitPrice = 128;

static_assert(sizeof(PriceTable) / sizeof(PriceTable[0]) == ProbOne);

// The generator of PriceTable: trunc(-128 * log2((k + 1) / 4095)) with fixed
// float/double steps, for k in 0..4095.
uint32_t ComputeBitPrice(uint32_t k);

VX_INLINE uint32_t BitPrice(uint32_t bit, uint32_t p) {
  return PriceTable[bit ? p : ProbOne - 1 - p];
}

template <uint32_t N>
VX_INLINE uint32_t PriceTree(const Probability* tree, uint32_t value) {
  uint32_t node = 1;
  uint32_t price = 0;
#pragma GCC unroll 8
  for (int i = int(N) - 1; i >= 0; i--) {
    uint32_t bit = (value >> i) & 1;
    price += BitPrice(bit, tree[node]);
    node = 2 * node + bit;
  }
  return price;
}

VX_INLINE uint32_t PriceLength(const Probability* tree, uint32_t value) {
  uint32_t slot = LenSlot(value);
  return PriceTree<6>(tree, slot) + RawBitPrice * LenExtraTable[slot];
}

inline uint32_t Models::PriceLiteral(uint32_t state, uint32_t context, uint32_t byte) const {
  if (RawLiterals) return 8 * RawBitPrice;
  return BitPrice(0, TokenProbs[3 * state]) + PriceTree<8>(LiteralProbs + context, byte);
}

inline uint32_t Models::PriceShortRep(uint32_t state) const {
  const Probability* t = &TokenProbs[3 * state];
  return BitPrice(1, t[0]) + BitPrice(0, t[1]) + BitPrice(1, t[2]);
}

// Repeat of the given index; note the length is passed minus 1.
inline uint32_t PriceRep(const Models& m, uint32_t state, uint32_t index, uint32_t lengthMinus1) {
  const Probability* t = &m.TokenProbs[3 * state];
  return BitPrice(1, t[0]) + BitPrice(0, t[1]) + BitPrice(0, t[2]) +
         PriceTree<2>(m.RepIndexProbs[state], index) + PriceLength(m.LenSlotProbs[0], lengthMinus1 - 1);
}

// Match at distance 1..2^29-1; note the length is passed minus 2.
inline uint32_t PriceMatch(const Models& m, uint32_t state, uint32_t distance, uint32_t lengthMinus2) {
  const Probability* t = &m.TokenProbs[3 * state];
  uint32_t slot = DistSlot(distance);
  uint32_t cls = DistClass(distance);
  return BitPrice(1, t[0]) + BitPrice(1, t[1]) + PriceTree<8>(m.DistSlotProbs, slot) +
         RawBitPrice * DistExtraTable[slot] + PriceLength(m.LenSlotProbs[1 + cls], lengthMinus2 - 1 - cls);
}
