// Result codes shared by every layer. Failures travel as negative integers,
// allocation failures of a coding session included (ErrNoMemory); nothing in
// the engine throws, prints or ends the process.
#pragma once

enum : int {
  ErrNone = 0,
  ErrArchive = -1,       // archive not open, or a checksum mismatch
  ErrEngineNotOpen = -2,
  ErrEngineOpen = -3,
  ErrNoMemory = -4,
  ErrBadData = -6,       // corrupt block data or an unknown block type
  ErrBadVersion = -7,    // stream file only
  ErrBadSignature = -8,  // stream file only
  ErrCreate = -9,
  ErrOpen = -10,
  // A session or driver stopped at a signal (CompressSettings::Stop), after
  // undoing its work.
  ErrInterrupted = -14,
};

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
