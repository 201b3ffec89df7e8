// Binary range coder on the CodeStream plus a raw-bit writer/reader on the
// BitStream, the one coder object of a session.
//
// Probability model: a cell (u16) holds p, the probability that the next bit
// is 1, in units of 1/4096 (12 bits). Cells start at 2048 and move 1/32 of
// the way towards each coded bit (p += (4095 - p) >> 5 after a 1, p -= p >> 5
// after a 0), which keeps a cell started at 2048 within 31..4064 for ever, so
// a bound never collapses to 0 and one renormalisation step always restores
// Range to 2^24 or more. A 1 takes the lower part of the interval.
//
// Carry scheme: Low is 33 bits wide (bit 32 is a pending carry). The top byte
// of the 32-bit interval is held back in Cache, together with a run of 0xFF
// bytes behind it (CacheSize counts both), until a later byte proves that no
// carry can reach it any more; a carry then emits Cache + 1 and turns the run
// of 0xFF into 0x00. The first byte of every CodeStream is the initial cache
// and always 0. Flush pushes out the cache and the four bytes of Low and one
// pad byte 0.
//
// Raw fields go MSB first into the BitStream with no alignment between them.
// Flush adds the pending partial byte (zero-filled) and one more 0 byte.
//
// Why the trailing bytes: readers fetch a stream's next chunk as soon as they
// take the last byte of the current one. A decoder of a well-formed session
// takes at most the bytes ShiftLow emitted and the bit reader at most the
// partial byte, so the pad byte and the extra 0 byte keep every reader short
// of its stream's end: it never asks for a chunk past its session's last.
//
// Buffers: each stream is gathered in one buffer of the stream chunk size
// (owned by the session) and handed over or fetched a whole chunk at a time,
// exactly when the buffer fills or its last byte is taken. When a reader gets
// no further chunk (damaged or cut-off archive) it is fed zero bytes from its
// own buffer instead: it never reads past the length reported for a chunk.
#pragma once

#include <cstdint>

#include "engine/Errors.h"
#include "engine/IOProcedures.h"
#include "engine/Inline.h"

using Probability = uint16_t;

inline constexpr uint32_t ProbBits = 12;
inline constexpr uint32_t ProbOne = 1u << ProbBits;   // 4096: probability 1.0
inline constexpr uint32_t ProbInit = ProbOne / 2;     // every cell's start value
inline constexpr uint32_t ProbMoveBits = 5;           // adapt by 1/32 of the distance
inline constexpr uint32_t RangeTop = 1u << 24;        // renormalise below this

// The interval split and cell update of one decoded bit, without the
// renormalisation: the coder object and the local-state CodeReader differ
// only in how they take the next byte, so they share this step.
VX_INLINE uint32_t DecodeBitStep(Probability* cell, uint32_t& range, uint32_t& code) {
  uint32_t p = *cell;
  uint32_t bound = (range >> ProbBits) * p;
  if (code < bound) {
    range = bound;
    *cell = Probability(p + ((ProbOne - 1 - p) >> ProbMoveBits));
    return 1;
  }
  code -= bound;
  range -= bound;
  *cell = Probability(p - (p >> ProbMoveBits));
  return 0;
}

// Bits of a block's length field: blocks never exceed one read chunk
// (0x7FFFFF bytes).
inline constexpr uint32_t BlockLengthBits = 23;

class RangeCoder {
 public:
  IOProcedures* Io = nullptr;
  uint8_t* CodeBuf = nullptr;   // CodeStream buffer, owned by the session
  uint8_t* BitBuf = nullptr;    // BitStream buffer, owned by the session
  uint32_t CodeLen = 0;         // encoding: capacity; decoding: length of the chunk in CodeBuf
  uint32_t BitLen = 0;          // the same for BitBuf
  uint32_t Mode = 0;            // ModeCompress or ModeDecompress
  uint64_t Low = 0;             // encoder: interval low end in bits 0..31, carry in bit 32
  uint64_t CacheSize = 0;       // encoder: bytes held back (Cache plus the 0xFF run behind it)
  uint32_t Range = 0;           // interval width, >= 2^24 between bits
  uint32_t Code = 0;            // decoder: code value minus the low end
  uint8_t Cache = 0;            // encoder: byte held back because a carry may still change it
  uint32_t BitCount = 0;        // pending bits in BitAcc (writer: 0..7 between calls)
  uint32_t BitAcc = 0;          // pending bits are the low BitCount bits, oldest at the top
  uint8_t* CodeCursor = nullptr;  // next byte to write or read in CodeBuf
  uint8_t* BitCursor = nullptr;   // next byte to write or read in BitBuf
  uint32_t BitFill = 0;         // bytes written to / taken from BitBuf since its last hand-over / fetch
  uint32_t CodeFill = 0;        // the same for CodeBuf
  uint64_t Flushed = 0;         // total of chunk lengths handed over / used up this session
  uint32_t Capacity = 0;        // size of each buffer (the stream chunk size)

  // Begins a session over the two buffers of `size` bytes each. Decoding
  // fetches the first chunk of each stream and primes Code from CodeStream
  // bytes 1..4 (byte 0 is the encoder's initial cache).
  void Start(uint32_t mode, uint8_t* codeBuf, uint8_t* bitBuf, uint32_t size);

  VX_INLINE void EncodeBit(Probability* cell, uint32_t bit) {
    uint32_t p = *cell;
    uint32_t bound = (Range >> ProbBits) * p;
    if (bit) {
      Range = bound;
      *cell = Probability(p + ((ProbOne - 1 - p) >> ProbMoveBits));
    } else {
      Low += bound;
      Range -= bound;
      *cell = Probability(p - (p >> ProbMoveBits));
    }
    if (Range < RangeTop) {
      Range <<= 8;
      ShiftLow();
    }
  }

  VX_INLINE uint32_t DecodeBit(Probability* cell) {
    uint32_t bit = DecodeBitStep(cell, Range, Code);
    if (Range < RangeTop) {
      Range <<= 8;
      Code = (Code << 8) | TakeCodeByte();
    }
    return bit;
  }

  // Moves the top byte of Low towards the output (carry and cache scheme).
  void ShiftLow();

  // Appends the n (1..16) low bits of value; value must be below 2^n.
  VX_INLINE void PutBits(uint32_t value, uint32_t n) {
    BitAcc = (BitAcc << n) | value;
    BitCount += n;
    while (BitCount >= 8) {
      BitCount -= 8;
      PutBitByte(uint8_t(BitAcc >> BitCount));
    }
  }

  // Takes the next n (0..16) bits; n = 0 returns 0 and consumes nothing.
  VX_INLINE uint32_t GetBits(uint32_t n) {
    while (n > BitCount) {
      BitAcc = (BitAcc << 8) | TakeBitByte();
      BitCount += 8;
    }
    BitCount -= n;
    return (BitAcc >> BitCount) & ((1u << n) - 1);
  }

  VX_INLINE uint32_t Get16() { return GetBits(16); }

  // Fields of up to 32 bits, sent as the high n-16 bits and then 16 bits.
  VX_INLINE void PutBitsLong(uint32_t value, uint32_t n) {
    if (n > 16) {
      PutBits(value >> 16, n - 16);
      PutBits(value & 0xFFFF, 16);
    } else {
      PutBits(value, n);
    }
  }
  VX_INLINE uint32_t GetBitsLong(uint32_t n) {
    if (n > 16) {
      uint32_t high = GetBits(n - 16);
      return (high << 16) | GetBits(16);
    }
    return GetBits(n);
  }

  // The length field of every LZ and media block header and of the text and
  // DNA block headers: 7 bits of length bits 16..22, then bits 0..15.
  void PutBlockLength(uint32_t len) { PutBitsLong(len, BlockLengthBits); }
  uint32_t GetBlockLength() { return GetBitsLong(BlockLengthBits); }

  // Ends an encoding session: writes out both streams completely, the final
  // CodeStream chunk before the final BitStream chunk (which may be empty).
  void Flush();

 private:
  VX_INLINE void PutBitByte(uint8_t byte) {
    *BitCursor++ = byte;
    if (++BitFill == BitLen) [[unlikely]] HandOverBits();
  }
  VX_INLINE uint32_t TakeCodeByte() {
    uint32_t byte = *CodeCursor++;
    if (++CodeFill == CodeLen) [[unlikely]] FetchCode();
    return byte;
  }
  VX_INLINE uint32_t TakeBitByte() {
    uint32_t byte = *BitCursor++;
    if (++BitFill == BitLen) [[unlikely]] FetchBits();
    return byte;
  }

  friend class CodeReader;

  void EmitCodeByte(uint8_t byte);
  // A CodeReader took the last byte of the chunk: fetch the next one.
  VX_NOINLINE void FetchCodeAfterLast();
  VX_NOINLINE void HandOverBits();
  VX_NOINLINE void FetchCode();
  VX_NOINLINE void FetchBits();
  // Reads the next chunk of one stream into buf; with no usable chunk the
  // buffer becomes a full chunk of zeros. Returns the length to consume.
  uint32_t Fetch(bool code, uint8_t* buf);
};

// The decoding side of the range coder held in locals. DecodeBit on the
// coder object itself stores Range and Code back after every bit and loads
// them again for the next, because its rarely taken chunk fetch needs them in
// memory; callgrind showed those round trips as a large share of decode time.
// A CodeReader built on the stack for a whole token loop keeps Range, Code
// and the cursor in registers, and its fetch path touches only the coder
// object, never the reader's fields.
//
// While a reader is live, its owner's CodeStream fields are stale: nothing
// but the reader may take CodeStream bytes until Save. The BitStream (GetBits)
// is independent and may be used in between.
class CodeReader {
 public:
  VX_INLINE explicit CodeReader(RangeCoder& owner)
      : Range(owner.Range), Code(owner.Code), Cursor(owner.CodeCursor),
        End(owner.CodeBuf + owner.CodeLen), Owner(&owner) {}

  // Hands the state back; the owner's fills and cursor then read as if the
  // owner had taken every byte itself.
  VX_INLINE void Save() const {
    Owner->Range = Range;
    Owner->Code = Code;
    Owner->CodeCursor = Cursor;
    Owner->CodeFill = uint32_t(Cursor - Owner->CodeBuf);
  }

  RangeCoder& Coder() const { return *Owner; }

  // Decodes an N-bit tree (cells 1 .. 2^N - 1, top bit first; the same
  // steps as DecodeTree in engine/Models.h), choosing per bit between a
  // branch and conditional moves. A branch on the bit costs next to nothing
  // when predicted and a pipeline flush when not; media residuals are often
  // close to random, where it is mispredicted about half the time. So a cell
  // within Skew of 50/50 (Skew <= p < 4096 - Skew) takes the branch-free
  // step, with both children's cells loaded before the bit is known, and
  // only a more skewed cell branches on the bit. The choice depends on the
  // cell alone, known long before the bit, so even a mispredicted choice
  // costs little. Renormalisation stays a branch: it is rare and its test
  // would lengthen the chain from one bit to the next.
  template <uint32_t N, uint32_t Skew>
  VX_INLINE uint32_t DecodeTreeMixed(Probability* tree) {
    uint32_t node = 1;
    uint32_t p = tree[1];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < N; i++) {
      uint32_t pair = 0;  // the children of node
      if (i + 1 < N) __builtin_memcpy(&pair, &tree[2 * node], sizeof pair);
      const uint32_t bound = (Range >> ProbBits) * p;
      // After a 1 the cell moves up by (4095 - p) >> 5, after a 0 down by
      // p >> 5; with p = 32a + b these are 127 - a and a, so the two results
      // always lie 127 apart.
      uint32_t cell = p - (p >> ProbMoveBits);
      const uint32_t up = cell + ((ProbOne - 1) >> ProbMoveBits);
      Probability* const at = &tree[node];
      // The compiler cannot tell that a cell stays below 4096, so a skew of
      // 0 (every cell branch-free) would still test it without the first term.
      if (Skew == 0 || p - Skew < ProbOne - 2 * Skew) {
        p = pair & 0xFFFF;
        FlatStep(bound, up, cell, node, p, pair >> 16);
      } else if (Code < bound) {
        Range = bound;
        cell = up;
        node = 2 * node + 1;
        p = pair >> 16;
      } else {
        Range -= bound;
        Code -= bound;
        node = 2 * node;
        p = pair & 0xFFFF;
      }
      *at = Probability(cell);
      Normalize();
    }
    return node - (1u << N);
  }

  // Cells 0..3 of a tree in one load (cell 0 is unused): the top of a tree
  // as DecodeByteAhead takes it.
  static VX_INLINE uint64_t LoadHead(const Probability* tree) {
    uint64_t head;
    __builtin_memcpy(&head, tree, sizeof head);
    return head;
  }

  // Decodes an 8-bit tree with the steps of DecodeTreeMixed<8, Skew>, for a
  // caller whose next tree depends on the byte decoded. The bits form one
  // serial chain; DecodeTreeMixed leaves two loads on it that this takes off:
  // - each bit selects its successor's pair of children from the four
  //   grandchildren it loaded a whole bit earlier;
  // - once seven bits are known the byte has two possible values:
  //   nextTree(b) gives the tree that follows byte b, both candidates' tops
  //   are loaded while the last bit decodes, and the last bit selects one.
  // tree and head (LoadHead(tree)) come in ready and leave as the next tree
  // and its top, so the next byte's first bit starts right away.
  template <uint32_t Skew, class NextTree>
  VX_INLINE uint32_t DecodeByteAhead(Probability*& tree, uint64_t& head, NextTree&& nextTree) {
    Probability* const t = tree;
    uint32_t node = 1;
    uint32_t p = uint32_t(head >> 16) & 0xFFFF;
    uint32_t pair = uint32_t(head >> 32);  // the children of node
    Probability* treeLo = t;               // the next tree after a 0 last bit ...
    Probability* treeHi = t;               // ... and after a 1
    uint64_t headLo = 0, headHi = 0;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; i++) {
      uint64_t quad = 0;  // the grandchildren of node, the next bit's pair either way
      if (i < 6) __builtin_memcpy(&quad, &t[4 * node], sizeof quad);
      if (i == 7) {
        const uint32_t prefix = 2 * (node - 128);
        treeLo = nextTree(prefix);
        treeHi = nextTree(prefix + 1);
        headLo = LoadHead(treeLo);
        headHi = LoadHead(treeHi);
      }
      const uint32_t quadLo = uint32_t(quad);
      const uint32_t quadHi = uint32_t(quad >> 32);
      const uint32_t bound = (Range >> ProbBits) * p;
      uint32_t cell = p - (p >> ProbMoveBits);  // see DecodeTreeMixed
      const uint32_t up = cell + ((ProbOne - 1) >> ProbMoveBits);
      Probability* const at = &t[node];
      if (p - Skew < ProbOne - 2 * Skew) {
        const uint32_t p1 = pair >> 16;
        p = pair & 0xFFFF;
        pair = quadLo;
        if (i < 6)
          FlatStep(bound, up, cell, node, p, p1, pair, quadHi);
        else if (i == 6)
          FlatStep(bound, up, cell, node, p, p1);
        else
          FlatStep(bound, up, cell, node, headLo, headHi, treeLo, treeHi);
      } else if (Code < bound) {
        Range = bound;
        cell = up;
        node = 2 * node + 1;
        p = pair >> 16;
        pair = quadHi;
        headLo = headHi;
        treeLo = treeHi;
      } else {
        Range -= bound;
        Code -= bound;
        node = 2 * node;
        p = pair & 0xFFFF;
        pair = quadLo;
      }
      *at = Probability(cell);
      Normalize();
    }
    tree = treeLo;
    head = headLo;
    return node - 256;
  }

  VX_INLINE uint32_t DecodeBit(Probability* cell) {
    uint32_t bit = DecodeBitStep(cell, Range, Code);
    Normalize();
    return bit;
  }

 private:
  // The branch-free step of one tree bit, shared by the tree decoders. The
  // bit is the borrow of Code - bound (1: Code < bound). After a 1, Range
  // becomes bound and Code stays, cell takes up and each selected value a0
  // (and b0) takes its alternative a1 (b1); node gets the bit appended.
  // Compilers turn conditionals like these back into branches, so the
  // conditional moves are written out; the selections a caller needs go into
  // the same asm statement, as the flags do not outlive it.
#if defined(__x86_64__)
#define VX_FLAT_STEP(selections)                                                                       \
  "subl %[bound], %[code]\n\t"                                                                          \
  "cmovbl %[bound], %[rest]\n\t"                                                                        \
  "cmovbl %[old], %[code]\n\t"                                                                          \
  "cmovbl %[up], %[cell]\n\t" selections "adcl %[node], %[node]"
#define VX_FLAT_STEP_OUTPUTS [code] "+&r"(code), [rest] "+&r"(rest), [cell] "+&r"(cell), [node] "+&r"(node)
#define VX_FLAT_STEP_INPUTS [bound] "r"(bound), [old] "r"(Code), [up] "r"(up)
#endif

  template <class A>
  VX_INLINE void FlatStep(uint32_t bound, uint32_t up, uint32_t& cell, uint32_t& node, A& a0, A a1) {
    uint32_t rest = Range - bound;
    uint32_t code = Code;
#if defined(__x86_64__)
    __asm__(VX_FLAT_STEP("cmovb %[a1], %[a0]\n\t")
            : VX_FLAT_STEP_OUTPUTS, [a0] "+&r"(a0)
            : VX_FLAT_STEP_INPUTS, [a1] "r"(a1)
            : "cc");
#else
    if (PortableStep(bound, up, rest, code, cell, node)) a0 = a1;
#endif
    Range = rest;
    Code = code;
  }

  template <class A, class B>
  VX_INLINE void FlatStep(uint32_t bound, uint32_t up, uint32_t& cell, uint32_t& node, A& a0, A a1, B& b0, B b1) {
    uint32_t rest = Range - bound;
    uint32_t code = Code;
#if defined(__x86_64__)
    __asm__(VX_FLAT_STEP("cmovb %[a1], %[a0]\n\tcmovb %[b1], %[b0]\n\t")
            : VX_FLAT_STEP_OUTPUTS, [a0] "+&r"(a0), [b0] "+&r"(b0)
            : VX_FLAT_STEP_INPUTS, [a1] "r"(a1), [b1] "r"(b1)
            : "cc");
#else
    if (PortableStep(bound, up, rest, code, cell, node)) a0 = a1, b0 = b1;
#endif
    Range = rest;
    Code = code;
  }

#if defined(__x86_64__)
#undef VX_FLAT_STEP
#undef VX_FLAT_STEP_OUTPUTS
#undef VX_FLAT_STEP_INPUTS
#else
  // The same step with masks; returns the bit.
  static VX_INLINE uint32_t PortableStep(uint32_t bound, uint32_t up, uint32_t& rest, uint32_t& code, uint32_t& cell,
                                         uint32_t& node) {
    const uint32_t bit = code < bound;
    const uint32_t mask = 0u - bit;
    rest ^= (rest ^ bound) & mask;
    code -= bound & ~mask;
    cell ^= (cell ^ up) & mask;
    node = 2 * node + bit;
    return bit;
  }
#endif

  VX_INLINE void Normalize() {
    if (Range < RangeTop) {
      Range <<= 8;
      Code = (Code << 8) | *Cursor++;
      // The fetch happens as the chunk's last byte is taken, as in
      // RangeCoder::TakeCodeByte.
      if (Cursor == End) [[unlikely]] Refill();
    }
  }

  VX_INLINE void Refill() {
    Owner->FetchCodeAfterLast();
    Cursor = Owner->CodeCursor;
    End = Owner->CodeBuf + Owner->CodeLen;
  }

  uint32_t Range;
  uint32_t Code;
  uint8_t* Cursor;       // next CodeStream byte
  const uint8_t* End;    // one past the chunk's last byte
  RangeCoder* Owner;
};

// The encoding side held in locals, for the media encoders' byte loops (see
// CodeReader for why): Low and Range stay in registers and go back to the
// coder object only around ShiftLow. While a writer is live, its owner's Low
// and Range are stale until Save; PutBits (the BitStream) is independent and
// may be used in between.
class CodeWriter {
 public:
  VX_INLINE explicit CodeWriter(RangeCoder& owner) : Low(owner.Low), Range(owner.Range), Owner(&owner) {}

  VX_INLINE void Save() const {
    Owner->Low = Low;
    Owner->Range = Range;
  }

  // Codes value as an N-bit tree (cells 1 .. 2^N - 1, top bit first; the
  // same steps as EncodeTree in engine/Models.h) without a branch on the
  // bits: they are known here, but a branch on each is mispredicted as often
  // as media residuals are random. The two possible cell values always lie
  // 127 apart (see CodeReader::DecodeTreeMixed).
  template <uint32_t N>
  VX_INLINE void EncodeTreeFlat(Probability* tree, uint32_t value) {
    uint32_t node = 1;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < N; i++) {
      const uint32_t bit = (value >> (N - 1 - i)) & 1;
      const uint32_t mask = 0u - bit;
      const uint32_t p = tree[node];
      const uint32_t bound = (Range >> ProbBits) * p;
      uint32_t range = Range - bound;
#if defined(__x86_64__)
      // A plain conditional here becomes a branch again.
      __asm__("testl %[bit], %[bit]\n\tcmovnzl %[bound], %[range]"
              : [range] "+r"(range)
              : [bit] "r"(bit), [bound] "r"(bound)
              : "cc");
#else
      range ^= (range ^ bound) & mask;
#endif
      Range = range;
      Low += bound & ~mask;
      tree[node] = Probability(p - (p >> ProbMoveBits) + (((ProbOne - 1) >> ProbMoveBits) & mask));
      node = 2 * node + bit;
      if (Range < RangeTop) {
        Range <<= 8;
        ShiftLow();
      }
    }
  }

 private:
  VX_INLINE void ShiftLow() {
    Owner->Low = Low;
    Owner->ShiftLow();
    Low = Owner->Low;
  }

  uint64_t Low;
  uint32_t Range;
  RangeCoder* Owner;
};
