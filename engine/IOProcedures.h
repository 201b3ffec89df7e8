// The coder's only door to storage.
//
// A coding session produces two byte streams at once, the CodeStream (range
// coder bytes) and the BitStream (raw bit fields). Each is moved a whole chunk
// at a time: one write call hands over exactly one full coder buffer (or the
// final partial one) and one successful read call delivers exactly one chunk's
// payload, whole. The coder relies on that one-to-one mapping to know where a
// buffer ends, so implementations must never split or merge chunks.
//
// Calls happen once per chunk (typically 256 KiB), never per byte, so the
// virtual dispatch is off the hot path.
#pragma once

#include <cstdint>

class IOProcedures {
 public:
  virtual ~IOProcedures() = default;

  // Reads the payload of the next CodeStream chunk into buf (which holds the
  // stream chunk size) and stores its length in *len. Length 0 means there is
  // no further usable chunk. Implementations without a backing store may leave
  // *len untouched: callers preset it to 0.
  virtual void ReadCodeChunk(uint8_t* buf, uint32_t* len) = 0;
  // Appends one CodeStream chunk holding data[0..len).
  virtual void WriteCodeChunk(const uint8_t* data, uint32_t len) = 0;
  // As ReadCodeChunk for the BitStream.
  virtual void ReadBitChunk(uint8_t* buf, uint32_t* len) = 0;
  // As WriteCodeChunk for the BitStream.
  virtual void WriteBitChunk(const uint8_t* data, uint32_t len) = 0;
};
