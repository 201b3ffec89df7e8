// The transforms' shared work buffer.
//
// One process-wide block that only grows: a run of blocks costs at most a
// few allocations. Its contents mean nothing from one transform call to the
// next, so any transform may use it, one at a time. When it cannot grow the
// process ends with "No memory " (exit code 1): no transform can proceed
// without it.
#pragma once

#include <cstdint>

struct ScratchBuffer {
  uint32_t Size;  // bytes at Data; 0 = no buffer
  uint8_t* Data;  // owned; null when Size is 0
};

extern ScratchBuffer Scratch;

// Returns Scratch.Data holding at least n bytes. Growing discards the old
// contents.
uint8_t* GetScratch(uint32_t n);
// Gives the buffer back; the next request allocates afresh.
void FreeScratch();
