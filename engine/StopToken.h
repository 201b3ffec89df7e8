// The one way any layer asks whether its owner wants the work stopped.
//
// The owner (the program's signal handler) sets a flag; every loop long
// enough to matter (a window step, a piece, an image column, a chunk read
// cut by a signal) asks Requested() and, once it is true, leaves through its
// ordinary failure path. The token only reads the flag. A token made
// without a flag never asks for a stop: the engine's tests and a session
// with no owner to stop it use it, and so does the undo of an add, which
// must finish whatever arrives (see RetryIo.h).
#pragma once

#include <csignal>

class StopToken {
 public:
  constexpr StopToken() = default;
  constexpr explicit StopToken(const volatile sig_atomic_t* flag) : Flag(flag) {}

  bool Requested() const { return Flag != nullptr && *Flag != 0; }

 private:
  const volatile sig_atomic_t* Flag = nullptr;
};
