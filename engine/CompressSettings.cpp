#include "engine/CompressSettings.h"

// Bucket depths are the sizes the match finder supports (1, 2, 4, 8, 12, 16,
// 24); the optimal levels need fewer bucket entries because the parser looks
// at every position's candidates anyway.
const MethodLevel MethodLevelTable[MaxMethodLevel + 1] = {
    {1, 0}, {2, 0}, {4, 0}, {8, 0}, {12, 0}, {16, 0}, {24, 0},  // 0..6: greedy
    {8, 2}, {8, 3}, {16, 3}, {16, 4},                           // 7..10: optimal
};

void CompressSettings::SetDefaults() {
  CompressSettings defaults;
  defaults.ChunkSize = ChunkSize;
  defaults.Io = Io;
  defaults.Stop = Stop;
  *this = defaults;
}

void CompressSettings::SetLevel(uint8_t level) {
  if (level > MaxMethodLevel) return;
  BucketDepth = MethodLevelTable[level].BucketDepth;
  ParseMode = MethodLevelTable[level].ParseMode;
}
