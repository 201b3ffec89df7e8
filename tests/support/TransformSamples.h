// Generated inputs of the kinds the block transforms meet, for round-trip
// suites. Every generator is deterministic for a given seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes RandomBytes(size_t n, uint32_t seed);
// Mostly E8, E9, 00 and FF: every x86 transform decision at every offset.
Bytes CallDenseBytes(size_t n, uint32_t seed);
// Every byte value, in a shuffled repeating order.
Bytes AllByteValues(size_t n, uint32_t seed);
// English-like prose from a weighted word list with punctuation, capitals
// and line breaks.
Bytes EnglishText(size_t n, uint32_t seed);
// Sequence-file-like DNA: a header line, then lines of 60 bases in one case
// per line (upper or lower), with runs of N.
Bytes DnaText(size_t n, uint32_t seed);
// Uniformly random bases of one case, no line breaks.
Bytes RandomBases(size_t n, uint32_t seed, bool upper);
// Fixed-size records of little-endian counters and slowly changing fields.
Bytes RecordData(size_t n, uint32_t stride, uint32_t seed);
// Up to n bytes of this process's own executable: real x86-64 code.
Bytes SelfExecutable(size_t n);

struct SampleKind {
  const char* Name;
  Bytes (*Make)(size_t n, uint32_t seed);
};
// Every generator above that takes (n, seed), for table-driven suites.
const std::vector<SampleKind>& SampleKinds();
