/*
 * Replays the recorded chunks: Stream joins one stream's bytes, and Read hands out that stream's
 * chunks one per call, skipping the other stream's and giving length 0 once none remain.
 */
#include "support/MemoryIO.h"

#include <cstring>

std::vector<uint8_t> MemoryIO::Stream(bool code) const {
  std::vector<uint8_t> out;
  for (const MemoryChunk& chunk : Chunks)
    if (chunk.Code == code) out.insert(out.end(), chunk.Bytes.begin(), chunk.Bytes.end());
  return out;
}

// buf must hold the whole next chunk, since no bound is passed in.
void MemoryIO::Read(bool code, size_t* next, uint8_t* buf, uint32_t* len) {
  while (*next < Chunks.size() && Chunks[*next].Code != code) ++*next;
  if (*next == Chunks.size()) {
    *len = 0;
    return;
  }
  const std::vector<uint8_t>& bytes = Chunks[(*next)++].Bytes;
  if (!bytes.empty()) memcpy(buf, bytes.data(), bytes.size());
  *len = uint32_t(bytes.size());
}
