// TEMPORARY placeholder so the library links until the optimal parser lands:
// its author replaces this whole file. Modes 1 to 4 parse greedily meanwhile
// and no parse arrays are allocated.
#include "engine/LzEngine.h"

void LzEngine::ParseOptimal(uint32_t length, uint32_t, uint32_t, uint32_t) { ParseGreedy(length); }

uint32_t LzEngine::CollectMatches(uint32_t) { return 0; }

void LzEngine::EmitPath(uint32_t, uint32_t, uint32_t) {}

bool LzEngine::AllocParseArrays() { return true; }

void LzEngine::FreeParseArrays() {
  Nodes = nullptr;
  Candidates = nullptr;
}
