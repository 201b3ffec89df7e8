// The 5-bit code written in front of every typed block, and the record
// strides.
//
// A block type says which reversible transform or media codec the block's
// bytes went through; the reader undoes exactly that. Values missing from
// the enum (0, 1, 7, 13..19, 25..31) never occur in a valid stream, and
// BlockContinue is only a piece class ("join the current run"): it is never
// written, so a reader meeting it reports corrupt data like any other unused
// value.
#pragma once

#include <cstdint>

enum BlockType : uint32_t {
  BlockExe = 2,         // x86 code: call transform, then LZ
  BlockLz = 3,          // generic data and every fallback: plain LZ
  BlockContinue = 4,    // piece class only, never written
  BlockAudio = 5,       // PCM audio codec
  BlockImageBgr = 6,    // image codec, B,G,R byte order
  BlockEnd = 8,         // end of one file's data; the checksum follows
  BlockText = 9,        // English word substitution, then LZ
  BlockImageGrey = 10,  // image codec, 8-bit grey
  BlockImageRgb = 11,   // image codec, R,G,B byte order
  BlockDna = 12,        // codon substitution, then LZ
  BlockRecord1 = 20,    // stride-transpose delta with StrideTable[type - 20], then LZ
  BlockRecord2 = 21,
  BlockRecord3 = 22,
  BlockRecord4 = 23,
  BlockRecord8 = 24,
};

inline constexpr uint32_t BlockTypeBits = 5;

constexpr bool IsMediaType(uint32_t type) {
  return type == BlockAudio || type == BlockImageBgr || type == BlockImageGrey || type == BlockImageRgb;
}

// Record strides, indexed by type - BlockRecord1. Record detection tries the
// same five distances, in this order.
inline constexpr uint32_t RecordStrideCount = 5;
inline constexpr uint32_t StrideTable[RecordStrideCount] = {1, 2, 3, 4, 8};

static_assert(BlockRecord8 - BlockRecord1 + 1 == RecordStrideCount);
static_assert(BlockRecord8 < (1u << BlockTypeBits));
