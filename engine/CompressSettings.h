// Parameters a coding session is opened from.
//
// The archive object keeps one CompressSettings for the whole command: it is
// filled from the defaults, the window limit, the method level (SetLevel), the
// archive header (ChunkSize, Io) and, per segment, the segment's window. The
// Engine copies it when a session opens, so changing it afterwards does not
// affect a running session.
//
// The method level only chooses how hard the LZ stage searches: the bucket
// depth of the match finder and the parse mode. Levels 0 to 6 parse greedily
// and deepen the buckets; levels 7 to 10 use the price-based optimal parser
// with a growing row of its parameter table. No level selects parse mode 1,
// which exists for the parser's own tests.
#pragma once

#include <cstdint>

#include "engine/MatchFinder.h"
#include "engine/SparseBuckets.h"
#include "engine/StopToken.h"

class IOProcedures;

struct CompressSettings {
  uint32_t BucketDepth = 4;        // entries per match-finder bucket
  uint32_t WindowSize = 0x2000000; // LZ window requested for the session
  uint32_t BlockLimit = 0x800000;  // largest output of one decoded LZ block
  uint32_t ChunkSize = 0;          // stream chunk size = size of each coder buffer (4096..0x800000)
  uint32_t ReadSize = 0x800000;    // the add driver reads ReadSize - 1 bytes at a time
  uint8_t ParseMode = 0;           // 0 greedy with one-step lazy check, 1..4 optimal
  // Bucket-store sizing of a compression session: entries of the bucket table
  // (a power of two; -h) and the most slots of the sparse store that stands
  // in for it while it is sparsely used (see engine/SparseBuckets.h).
  uint32_t BucketTableSize = DefaultBucketTableSize;
  uint32_t SparseBucketSlots = DefaultSparseBucketSlots;
  IOProcedures* Io = nullptr;      // borrowed from the archive object
  // The session asks this token in its long loops (every window step, every
  // piece, every few thousand media bytes) and, once it asks for a stop,
  // stops coding: Compress returns ErrInterrupted and what was coded is
  // void. The owner's signal handler sets its flag; the engine only reads it.
  StopToken Stop;

  // Back to the member defaults above, except ChunkSize, Io and Stop, which
  // belong to the archive and are left as they are.
  void SetDefaults();
  // Takes BucketDepth and ParseMode from MethodLevelTable. A level above
  // MaxMethodLevel changes nothing.
  void SetLevel(uint8_t level);
};

struct MethodLevel {
  uint8_t BucketDepth;
  uint8_t ParseMode;
};

inline constexpr uint8_t DefaultMethodLevel = 4;
inline constexpr uint8_t MaxMethodLevel = 10;
extern const MethodLevel MethodLevelTable[MaxMethodLevel + 1];
