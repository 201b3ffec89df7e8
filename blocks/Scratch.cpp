#include "blocks/Scratch.h"

#include <cstdlib>

#include "engine/Errors.h"

ScratchBuffer Scratch = {0, nullptr};

bool ReserveScratch(uint32_t n) {
  if (Scratch.Size < n) {
    // Free first: the old contents are not kept, and peak memory stays at
    // one buffer.
    FreeScratch();
    auto* block = static_cast<uint8_t*>(malloc(n));
    if (block == nullptr) return false;
    Scratch.Data = block;
    Scratch.Size = n;
  }
  return true;
}

uint8_t* GetScratch(uint32_t n) {
  if (!ReserveScratch(n)) FatalNoMemory();
  return Scratch.Data;
}

void FreeScratch() {
  free(Scratch.Data);
  Scratch.Data = nullptr;
  Scratch.Size = 0;
}
