// Fixed-width little-endian fields, independent of the host's word size and
// alignment. Every record of the archive file is read and written with these.
#pragma once

#include <cstdint>

// Stores the low n bytes of value, least significant first (nothing for n = 0).
inline void PutLE(uint8_t* buffer, int64_t value, uint32_t n) {
  uint64_t v = uint64_t(value);
  for (uint32_t i = 0; i < n; i++, v >>= 8) buffer[i] = uint8_t(v);
}

// Loads an n-byte little-endian value (0 for n <= 0).
inline int64_t GetLE(const uint8_t* buffer, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | buffer[i];
  return int64_t(v);
}

inline uint8_t LoadU8(const void* p) { return *static_cast<const uint8_t*>(p); }
inline void StoreU8(void* p, uint8_t v) { *static_cast<uint8_t*>(p) = v; }
inline uint16_t LoadU16(const void* p) { return uint16_t(GetLE(static_cast<const uint8_t*>(p), 2)); }
inline void StoreU16(void* p, uint16_t v) { PutLE(static_cast<uint8_t*>(p), v, 2); }
inline uint32_t LoadU32(const void* p) { return uint32_t(GetLE(static_cast<const uint8_t*>(p), 4)); }
inline void StoreU32(void* p, uint32_t v) { PutLE(static_cast<uint8_t*>(p), v, 4); }
