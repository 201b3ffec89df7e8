// Result codes shared by every layer. Failures travel as negative integers,
// allocation failures of a coding session included (ErrNoMemory); nothing in
// the engine throws or prints, except a transform called outside a session
// whose scratch buffer cannot grow (see FatalNoMemory).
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
};

// Mode of a coding session.
enum SessionMode : int {
  ModeCompress = 1,
  ModeDecompress = 2,
};

// Prints the line "No memory " on standard error and ends the process with exit
// code 1: the one allocation failure the program does not survive.
[[noreturn]] void FatalNoMemory();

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
