#include "blocks/Scratch.h"

#include <cstdlib>

bool ScratchBuffer::Reserve(uint32_t n) {
  if (Size < n) {
    // Free first: the old contents are not kept, and peak memory stays at
    // one buffer.
    Free();
    auto* block = static_cast<uint8_t*>(malloc(n));
    if (block == nullptr) return false;
    Data = block;
    Size = n;
  }
  return true;
}

uint8_t* ScratchBuffer::Get(uint32_t n) {
  if (Reserve(n)) return Data;
  OutOfMemory = true;
  return nullptr;
}

void ScratchBuffer::Free() {
  free(Data);
  Data = nullptr;
  Size = 0;
}
