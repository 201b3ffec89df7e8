// LzEngine: the LZ object of one coding session.
//
// It owns the circular window, the four repeat distances and, when
// compressing, the match-finder tables (engine/MatchFinder.h) and the optimal
// parser's work arrays. Bytes enter the window in steps of at most WindowStep
// bytes that never cross the window end, so no parse, copy or probe inside a
// step handles the wrap; the operation that wrote a step puts Pos back to 0
// when it reaches the window end.
//
// Encoder and decoder windows stay byte for byte equal: LZ runs enter through
// EncodeBlock / DecodeBlock, media pieces through ProbeRepeat (encoder) and
// AppendWindow (decoder). Window, Pos, Reps and tables persist for the whole
// session, which is what makes a segment solid.
//
// Files: LzEngine.cpp (set-up, release), GreedyParser.cpp,
// OptimalParser.cpp, LzBlock.cpp (block coder, repeat probe).
#pragma once

#include <cstdint>

#include "engine/Inline.h"
#include "engine/LzSymbols.h"
#include "engine/MatchFinder.h"
#include "engine/SparseBuckets.h"
#include "engine/StopToken.h"

struct Models;
struct ParseNode;
struct ParseCandidate;

// The most bytes that enter the window (and are parsed) at once.
constexpr uint32_t WindowStep = 16384;
constexpr uint32_t MinWindowSize = 0x8000;
constexpr uint32_t MaxWindowSize = 0x20000000;
// Zero bytes behind the window: tails of keys near the end, the probe's quick
// tests and 8-byte length compares read them.
constexpr uint32_t WindowSpare = 8;
// Longest block a caller may hand to EncodeBlock (23-bit length field).
constexpr uint32_t MaxLzBlockLength = 0x7FFFFF;
// Largest decoding window Free(true) keeps: clearing it again costs no more
// than decoding a segment that asked for it.
constexpr uint32_t KeptWindowLimit = 0x100000;

// Results of ProbeRepeat / HasLongRepeat: the typed-block codes BlockLz and
// BlockContinue, spelled here because the engine layer sits below blocks/.
constexpr uint32_t ProbeFoundRepeat = 3;
constexpr uint32_t ProbeNoRepeat = 4;

// Result of one greedy search.
struct MatchCandidate {
  uint32_t Kind;      // TokenKind; TokenLiteral when nothing was found
  uint32_t Length;    // 1 for a short rep, 0 when nothing was found
  uint32_t Distance;  // match distance, or rep index 0..3
  int32_t Score;      // 8 * Length - weight; 12 for the short rep
};

struct LzEngine {
  Models* Model = nullptr;  // set once by the owner; never changed
  uint32_t Pos = 0;          // Window[Pos] is the next byte to be written; Pos < WindowSize
  uint32_t Mode = 0;         // ModeCompress or ModeDecompress
  uint32_t BucketTableSize = 0;  // entries of the bucket table, a power of two (compression only)
  uint32_t BucketMask = 0;   // BucketTableSize - 1 (compression only)
  uint32_t BucketDepth = 0;  // 1, 2, 4, 8, 12, 16 or 24 (compression only)
  uint8_t* Window = nullptr; // WindowSize + WindowSpare bytes; the spare bytes stay 0
  uint32_t* Table2 = nullptr;
  uint32_t* Hash4 = nullptr;
  uint32_t* Hash6 = nullptr;
  // The bucket table: dense (BucketTableSize + BucketSpare entries), or null
  // while the session's buckets live in Sparse. Reach it through the bucket
  // accessors below.
  uint32_t* Buckets = nullptr;
  SparseBuckets Sparse;
  uint32_t Reps[4] = {};        // rep0 first; 0 at session start
  uint32_t WindowSize = 0;
  bool Wrapped = false;         // Pos has gone round the window since the session began
  uint32_t StepEnd = 0;         // Pos + length of the step being parsed

  // Greedy parser's working storage: the candidate at the current position
  // and whether its search took the short rep.
  MatchCandidate GreedyMatch = {TokenLiteral, 1, 0, 0};
  uint32_t ShortRepSeen = 0;

  // Old window bytes saved while a media piece is probed across several
  // steps (see ProbeRepeat). Grows on demand, compression only.
  uint8_t* ProbeSave = nullptr;
  uint32_t ProbeSaveSize = 0;

  // Set when a table or buffer could not grow during the session. The
  // session goes on, memory-safe, with writes to the missing memory dropped,
  // so its output is wrong and must be discarded: the owner reads this flag
  // after each call that codes data. Allocation failures are results, never
  // an exit, so an add can put the archive back as it was.
  bool OutOfMemory = false;

  // The session's stop request (CompressSettings::Stop). EncodeBlock
  // looks at it before each window step and leaves the block unfinished
  // once it is set; the owner then discards the session.
  StopToken Stop;
  // The parsers look at Stop every StopPollMask + 1 tokens or positions as
  // well as between steps: while a large bucket table is new, nearly every
  // access faults in a fresh 2 MiB page to be zeroed, so a step of 16 KiB
  // takes seconds and even 256 tokens most of one (measured with the 4 GiB
  // table). A step cut short leaves the session fit only to be freed, as
  // any stop does.
  static constexpr uint32_t StopPollMask = 15;

  // A small decoding window kept by Free(true) for the next session: an
  // archive of many small segments would otherwise map, fault in and unmap
  // a fresh window for each one.
  uint8_t* SpareWindow = nullptr;
  uint32_t SpareWindowSize = 0;

  // Session set-up and release (LzEngine.cpp). tableSize and sparseSlots
  // size the bucket store of a compression session (see CompressSettings).
  // Free(true) keeps a decoding window of at most KeptWindowLimit bytes for
  // the next Init of the same size; Free() releases everything.
  int Init(uint32_t window, uint32_t mode, uint32_t depth, uint32_t tableSize = DefaultBucketTableSize,
           uint32_t sparseSlots = DefaultSparseBucketSlots);
  void Reset();
  void Free(bool keepWindow = false);

  // Enter position Pos (or count positions from Pos) into the tables and
  // advance Pos. Never wraps Pos: callers stay inside one window step.
  inline void Insert();
  inline void InsertRange(uint32_t count);
  // Writes position q's entry into the three tables and, when asked, at the
  // front of its bucket (the oldest entry of the bucket drops out).
  inline void EnterPosition(uint32_t q, bool bucket);
  // Starts loading the table lines of position q (and its bucket when asked)
  // so that a later search or insert there does not wait for memory.
  inline void PrefetchSlots(uint32_t q, bool bucket) const;

  // Bucket table access, the same for either store. The dense branch, the
  // one large inputs take, stays as cheap as a bare array access.
  // The BucketDepth entries from index on: a pointer into the dense table,
  // or scratch (MaxBucketDepth entries) filled from the sparse store.
  VX_INLINE const uint32_t* ReadBucket(uint32_t index, uint32_t* scratch) const;
  VX_INLINE uint32_t BucketEntry(uint32_t index) const;
  inline void SetBucketEntry(uint32_t index, uint32_t value);
  // Puts entry at the front of the bucket at index; its oldest entry drops out.
  VX_INLINE void PushBucket(uint32_t index, uint32_t entry);
  template <int ForWrite>
  VX_INLINE void PrefetchBucket(uint32_t index) const;
  // Moves the sparse store's entries into a new dense table and frees the
  // store (LzEngine.cpp). False, setting OutOfMemory, when the table
  // cannot be had.
  bool MakeBucketsDense();
  VX_NOINLINE void PushSparseBucket(uint32_t index, uint32_t entry);

  // Greedy parser (GreedyParser.cpp).
  void ParseGreedy(uint32_t length);
  MatchCandidate FindGreedy(uint32_t pos, uint32_t stepEnd, uint32_t remaining);

  // Block coder (LzBlock.cpp).
  // rawLiterals is the block's raw-literal flag (see Models::RawLiterals).
  void EncodeBlock(const uint8_t* data, uint32_t n, uint32_t parseMode, uint32_t rawLiterals);
  int DecodeBlock(uint8_t* out, uint32_t& n, uint32_t limit);
  void AppendWindow(const uint8_t* data, uint32_t n);
  uint32_t ProbeRepeat(const uint8_t* data, uint32_t n);  // ProbeFoundRepeat or ProbeNoRepeat
  uint32_t HasLongRepeat(uint32_t n);                     // ProbeFoundRepeat or ProbeNoRepeat

  // ---------------------------------------------------------------------
  // Optimal parser (OptimalParser.cpp)
  // Owned by the optimal parser's author; Init and Free call the two
  // storage hooks in compression sessions only.
  ParseNode* Nodes = nullptr;
  ParseCandidate* Candidates = nullptr;
  uint32_t CandidateCount = 0;

  void ParseOptimal(uint32_t length, uint32_t threshold, uint32_t evalCount,
                    uint32_t flushLength);
  uint32_t CollectMatches(uint32_t node);
  void EmitPath(uint32_t start, uint32_t from, uint32_t to);
  // Obtain Nodes and Candidates; on failure hold neither and return false.
  bool AllocParseArrays();
  // Release both arrays (either may be null) and null the pointers.
  void FreeParseArrays();
  // ---------------------------------------------------------------------
};

inline void LzEngine::EnterPosition(uint32_t q, bool bucket) {
  SlotIndex s = ComputeSlots(Window + q, BucketDepth, BucketMask);
  uint32_t entry = MakeEntry(q, Window[q]);
  Table2[s.Key2] = entry;
  Hash4[s.Key4] = entry;
  Hash6[s.Key6] = entry;
  if (bucket) PushBucket(s.Bucket, entry);
}

inline const uint32_t* LzEngine::ReadBucket(uint32_t index, uint32_t* scratch) const {
  if (Buckets != nullptr) return Buckets + index;
  Sparse.Gather(index, BucketDepth, scratch);
  return scratch;
}

inline uint32_t LzEngine::BucketEntry(uint32_t index) const {
  return Buckets != nullptr ? Buckets[index] : Sparse.Get(index);
}

inline void LzEngine::SetBucketEntry(uint32_t index, uint32_t value) {
  if (Buckets == nullptr) {
    if (Sparse.Set(index, value)) return;
    if (!MakeBucketsDense()) return;
  }
  Buckets[index] = value;
}

inline void LzEngine::PushBucket(uint32_t index, uint32_t entry) {
  if (Buckets == nullptr) return PushSparseBucket(index, entry);
  uint32_t* b = Buckets + index;
  for (uint32_t k = BucketDepth - 1; k > 0; --k) b[k] = b[k - 1];
  b[0] = entry;
}

template <int ForWrite>
inline void LzEngine::PrefetchBucket(uint32_t index) const {
  if (Buckets != nullptr) {
    __builtin_prefetch(Buckets + index, ForWrite);
    if (ForWrite) __builtin_prefetch(Buckets + index + BucketDepth - 1, 1);
  } else {
    Sparse.Prefetch(index, BucketDepth);
  }
}

inline void LzEngine::Insert() {
  EnterPosition(Pos, true);
  ++Pos;
}

inline void LzEngine::PrefetchSlots(uint32_t q, bool bucket) const {
  SlotIndex s = ComputeSlots(Window + q, BucketDepth, BucketMask);
  __builtin_prefetch(Table2 + s.Key2, 1);
  __builtin_prefetch(Hash4 + s.Key4, 1);
  __builtin_prefetch(Hash6 + s.Key6, 1);
  if (bucket) PrefetchBucket<1>(s.Bucket);
}

inline void LzEngine::InsertRange(uint32_t count) {
  // Only the first 24 and the last 23 positions of a run enter the buckets.
  auto entersBucket = [count](uint32_t j) { return j < 24 || count - j <= 23; };
  // Table lines are fetched a few positions ahead (the tables are far larger
  // than the caches), and the lines of the position after the run, where
  // the next search starts.
  constexpr uint32_t Ahead = 4;
  PrefetchSlots(Pos + count, true);
  for (uint32_t j = 0; j < count; ++j) {
    if (j + Ahead < count) PrefetchSlots(Pos + Ahead, entersBucket(j + Ahead));
    EnterPosition(Pos, entersBucket(j));
    ++Pos;
  }
}
