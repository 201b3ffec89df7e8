// Working storage of the optimal parser (LzEngine::ParseOptimal).
//
// One ParseNode per position of a window step plus one for its end. While the
// search runs, a node holds the cheapest path found so far from the last
// commit point: its price, the LZ state and rep distances at its end, and the
// edge that reached it (Back, Edge, EdgeLength). A commit walks those links
// backwards and leaves forward links (Next, NextLength) for the coder.
//
// Each evaluated position appends its candidates to one store shared by the
// whole step; a node names its own slice by FirstCandidate and
// CandidateCount. The store is never cleared within a step, so it must hold
// the worst case: every position of a step evaluated, each listing the four
// reps, the short rep, the three table entries and a full bucket.
#pragma once

#include <cstdint>

#include "engine/LzEngine.h"

struct ParseNode {
  uint8_t Next;          // committed path: candidate number taken from here (1-based), 0 = literal
  uint32_t NextLength;   // committed path: that token's length
  uint32_t State;        // LZ state at this node on the cheapest path so far
  uint32_t Price;        // price of that path from the last commit point, 1/128 bit
  uint32_t FirstCandidate;   // this position's slice of LzEngine::Candidates
  uint16_t CandidateCount;
  uint32_t Reps[4];      // rep distances at this node on the cheapest path, rep0 first
  uint16_t Back;         // predecessor node on the cheapest path
  uint8_t Edge;          // candidate number (in Back's list) of the reaching edge, 0 = literal
  uint32_t EdgeLength;   // length of that edge; a literal edge leaves it as it was
};

// Code 0..3: rep match with that index; 4: short rep (length 1);
// 5 and above: match of distance Code - 4.
struct ParseCandidate {
  uint32_t Code;
  uint16_t Length;
};

inline constexpr uint32_t ParseNodeCount = WindowStep + 1;
// Candidates one position can list besides its bucket: four reps, the short
// rep and the Table2, Hash4 and Hash6 entries.
inline constexpr uint32_t CandidatesBesideBucket = 8;

// Entries the candidate store needs for a step at the given bucket depth.
inline constexpr uint32_t CandidateCapacity(uint32_t bucketDepth) {
  return WindowStep * (CandidatesBesideBucket + bucketDepth);
}
