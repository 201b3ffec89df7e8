// Little-endian loads and stores: the one home of the byte order that every
// record, header and multi-byte window key uses, whatever the host.
//
// The fixed-width forms compile to single moves (no alignment needed); the
// S-byte templates serve the sample delta, whose width is a template
// argument; PutLE and GetLE take the width at run time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint8_t Load8(const void* p) { return *static_cast<const uint8_t*>(p); }

inline uint16_t ByteSwap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t ByteSwap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t ByteSwap(uint64_t v) { return __builtin_bswap64(v); }

template <class T>
inline T LoadLittle(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  return v;
}

template <class T>
inline void StoreLittle(void* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint16_t Load16(const void* p) { return LoadLittle<uint16_t>(p); }
inline uint32_t Load32(const void* p) { return LoadLittle<uint32_t>(p); }
inline uint64_t Load64(const void* p) { return LoadLittle<uint64_t>(p); }
inline void Store16(void* p, uint16_t v) { StoreLittle(p, v); }
inline void Store32(void* p, uint32_t v) { StoreLittle(p, v); }

// S bytes (1 to 4) as the low bytes of a 32-bit value, and back.
template <uint32_t S>
inline uint32_t LoadLe(const uint8_t* p) {
  static_assert(S >= 1 && S <= 4);
  if constexpr (S == 2) return Load16(p);
  if constexpr (S == 4) return Load32(p);
  uint32_t v = 0;
  for (uint32_t k = 0; k < S; ++k) v |= uint32_t(p[k]) << (8 * k);
  return v;
}

template <uint32_t S>
inline void StoreLe(uint8_t* p, uint32_t v) {
  static_assert(S >= 1 && S <= 4);
  if constexpr (S == 2) return Store16(p, uint16_t(v));
  if constexpr (S == 4) return Store32(p, v);
  for (uint32_t k = 0; k < S; ++k) p[k] = uint8_t(v >> (8 * k));
}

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
