// One LZ coding session in memory for tests and benchmarks of the LZ layer:
// coder, models and LzEngine wired together as the session object wires
// them, over chunked in-memory streams.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/LzEngine.h"
#include "engine/Models.h"
#include "engine/RangeCoder.h"
#include "support/MemoryIO.h"

// Both streams of a session, chunk by chunk in hand-over order.
struct LzStreams : MemoryIO {
  // Both streams concatenated, code first: what determinism tests compare.
  std::vector<uint8_t> Joined() const;
};

// Bucket-store sizing of a test session: the add command's default of 2^26
// bucket entries is far more than test inputs need.
struct TestBuckets {
  uint32_t TableSize = 1u << 20;
  uint32_t SparseSlots = DefaultSparseBucketSlots;
};

class LzTestSession {
 public:
  static constexpr uint32_t ChunkSize = 1 << 16;

  // Opens a session in mode over io (written when compressing, read from the
  // start when decompressing).
  LzTestSession(uint32_t mode, LzStreams* io, uint32_t window, uint32_t depth = 4, TestBuckets buckets = {});
  ~LzTestSession();
  LzTestSession(const LzTestSession&) = delete;
  LzTestSession& operator=(const LzTestSession&) = delete;

  void Flush() { Coder.Flush(); }

  RangeCoder Coder;
  std::unique_ptr<Models> Model;
  LzEngine Lz;
  int InitResult = 0;

 private:
  std::vector<uint8_t> CodeBuf, BitBuf;
};

// Compresses data as LZ blocks of at most blockSize bytes at parse mode.
// Literals go raw when rawLiterals is set.
LzStreams LzCompress(const std::vector<uint8_t>& data, uint32_t window, uint32_t depth,
                     uint32_t parseMode, uint32_t blockSize = 0x7FFFFF, TestBuckets buckets = {},
                     uint32_t rawLiterals = 0);
// Decodes blocks until total bytes came out; returns an error code or 0.
int LzDecompress(LzStreams& streams, uint32_t window, size_t total, std::vector<uint8_t>& out);

// One decoded token: Kind is a TokenKind, Code the match distance or the rep
// index (0 for literals and short reps).
struct LzToken {
  uint32_t Kind;
  uint32_t Length;
  uint32_t Code;
  bool operator==(const LzToken&) const = default;
};

// Reads back the tokens that cover `positions` bytes, without a block header.
// Literals must have been sent raw (RawLiterals set while coding), since the
// trace keeps no window to form literal contexts from.
std::vector<LzToken> TraceTokens(LzStreams& streams, uint32_t positions);
