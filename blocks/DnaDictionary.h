// Codon substitution for DNA text.
//
// Triplets of a, t, c, g (either case, not mixed) are replaced by one byte
// each, codes 128..255. Bytes 0..127 stand for themselves; a byte of 128 or
// more is escaped by doubling it. So the decoder can tell a doubled literal
// from a code, the encoder never writes a code that equals the byte right
// after the codon, nor the same code twice in a row. As with the word
// substitution the output is padded with spaces to the run's length.
//
// The codon trie is built at compile time and shared by every session.
#pragma once

#include <cstdint>

#include "blocks/FilterState.h"

inline constexpr uint32_t DnaCodonCount = 128;
inline constexpr uint32_t DnaFirstCode = 128;  // code of DnaCodonTable entry 1
inline constexpr uint32_t DnaTrieCapacity = 512;
inline constexpr uint32_t DnaMinRun = 512;     // shorter DNA runs are not substituted

// Entry k (1-based) has code 127 + k. Entries 1..64 hold the lower-case
// triplet with 16 * third + 4 * first + second = k - 1 over a=0, t=1, c=2,
// g=3; entries 65..128 the same triplets in upper case.
extern const char DnaCodonTable[DnaCodonCount][8];
extern const LetterTrie<DnaTrieCapacity> DnaTrie;  // CodeMap: code -> 1-based DnaCodonTable entry

// Substitutes codons in place. Returns the substituted length before the
// space fill (never 0), or 0 with data unchanged when the output would pass
// 0.95 * len bytes.
uint32_t DnaEncode(uint8_t* data, uint32_t len, ScratchBuffer& scratch);
// 0 for runs under DnaMinRun bytes, else DnaEncode.
uint32_t TryDnaEncode(uint8_t* data, uint32_t len, ScratchBuffer& scratch);
// Rebuilds len bytes in place. Returns 0, or ErrBadData when a codon or
// escape would run past len output bytes or past the block's len input
// bytes; nothing outside buf[0..len) is read or written either way.
int DnaDecode(uint8_t* buf, uint32_t len, ScratchBuffer& scratch);
