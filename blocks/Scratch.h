// The transforms' work buffer.
//
// One block per session that only grows: a run of blocks costs at most a
// few allocations. Its contents mean nothing from one transform call to the
// next, so any transform of the session may use it, one at a time. A session
// reserves the largest size its transforms can ask for when it opens
// (Engine::Open), so a shortage is a result there. A transform that still
// cannot get what it asks for (one called outside a session) gets null from
// Get and fails as its own result says; OutOfMemory stays set for the owner,
// which treats everything coded since as void. Nothing here ends the process.
#pragma once

#include <cstdint>

class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ~ScratchBuffer() { Free(); }

  // Grows the buffer to at least n bytes; false, holding no buffer, when
  // memory is short. Growing discards the old contents.
  bool Reserve(uint32_t n);
  // Data holding at least n bytes, or null (setting OutOfMemory) when it
  // cannot grow. Growing discards the old contents.
  uint8_t* Get(uint32_t n);
  // Gives the buffer back; the next request allocates afresh.
  void Free();

  uint32_t Size = 0;         // bytes at Data; 0 = no buffer
  uint8_t* Data = nullptr;   // owned; null when Size is 0
  bool OutOfMemory = false;  // a Get failed since the owner last cleared it
};
