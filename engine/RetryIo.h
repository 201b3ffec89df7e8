// System calls made again when a signal cut them short, by one rule for
// every layer.
//
// A call a signal interrupts fails with EINTR (the program's handlers are
// installed without SA_RESTART, so that a slow read cannot hold a stop
// back). It is made again while the stop token asks for no stop; once one
// is asked for, it fails with errno EINTR, and the caller leaves through its
// failure path. A token without a flag (StopToken{}) makes the call again
// until it is done or has truly failed: the mode of an add's undo, which
// runs with the catchable signals blocked and must not give up at an EINTR
// that NFS or FUSE can still return.
//
// Short transfers are made good too: ReadWhole and WriteWhole come back
// short only at the end of the file, at an error or at a stop.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "engine/StopToken.h"

// Where a transfer at the descriptor's own offset is asked for.
inline constexpr uint64_t AtDescriptorOffset = UINT64_MAX;

// Whether a call that failed with error is made again under stop.
inline bool CallAgain(int error, const StopToken& stop) { return error == EINTR && !stop.Requested(); }

// call() (a system call returning a negative value with errno on failure),
// made again by the rule above; its last result.
template <class Call>
auto Retried(const StopToken& stop, Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result >= 0 || !CallAgain(errno, stop)) return result;
  }
}

// Reads n bytes at `at` (or at the descriptor's offset). The bytes read:
// fewer than n at the end of the file (errno 0), after an error (its
// errno) or at a stop (errno EINTR).
size_t ReadWhole(int fd, void* buffer, size_t n, uint64_t at, const StopToken& stop);
// Writes n bytes at `at` (or at the descriptor's offset); false with errno
// after an error or at a stop (EIO for a write that wrote nothing). A short
// write is continued, so the call that reports a full disk is the one whose
// errno is kept.
bool WriteWhole(int fd, const void* data, size_t n, uint64_t at, const StopToken& stop);
