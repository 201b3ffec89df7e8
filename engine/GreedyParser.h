// Weights and scores of the greedy parser.
//
// A rep or match whose rep index or distance has a bits and whose length has
// b bits weighs about 1.05 * (2a + b): the parser was tuned with that sum
// accumulated in single precision, 2.1 added a times and then 1.05 added b
// times, each addition made in double precision and rounded back to single,
// and the total truncated. Over every pair that occurs (a 0..29 since
// distances stay below 2^29, b 1..15 since a step holds at most 16384 bytes)
// that equals (21 * (2a + b)) / 20 in integers, except for twenty pairs where
// 2a + b is 20, 40 or 60 and the float sum falls just short of the integer.
// The table below holds the integer form; tests/GreedyParserTest.cpp checks
// it against the float procedure for every pair.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

constexpr uint32_t MaxWeightA = 29;
constexpr uint32_t MaxWeightB = 15;

// Pairs (a, b) whose float weight is one below (21 * (2a + b)) / 20.
constexpr uint8_t WeightExceptions[20][2] = {
    {3, 14},  {4, 12},  {5, 10},  {6, 8},   {7, 6},   {8, 4},              // weigh 20
    {13, 14}, {14, 12}, {15, 10}, {16, 8},  {17, 6},  {18, 4},  {19, 2},   // weigh 41
    {23, 14}, {24, 12}, {25, 10}, {26, 8},  {27, 6},  {28, 4},  {29, 2},   // weigh 62
};

constexpr std::array<uint8_t, (MaxWeightA + 1) * (MaxWeightB + 1)> BuildWeightTable() {
  std::array<uint8_t, (MaxWeightA + 1) * (MaxWeightB + 1)> t{};
  for (uint32_t a = 0; a <= MaxWeightA; ++a)
    for (uint32_t b = 0; b <= MaxWeightB; ++b) t[a * 16 + b] = uint8_t(21 * (2 * a + b) / 20);
  for (const auto& e : WeightExceptions) t[e[0] * 16 + e[1]] -= 1;
  return t;
}

inline constexpr auto WeightTable = BuildWeightTable();

// Weight of a token whose index or distance is `code` and whose length is
// `length` (1..16384).
inline int32_t TokenWeight(uint32_t code, uint32_t length) {
  return WeightTable[uint32_t(std::bit_width(code)) * 16 + uint32_t(std::bit_width(length))];
}

inline int32_t TokenScore(uint32_t code, uint32_t length) {
  return int32_t(8 * length) - TokenWeight(code, length);
}

constexpr int32_t ShortRepScore = 12;
// The next position must beat the current match by more than this to make
// the current byte a literal.
constexpr int32_t LazyMargin = 4;
