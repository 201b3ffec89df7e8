// Set-up and release of the LZ object for one session, and the move of its
// buckets from the sparse store to the dense table.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/Errors.h"
#include "engine/LzEngine.h"
#include "engine/Models.h"

namespace {

// Most window bytes Free scans for the literal rows a session used: a scan
// costs about what refilling the whole literal model does at 8 KiB.
constexpr uint32_t LiteralScanLimit = 4096;

// Zero-filled without touching the pages: calloc of a large block maps fresh
// zero pages, so a small input never pays for the 256 MiB bucket table.
// Null when memory is short.
template <class T>
T* Zeroed(size_t count) {
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// Asks for 2 MiB pages over the aligned interior of a table that the session
// will touch nearly all over anyway: a table hit at random spots takes a TLB
// miss on almost every access with 4 KiB pages (measured: greedy levels ran
// at half speed with the 256 MiB bucket table). A session inserts about one
// entry per window byte; once that is four times the table's count of 4 KiB
// pages, 98% of them are touched even with small pages, so the big pages
// cost no extra memory. Smaller sessions keep small pages and touch only
// what they use.
void AdviseHugePages(void* table, size_t bytes, uint32_t windowSize) {
  constexpr uintptr_t Huge = uintptr_t(1) << 21;
  if (uint64_t(windowSize) * 1024 < bytes) return;
  uintptr_t from = (uintptr_t(table) + Huge - 1) & ~(Huge - 1);
  uintptr_t to = (uintptr_t(table) + bytes) & ~(Huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

template <class T>
T* BigZeroed(size_t count, uint32_t windowSize) {
  T* p = Zeroed<T>(count);
  if (p != nullptr) AdviseHugePages(p, count * sizeof(T), windowSize);
  return p;
}

template <class T>
void Release(T*& p) {
  std::free(p);
  p = nullptr;
}

}  // namespace

int LzEngine::Init(uint32_t window, uint32_t mode, uint32_t depth, uint32_t tableSize,
                   uint32_t sparseSlots) {
  Mode = mode;
  if (window < MinWindowSize)
    WindowSize = MinWindowSize;
  else if (window > MaxWindowSize)
    WindowSize = MaxWindowSize;
  else
    WindowSize = window;
  // Every window byte is written when the input fills the window, which the
  // session's window size is chosen for.
  OutOfMemory = false;
  if (SpareWindow != nullptr && SpareWindowSize == WindowSize && mode == ModeDecompress) {
    // Cleared as a fresh block would be, so a damaged stream that reads
    // unwritten window bytes decodes the same either way.
    Window = SpareWindow;
    std::memset(Window, 0, size_t(WindowSize) + WindowSpare);
    SpareWindow = nullptr;
  } else {
    Release(SpareWindow);
    Window = BigZeroed<uint8_t>(size_t(WindowSize) + WindowSpare, MaxWindowSize);
    if (Window == nullptr) return ErrNoMemory;
  }

  if (mode == ModeCompress) {
    Table2 = Zeroed<uint32_t>(Table2Size);
    Hash4 = BigZeroed<uint32_t>(Hash4Size, WindowSize);
    Hash6 = BigZeroed<uint32_t>(Hash6Size, WindowSize);
    BucketTableSize = tableSize;
    BucketMask = BucketTableSize - 1;
    BucketDepth = depth;
    // Small sessions never need the dense table: see SparseBuckets.h.
    bool bucketsHeld = WindowSize <= SparseWindowLimit &&
                       Sparse.Open(sparseSlots, uint64_t(BucketTableSize) + BucketSpare, depth);
    if (!bucketsHeld) {
      Buckets = BigZeroed<uint32_t>(size_t(BucketTableSize) + BucketSpare, WindowSize);
      bucketsHeld = Buckets != nullptr;
    }
    if (Table2 == nullptr || Hash4 == nullptr || Hash6 == nullptr || !bucketsHeld || !AllocParseArrays()) {
      Release(Table2);
      Release(Hash4);
      Release(Hash6);
      Release(Buckets);
      Sparse.Close();
      Release(Window);
      return ErrNoMemory;
    }
  }
  Reset();
  return 0;
}

void LzEngine::Reset() {
  Pos = 0;
  Wrapped = false;
  for (uint32_t& r : Reps) r = 0;
  GreedyMatch.Kind = TokenLiteral;
  GreedyMatch.Length = 1;
  GreedyMatch.Score = 0;
  Model->Reset();
}

void LzEngine::Free(bool keepWindow) {
  Release(Table2);
  Release(Hash4);
  Release(Hash6);
  Release(Buckets);
  Sparse.Close();
  Release(ProbeSave);
  ProbeSaveSize = 0;
  if (Nodes != nullptr || Candidates != nullptr) FreeParseArrays();
  Release(SpareWindow);
  if (keepWindow && Window != nullptr && Mode == ModeDecompress && !Wrapped && Pos <= LiteralScanLimit) {
    // Every literal context of a decoding session is 0 or a byte that some
    // token placed in the window, so a window that never wrapped names all
    // rows of the literal model the session can have changed.
    uint64_t rows[4] = {1, 0, 0, 0};
    for (uint32_t p = 0; p < Pos; p++) rows[Window[p] >> 6] |= uint64_t(1) << (Window[p] & 63);
    Model->ResetOnlyLiteralRows(rows);
  }
  if (keepWindow && Window != nullptr && Mode == ModeDecompress && WindowSize <= KeptWindowLimit) {
    SpareWindow = Window;
    SpareWindowSize = WindowSize;
    Window = nullptr;
  }
  Release(Window);
}

bool LzEngine::MakeBucketsDense() {
  if (OutOfMemory) return false;
  Buckets = BigZeroed<uint32_t>(size_t(BucketTableSize) + BucketSpare, WindowSize);
  if (Buckets == nullptr) {
    OutOfMemory = true;
    return false;
  }
  Sparse.Scatter(Buckets);
  Sparse.Close();
  return true;
}

void LzEngine::PushSparseBucket(uint32_t index, uint32_t entry) {
  if (Sparse.Push(index, BucketDepth, entry)) return;
  if (MakeBucketsDense()) PushBucket(index, entry);
}
