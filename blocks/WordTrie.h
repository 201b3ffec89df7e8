// Letter tries shared by the word and codon substitutions: insertion of a
// table entry and the longest-word walk used by both encoders.
#pragma once

#include <cstdint>

// One letter-trie node; the child index is the letter minus the trie's base
// letter ('a' for English words, 'A' for codons, which covers 'A'..'z').
inline constexpr uint32_t TrieFanout = 60;
struct TrieNode {
  uint32_t Child[TrieFanout];  // 0 = no child (node 0 is the root, never a child)
  uint8_t Code;                // code of the word that ends here; 0 = none
};

// Adds word (zero-terminated, letters from base on) with its code. Runs at
// compile time only (BuildLetterTrie): a word outside the letters or a full
// trie stops the build.
constexpr void TrieInsert(TrieNode* nodes, uint32_t capacity, uint32_t& count, const char* word,
                          uint32_t base, uint8_t code) {
  uint32_t node = 0;
  for (; *word != 0; ++word) {
    uint32_t letter = uint32_t(uint8_t(*word)) - base;
    if (letter >= TrieFanout || count >= capacity) throw "word outside the trie's letters, or trie full";
    if (nodes[node].Child[letter] == 0) nodes[node].Child[letter] = count++;
    node = nodes[node].Child[letter];
  }
  nodes[node].Code = code;
}

// A word table's trie and the map back from each code to its 1-based table
// entry. Built at compile time and shared read-only by every session.
template <uint32_t Capacity>
struct LetterTrie {
  TrieNode Nodes[Capacity];
  uint32_t NodeCount;     // nodes in use, the root included
  uint32_t CodeMap[256];  // code -> 1-based table entry; 0 = not a code
};

// Entry k (1-based) of table gets code firstCode - 1 + k.
template <uint32_t Capacity, uint32_t N>
constexpr LetterTrie<Capacity> BuildLetterTrie(const char (&table)[N][8], uint32_t base, uint32_t firstCode) {
  LetterTrie<Capacity> trie{};
  trie.NodeCount = 1;
  for (uint32_t k = 1; k <= N; ++k) {
    const uint8_t code = uint8_t(firstCode - 1 + k);
    TrieInsert(trie.Nodes, Capacity, trie.NodeCount, table[k - 1], base, code);
    trie.CodeMap[code] = k;
  }
  return trie;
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
