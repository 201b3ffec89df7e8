// Letter tries shared by the word and codon substitutions: insertion of a
// table entry and the longest-word walk used by both encoders.
#pragma once

#include <cassert>
#include <cstdint>

#include "blocks/FilterState.h"

// Adds word (zero-terminated, letters from base on) with its code.
inline void TrieInsert(TrieNode* nodes, uint32_t capacity, uint32_t& count, const char* word,
                       uint32_t base, uint8_t code) {
  uint32_t node = 0;
  for (; *word != 0; ++word) {
    uint32_t letter = uint32_t(uint8_t(*word)) - base;
    assert(letter < TrieFanout);
    if (nodes[node].Child[letter] == 0) {
      assert(count < capacity);
      (void)capacity;
      nodes[node].Child[letter] = count++;
    }
    node = nodes[node].Child[letter];
  }
  nodes[node].Code = code;
}

struct TrieHit {
  uint32_t Code;    // 0 = no word starts here
  uint32_t Length;  // letters of the word
};

// Longest word of the trie at p, over the letters base..base+span-1. The
// walk reads one byte past the deepest node it reaches, so the caller keeps
// (longest word + 1) bytes readable at p.
template <uint32_t Base, uint32_t Span>
inline TrieHit TrieLongest(const TrieNode* nodes, const uint8_t* p) {
  static_assert(Span <= TrieFanout);
  TrieHit hit = {0, 0};
  uint32_t node = 0;
  for (uint32_t j = 0;; ++j) {
    uint32_t letter = uint32_t(p[j]) - Base;
    if (letter >= Span) break;
    uint32_t child = nodes[node].Child[letter];
    if (child == 0) break;
    node = child;
    if (nodes[node].Code != 0) hit = {nodes[node].Code, j + 1};
  }
  return hit;
}

// Both encoders start no word in the last TrieTailBytes bytes of a run; the
// longest walk therefore stays inside the run while its words have at most
// TrieTailBytes - 1 letters.
inline constexpr uint32_t TrieTailBytes = 5;

// Longest zero-terminated word of an 8-byte-slot table.
template <uint32_t N>
constexpr uint32_t LongestEntry(const char (&table)[N][8]) {
  uint32_t longest = 0;
  for (uint32_t k = 0; k < N; ++k) {
    uint32_t n = 0;
    while (n < 8 && table[k][n] != 0) ++n;
    if (n > longest) longest = n;
  }
  return longest;
}
