// Set-up and release of the LZ object for one session.
#include <cstdlib>

#include "engine/Errors.h"
#include "engine/LzEngine.h"
#include "engine/Models.h"

uint32_t BucketTableSize = DefaultBucketTableSize;

namespace {

// Zero-filled without touching the pages: calloc of a large block maps fresh
// zero pages, so a small input never pays for the 256 MiB bucket table.
template <class T>
T* ZeroedOrDie(size_t count) {
  void* p = std::calloc(count, sizeof(T));
  if (p == nullptr) FatalNoMemory();
  return static_cast<T*>(p);
}

template <class T>
void Release(T*& p) {
  std::free(p);
  p = nullptr;
}

}  // namespace

int LzEngine::Init(uint32_t window, uint32_t mode, uint32_t depth) {
  Mode = mode;
  if (window < MinWindowSize)
    WindowSize = MinWindowSize;
  else if (window > MaxWindowSize)
    WindowSize = MaxWindowSize;
  else
    WindowSize = window;
  Window = ZeroedOrDie<uint8_t>(size_t(WindowSize) + WindowSpare);

  if (mode == ModeCompress) {
    Table2 = ZeroedOrDie<uint32_t>(Table2Size);
    Hash4 = ZeroedOrDie<uint32_t>(Hash4Size);
    Hash6 = ZeroedOrDie<uint32_t>(Hash6Size);
    BucketMask = BucketTableSize - 1;
    BucketDepth = depth;
    Buckets = ZeroedOrDie<uint32_t>(size_t(BucketTableSize) + BucketSpare);
    if (!AllocParseArrays()) {
      Release(Table2);
      Release(Hash4);
      Release(Hash6);
      Release(Buckets);
      Release(Window);
      return ErrNoMemory;
    }
  }
  Reset();
  return 0;
}

int LzEngine::InitBasic(uint32_t window, uint32_t mode) { return Init(window, mode, 1); }

void LzEngine::Reset() {
  Pos = 0;
  for (uint32_t& r : Reps) r = 0;
  GreedyMatch.Kind = TokenLiteral;
  GreedyMatch.Length = 1;
  GreedyMatch.Score = 0;
  Model->Reset();
}

void LzEngine::Free() {
  Release(Table2);
  Release(Hash4);
  Release(Hash6);
  Release(Buckets);
  Release(ProbeSave);
  ProbeSaveSize = 0;
  if (Nodes != nullptr || Candidates != nullptr) FreeParseArrays();
  Release(Window);
}
