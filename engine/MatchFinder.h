// Match finder: four tables that remember where byte sequences occurred in the
// LZ window.
//
// Keys. At a window position q the finder reads the 8 bytes q..q+7 as four
// little-endian u16 values a, b, c, d and forms one key per table:
//   Table2   a                                      (65536 entries, direct)
//   Hash4    h4 = ((a * 167) ^ b) & 0xFFFFF         (2^20 entries)
//   Hash6    h6 = ((h4 * 239) ^ c) & 0x3FFFFF       (2^22 entries)
//   Buckets  (((h6 * 321) ^ d) * depth) & mask       (BucketTableSize + 256)
// all in wrapping u32 arithmetic. Table2 therefore finds the latest place of
// any 2-byte string exactly, Hash4 and Hash6 the latest place of a likely
// 4- and 6-byte match, and a bucket keeps the newest `depth` places of an
// 8-byte key, newest first. Positions within 7 bytes of the window end take
// the tail of their key from the 8 spare zero bytes behind the window, so no
// key read needs a bounds test.
//
// Buckets. A bucket is `depth` consecutive entries starting at its index.
// With the power-of-two depths buckets are disjoint; with 12 and 24 they
// start on multiples of 4 and 8 and overlap their neighbours, and an insert
// shifts whatever lies in its run. The top bucket may start at the mask
// itself, so 256 entries are allocated past BucketTableSize to hold its tail.
//
// Entries. Each u32 holds the position in bits 0-28 and the low 3 bits of the
// window byte there in bits 29-31. The check bits reject most stale or
// colliding entries without touching the window at the candidate. Entries are
// hints only: every reader verifies the bytes before it uses one, a zero
// entry (the state after allocation) simply names position 0, and entries go
// stale when the window wraps.
//
// Storage. A session with a small window keeps its buckets in a sparse
// store (engine/SparseBuckets.h) that reads exactly like the dense table and
// converts to it should it grow past its limit; LzEngine's bucket accessors
// hide which one is in use.
//
// When positions enter. Every coded position enters Table2, Hash4 and Hash6.
// A run of positions covered by one token enters its bucket only for the
// first 24 and the last 23 positions, which bounds the shifting cost of a
// long match at 47 bucket inserts while keeping both ends findable.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/LittleEndian.h"

static_assert(std::endian::native == std::endian::little,
              "keys and length compares read the window as little-endian words");

constexpr uint32_t Table2Size = 1u << 16;
constexpr uint32_t Hash4Size = 1u << 20;
constexpr uint32_t Hash6Size = 1u << 22;
// Entries allocated behind BucketTableSize: the deepest bucket (24) starting
// at the mask reaches 23 entries past the end.
constexpr uint32_t BucketSpare = 256;
constexpr uint32_t MaxBucketDepth = 24;
static_assert(BucketSpare >= MaxBucketDepth - 1, "the top bucket's tail lies in the spare entries");
constexpr uint32_t DefaultBucketTableSize = 0x4000000;
constexpr uint32_t EntryPosMask = 0x1FFFFFFF;
constexpr uint32_t EntryCheckShift = 29;

// The entry that records position q holding byte `byte`.
inline uint32_t MakeEntry(uint32_t q, uint8_t byte) {
  return q | (uint32_t(byte & 7) << EntryCheckShift);
}

// The four table indexes of one window position.
struct SlotIndex {
  uint32_t Key2;
  uint32_t Key4;
  uint32_t Key6;
  uint32_t Bucket;
};

inline SlotIndex ComputeSlots(const uint8_t* at, uint32_t depth, uint32_t bucketMask) {
  uint64_t k = Load64(at);
  uint32_t a = uint32_t(k) & 0xFFFF;
  uint32_t b = uint32_t(k >> 16) & 0xFFFF;
  uint32_t c = uint32_t(k >> 32) & 0xFFFF;
  uint32_t d = uint32_t(k >> 48);
  SlotIndex s;
  s.Key2 = a;
  s.Key4 = ((a * 167u) ^ b) & (Hash4Size - 1);
  s.Key6 = ((s.Key4 * 239u) ^ c) & (Hash6Size - 1);
  s.Bucket = (((s.Key6 * 321u) ^ d) * depth) & bucketMask;
  return s;
}

// Number of leading equal bytes of x and y, from offset `from` up to `limit`.
// Reads whole 8-byte words: both sides must have at least 8 readable bytes at
// every offset below limit, which the window's spare bytes guarantee for any
// position below the window end.
inline uint32_t CommonLength(const uint8_t* x, const uint8_t* y, uint32_t from,
                             uint32_t limit) {
  uint32_t n = from;
  while (n < limit) {
    uint64_t diff = Load64(x + n) ^ Load64(y + n);
    if (diff != 0) {
      n += uint32_t(std::countr_zero(diff)) >> 3;
      return n < limit ? n : limit;
    }
    n += 8;
  }
  return limit;
}
