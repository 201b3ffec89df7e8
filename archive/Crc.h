// FileChecksum: the 32-bit check stored in every file's trailer.
//
// It is the reflected CRC-32 (polynomial 0xEDB88320) taken over each call's
// bytes with every complete 4-byte group reversed, the 0..3 trailing bytes
// left in order: one step consumes a little-endian word through four table
// lookups. The value therefore depends on where the data is cut into calls.
// Stored archives hold the values this cutting gives: the add driver calls
// UpdateCrc once per read chunk and the extract driver once per decoded
// block, and the two agree because every block but a chunk's last is a
// multiple of 4 bytes long and starts a multiple of 4 bytes into its chunk.
// A call over A then B equals one call over A and B whenever |A| % 4 == 0.
//
// Long calls on x86-64 processors with carry-less multiplication fold 16-byte
// blocks (each group reversed by one byte shuffle) instead of looking up
// tables; Crc.cpp derives that path. The table loop stays for short calls,
// for the last 0..15 bytes, for other processors and for other builds.
#pragma once

#include <array>
#include <cstdint>

using CrcTables = std::array<std::array<uint32_t, 256>, 4>;

// T0..T3 of the slicing tables of the reflected polynomial: T0[i] is i after
// eight shift-and-xor steps, Tk[i] = T(k-1)[i] >> 8 ^ T0[T(k-1)[i] & 0xFF].
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 4; k++)
    for (uint32_t i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

inline constexpr CrcTables CrcTable = MakeCrcTables();

// Continues a checksum (0 before a file's first byte) over length bytes.
uint32_t UpdateCrc(uint32_t checksum, const uint8_t* data, uint64_t length);

// The same value by the table loop alone, whatever the processor, so tests
// and benches can set the two paths side by side.
uint32_t UpdateCrcByTables(uint32_t checksum, const uint8_t* data, uint64_t length);

// Whether UpdateCrc folds with carry-less multiplication on this machine.
bool CrcFoldingAvailable();
