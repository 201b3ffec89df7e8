// Result codes of every layer, in one table. Failures travel as negative
// integers, allocation failures of a coding session included (ErrNoMemory);
// nothing in the engine throws, prints or ends the process. The archive
// layer's codes stand here too, so that no two layers can give one value
// two meanings: the check below the table refuses to build if they do. A
// value, once given, never changes.
#pragma once

enum : int {
  ErrNone = 0,
  ErrArchive = -1,       // archive not open, a refused archive write, or a checksum mismatch
  ErrEngineNotOpen = -2,
  ErrEngineOpen = -3,
  ErrNoMemory = -4,
  ErrBadData = -6,       // corrupt block data or an unknown block type; a damaged archive
  ErrBadVersion = -7,    // stream file only
  ErrBadSignature = -8,  // stream file only
  ErrCreate = -9,
  ErrOpen = -10,
  // Archive::Open on a file that is not a Vexlor archive.
  ErrNotArchive = -11,
  // Another process holds the writer's lock on the archive.
  ErrLocked = -12,
  // Archive::Create on a path where a file has appeared since it was looked
  // up; AddToNew when another process created the archive meanwhile.
  ErrExists = -13,
  // A session or driver stopped at a signal (CompressSettings::Stop), after
  // undoing its work.
  ErrInterrupted = -14,
  // Archive::Open on a path that names a FIFO, a device or a directory.
  ErrNotRegular = -15,
  // An add stopped at an input listed in its segment that could not be read
  // whole (no longer there at its turn, or a read error), after undoing its
  // work; the input was named.
  ErrInputLost = -16,
  // The archive itself could not be read (an I/O error, not damage): the
  // add's walk or an extract's read met a refusal of the platform.
  ErrArchiveRead = -17,
};

// Every code above; a new one is added here too.
inline constexpr int AllResultCodes[] = {
    ErrNone,       ErrArchive,   ErrEngineNotOpen, ErrEngineOpen,  ErrNoMemory,   ErrBadData,
    ErrBadVersion, ErrBadSignature, ErrCreate,     ErrOpen,        ErrNotArchive, ErrLocked,
    ErrExists,     ErrInterrupted, ErrNotRegular,  ErrInputLost,   ErrArchiveRead,
};

template <int N>
constexpr bool DistinctCodes(const int (&codes)[N]) {
  for (int i = 0; i < N; i++)
    for (int j = i + 1; j < N; j++)
      if (codes[i] == codes[j]) return false;
  return true;
}
static_assert(DistinctCodes(AllResultCodes), "two result codes share a value");

// Mode of a coding session.
enum SessionMode : int {
  ModeCompress = 1,
  ModeDecompress = 2,
};

// Checks on untrusted input: one shape for every decoder.
#define VX_CHECK(cond)                                 \
  do {                                                 \
    if (!(cond)) [[unlikely]] return ErrBadData;       \
  } while (0)
#define VX_FORWARD(expr)                               \
  do {                                                 \
    int vxResult_ = (expr);                            \
    if (vxResult_ < 0) [[unlikely]] return vxResult_;  \
  } while (0)
