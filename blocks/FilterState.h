// Transform state held by the engine: the English-word trie with its code
// map, and the x86 call transform's delay line.
//
// Word substitution. Frequent lower-case letter groups of English text are
// replaced by one byte each (codes 130..251); bytes 0..129 stand for
// themselves and 254 escapes a literal byte of 130 or more. The encoder
// works in place and pads its shorter output with spaces up to the run's
// length, so the LZ block behind it covers exactly the run; the decoder
// rebuilds the run's length from the front and never looks at the padding.
// The trie is built at compile time and shared by every session.
//
// x86 call transform. E8 (call) and E9 (jump) are followed by a 32-bit
// displacement from the end of the instruction. When the displacement lies
// within +-16 MiB (top byte 00 or FF) it is replaced by the target's offset
// in the block, biased by 2^24, cut to 25 bits and byte-reordered, so every
// call of one routine carries the same four bytes. The operand bytes are
// rewritten while they sit in an 8-byte delay line, which lets the pass run
// in place: output is written eight bytes behind input. An examined opcode
// shields the next three positions from examination whether or not its
// operand was rewritten; a rewritten operand's top byte is 00 or FF again, so
// the decoder reaches the same decisions at every offset. The line is reset
// at the start and end of every call: each block is transformed on its own.
#pragma once

#include <cstdint>

#include "blocks/Scratch.h"
#include "blocks/WordTrie.h"

inline constexpr uint32_t TextTrieCapacity = 300;
inline constexpr uint32_t TextWordCount = 122;
inline constexpr uint32_t TextFirstCode = 130;   // code of TextWordTable entry 1
inline constexpr uint32_t TextEscape = 254;      // precedes a literal byte >= TextFirstCode
inline constexpr uint32_t TextMinRun = 0x4000;   // shorter text runs are not substituted

// Words in 8-byte zero-padded slots; entry k (1-based) has code 129 + k.
extern const char TextWordTable[TextWordCount][8];
extern const LetterTrie<TextTrieCapacity> TextTrie;

// The x86 transform's delay line. Seen oldest first it holds Older's bytes
// from least to most significant, then Recent's: when full, Recent is the
// little-endian value of the last four bytes taken in and Older's top byte
// is the candidate opcode before them.
struct ExeFilterState {
  uint32_t Recent;       // newest byte in the most significant position
  uint32_t Older;        // least significant byte leaves next
  uint32_t Position;     // bytes taken in since the reset
  uint32_t NextAllowed;  // first Position at which an opcode may be examined
  uint8_t ValidBits;     // bit 7: byte leaving next, bit 0: newest; 1 = filler
};

struct FilterState {
  ExeFilterState Exe;
  // The session's work buffer, for every transform that needs one
  // (word and codon substitution, stride transpose).
  ScratchBuffer Scratch;

  // Substitutes English words in place. Returns 1 when the output (padded
  // with spaces to len) fits in 0.82 * len bytes, else 0 with data unchanged.
  int TextEncode(uint8_t* data, uint32_t len);
  // 0 for runs under TextMinRun bytes, else TextEncode.
  int TryTextEncode(uint8_t* data, uint32_t len);
  // Rebuilds len bytes in place. Returns 0, or ErrBadData when a word or
  // escape would run past len output bytes or past the block's len input
  // bytes; nothing outside buf[0..len) is read or written either way.
  int TextDecode(uint8_t* buf, uint32_t len);

  // The x86 call transform and its inverse, in place; every input is valid.
  void ExeEncode(uint8_t* data, uint32_t len);
  void ExeDecode(uint8_t* data, uint32_t len);

  // Building blocks of the two passes. The byte-taking calls return the
  // byte that left the line, or -1 when a filler left (ExeDrain: when the
  // line is empty, after which it is reset).
  void ExeReset();
  int ExePush(uint8_t b);
  int ExeEncodeStep(uint8_t b);
  int ExeDecodeStep(uint8_t b);
  int ExeDrain();
};

// Byte reordering of a 25-bit call target: result byte 0 holds bits 17..24,
// byte 1 bits 9..16, byte 2 bits 1..8 and bit 24 holds bit 0. Grouping the
// high bits first keeps nearby targets' operands similar from the front.
constexpr uint32_t ExeShuffle(uint32_t x) {
  uint32_t d = x << 7;
  return (d >> 24) | (((d >> 16) & 0xFF) << 8) | (((d >> 8) & 0xFF) << 16) | ((d & 0xFF) << 17);
}

// Inverse of ExeShuffle for a <= 0x1FFFFFF.
constexpr uint32_t ExeUnshuffle(uint32_t a) {
  return ((((a >> 8) & 0xFF) << 16) | (((a >> 16) & 0xFF) << 8) | ((a >> 24) << 7) | (a << 24)) >> 7;
}
