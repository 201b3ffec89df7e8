// The transforms' shared work buffer.
//
// One process-wide block that only grows: a run of blocks costs at most a
// few allocations. Its contents mean nothing from one transform call to the
// next, so any transform may use it, one at a time. A session reserves the
// largest size its transforms can ask for when it opens (Engine::Open), so a
// shortage is a result there; a transform called outside a session that
// cannot grow it ends the process with "No memory " (exit code 1).
#pragma once

#include <cstdint>

struct ScratchBuffer {
  uint32_t Size;  // bytes at Data; 0 = no buffer
  uint8_t* Data;  // owned; null when Size is 0
};

extern ScratchBuffer Scratch;

// Grows Scratch to at least n bytes; false, holding no buffer, when memory
// is short. Growing discards the old contents.
bool ReserveScratch(uint32_t n);
// Returns Scratch.Data holding at least n bytes. Growing discards the old
// contents.
uint8_t* GetScratch(uint32_t n);
// Gives the buffer back; the next request allocates afresh.
void FreeScratch();
