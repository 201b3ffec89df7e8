// Every adaptive probability of a coding session, and the VLZ symbol coders.
//
// Token layout in state s (CodeStream bits in this order):
//   literal       0 (TokenProbs[3s]), the byte
//   match         1, 1 (TokenProbs[3s+1]), distance slot, length slot
//   short repeat  1, 0, 1 (TokenProbs[3s+2])
//   repeat        1, 0, 0, repeat index (2-bit tree, RepIndexProbs[s]), length slot
// then State = NextStateTable[kind][s]. A byte is an 8-bit tree over
// LiteralProbs[LiteralContext + 0..255], or 8 raw bits while RawLiterals is
// set (both fields of Models). Distance slots use one 8-bit tree for every
// state; length slots a 6-bit tree in LenSlotProbs row 0 (repeats) or
// row 1 + distance class (matches).
// The BitStream gets, in order: distance extra bits, length extra bits, raw
// literal bytes; nothing else of a token.
//
// A bit tree of n bits walks node = 1, then node = 2 * node + bit for each bit
// from the most significant down, coding each bit with cell T[node]; cell 0
// is never used.
//
// The decoders start after the decision bits: the LZ block decoder reads
// those itself (it dispatches on them) and calls DecodeLiteral, DecodeMatch or
// DecodeRep, or handles a short repeat itself by moving State along the short
// repeat row. Encoders and decoders leave State at the state after the token.
// Neither touches the repeat list or LiteralContext; the callers keep both.
//
// Limits the coders assume: distance 1..2^29-1, a match length of at least
// 3 + class, a length value below MaxMatchLength, index 0..3, byte 0..255.
// The decoders accept any bit pattern and return values within the slot
// ranges; the block decoder checks them against the window.
//
// Price functions (bits in 1/128 units) stand beside the coders in
// engine/BitPrices.h and walk the same cells.
#pragma once

#include <cstdint>

#include "engine/Inline.h"
#include "engine/LzSymbols.h"
#include "engine/RangeCoder.h"
#include "engine/StopToken.h"

// Codes the bits of value (n bits, most significant first) as a bit tree over
// tree[1 .. 2^n - 1].
template <uint32_t N>
VX_INLINE void EncodeTree(RangeCoder& rc, Probability* tree, uint32_t value) {
  uint32_t node = 1;
#pragma GCC unroll 8
  for (int i = int(N) - 1; i >= 0; i--) {
    uint32_t bit = (value >> i) & 1;
    rc.EncodeBit(&tree[node], bit);
    node = 2 * node + bit;
  }
}

// Coder is a RangeCoder or a CodeReader.
template <uint32_t N, class Coder>
VX_INLINE uint32_t DecodeTree(Coder& rc, Probability* tree) {
  uint32_t node = 1;
#pragma GCC unroll 8
  for (uint32_t i = 0; i < N; i++) node = 2 * node + rc.DecodeBit(&tree[node]);
  return node - (1u << N);
}

// Length value: slot as a 6-bit tree, then the rest raw (at most 16 bits).
VX_INLINE void EncodeLength(RangeCoder& rc, Probability* tree, uint32_t value) {
  uint32_t slot = LenSlot(value);
  EncodeTree<6>(rc, tree, slot);
  if (uint32_t extra = LenExtraTable[slot]) rc.PutBits(value - LenBaseTable[slot], extra);
}

// The LZ token loop decodes every tree branch-free (a skew of 0 sends every
// cell to the conditional-move step). Literal, length and distance-slot bits
// are far less predictable than the media codecs' high bytes: on 4 MiB of
// text, x86 code and the two mixed, LzBench decoded 25-28% faster than with a
// branch per bit, and skews of 64 to 512 lay in between.
inline constexpr uint32_t LzTreeSkew = 0;

VX_INLINE uint32_t DecodeLength(CodeReader& rc, Probability* tree) {
  uint32_t slot = rc.DecodeTreeMixed<6, LzTreeSkew>(tree);
  uint32_t value = LenBaseTable[slot];
  // Most lengths have no extra bits; skip the bit reader's state then.
  if (uint32_t extra = LenExtraTable[slot]) value += rc.Coder().GetBits(extra);
  return value;
}

struct MediaGeometry;    // blocks/MediaGeometry.h
struct TrialEstimators;  // blocks/SizeEstimator.h

inline constexpr uint32_t LiteralCellCount = 65536;  // 256 contexts x 256 cells
inline constexpr uint32_t MediaCellCount = 65536;    // image / audio: 256 rows x 256 cells

struct Models {
  RangeCoder* Coder = nullptr;               // the session's coder; set when the Engine is built
  // The session's stop request (CompressSettings::Stop): the image
  // codecs look at it once per column and leave a block unfinished when it
  // is set (the decoder then reports ErrInterrupted).
  StopToken Stop;
  Probability TokenProbs[48];                // 3 decision cells per state; 36..47 unused
  uint32_t State = 0;                        // 0..11
  Probability* LiteralProbs = nullptr;       // LiteralCellCount cells, owned; empty or a live block
  Probability ImageProbs[MediaCellCount];    // image codecs: row c serves context byte c
  Probability AudioProbs[MediaCellCount];    // audio codec: row r serves context value r
  // Whether a codec has used the table since the last Reset. An unused one
  // still holds ProbInit everywhere, and most sessions code no media: Reset
  // skips it rather than rewrite 128 KiB for nothing.
  bool ImageProbsUsed = true;
  bool AudioProbsUsed = true;
  // Rows of the literal model (by context byte) that the next Reset must
  // refill, when known; otherwise Reset refills all 256.
  uint64_t LiteralRowsUsed[4] = {};
  bool LiteralRowsKnown = false;
  Probability RepIndexProbs[StateCount][4];  // per state, 2-bit tree (cells 1..3)
  Probability DistSlotProbs[DistSlotCount];  // one 8-bit tree (cells 1..255)
  Probability LenSlotProbs[5][LenSlotCount]; // 6-bit trees: row 0 repeats, 1 + class matches
  // Nonzero: the literals of the current LZ block go as 8 raw bits each.
  // The LZ block coder sets it from its caller for each block it writes and
  // from the header of each block it reads.
  uint32_t RawLiterals = 0;
  // Order-1 literal context: the last byte an LZ token placed in the window,
  // times 256. The parsers and the block decoder set it after each token;
  // media data entering the window leaves it alone. 0 at a session start.
  uint32_t LiteralContext = 0;

  Models() = default;
  Models(const Models&) = delete;
  Models& operator=(const Models&) = delete;
  ~Models() { FreeLiteralProbs(); }

  // Session start, both modes: makes sure the literal model is allocated
  // (the previous session's block is kept; Reset sets its cells). Returns 0,
  // or ErrNoMemory when the block cannot be had.
  int Alloc();
  // Every cell to ProbInit, State 0, LiteralContext 0. Whatever writes the
  // media tables outside their codecs must set their Used flags.
  void Reset();
  void FreeLiteralProbs();
  // Lets the next Reset refill only these literal rows (bit r of the
  // 256-bit set: row r); the caller vouches that no other row has changed
  // since the last Reset.
  void ResetOnlyLiteralRows(const uint64_t rows[4]);

  VX_INLINE void EncodeLiteral(uint32_t byte) {
    RangeCoder& rc = *Coder;
    rc.EncodeBit(&TokenProbs[3 * State], 0);
    State = NextStateTable[TokenLiteral][State];
    if (RawLiterals) rc.PutBits(byte, 8);
    else EncodeTree<8>(rc, LiteralProbs + LiteralContext, byte);
  }
  // After the literal decision bit.
  VX_INLINE uint32_t DecodeLiteral() {
    CodeReader rc(*Coder);
    uint32_t byte = DecodeLiteralByte(rc, RawLiterals, LiteralContext);
    rc.Save();
    State = NextStateTable[TokenLiteral][State];
    return byte;
  }

  void EncodeShortRep();
  void EncodeRep(uint32_t index, uint32_t lengthMinus2);
  void EncodeMatch(uint32_t distance, uint32_t lengthMinus3);
  // After the decision bits 1, 1. Returns distance 0..2^29-1 and length - 3.
  void DecodeMatch(uint32_t* distance, uint32_t* lengthMinus3);
  // After the decision bits 1, 0, 0. Returns index 0..3 and length - 2.
  void DecodeRep(uint32_t* index, uint32_t* lengthMinus2);

  // The token decoders' bodies on a reader the caller holds in locals for a
  // whole token loop. They leave State alone (the caller moves it along the
  // token's NextStateTable row) and take the literal flags as arguments, so a
  // loop can keep State, RawLiterals and LiteralContext in registers too.
  VX_INLINE uint32_t DecodeLiteralByte(CodeReader& rc, uint32_t raw, uint32_t context) {
    return raw ? rc.Coder().GetBits(8) : rc.DecodeTreeMixed<8, LzTreeSkew>(LiteralProbs + context);
  }
  VX_INLINE void DecodeMatchFields(CodeReader& rc, uint32_t* distance, uint32_t* lengthMinus3) {
    uint32_t slot = rc.DecodeTreeMixed<8, LzTreeSkew>(DistSlotProbs);
    uint32_t d = DistBaseTable[slot];
    if (uint32_t extra = DistExtraTable[slot]) d += rc.Coder().GetBitsLong(extra);
    uint32_t cls = DistClass(d);
    *distance = d;
    *lengthMinus3 = cls + DecodeLength(rc, LenSlotProbs[1 + cls]);
  }
  VX_INLINE void DecodeRepFields(CodeReader& rc, uint32_t state, uint32_t* index, uint32_t* lengthMinus2) {
    *index = rc.DecodeTreeMixed<2, LzTreeSkew>(RepIndexProbs[state]);
    *lengthMinus2 = DecodeLength(rc, LenSlotProbs[0]);
  }

  void PutBitsLong(uint32_t value, uint32_t n) { Coder->PutBitsLong(value, n); }
  uint32_t GetBitsLong(uint32_t n) { return Coder->GetBitsLong(n); }

  // Prices in 1/128 bit, defined in engine/BitPrices.h (include it to use them).
  inline uint32_t PriceLiteral(uint32_t state, uint32_t context, uint32_t byte) const;
  inline uint32_t PriceShortRep(uint32_t state) const;

  // Media codecs; defined with the image and audio codecs in blocks/, which
  // also define the media description and the trial estimators they take.
  // Each encoder may rewrite data in place (len 1..0x7FFFFF) and codes it
  // with the geometry in media (the image encoders' delta trial may set its
  // delta geometry); each decoder takes its geometry from the block header,
  // stores the block's length in *len and its bytes in out (which holds
  // 0x7FFFFF bytes) and returns 0 or ErrBadData.
  void EncodeImageRgb(uint8_t* data, uint32_t len, MediaGeometry& media, TrialEstimators& estimators);
  void EncodeImageBgr(uint8_t* data, uint32_t len, MediaGeometry& media, TrialEstimators& estimators);
  void EncodeImageGrey(uint8_t* data, uint32_t len, MediaGeometry& media, TrialEstimators& estimators);
  int DecodeImageRgb(uint8_t* out, uint32_t* len);
  int DecodeImageBgr(uint8_t* out, uint32_t* len);
  int DecodeImageGrey(uint8_t* out, uint32_t* len);
  void EncodeAudio(uint8_t* data, uint32_t len, const MediaGeometry& media);
  int DecodeAudio(uint8_t* out, uint32_t* len);
};
