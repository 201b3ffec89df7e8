// The signals that end a process by default, while `a` or `x` writes.
//
// Dying at once would leave a half-written file: a temporary beside an
// extracted file, a new archive's temporary, or a segment that an existing
// archive's header does not count yet. So the handler only records the
// signal, and the drivers look at it between chunks and blocks (the engine
// through InterruptStop, every few thousand positions) and leave through their
// ordinary failure path, which removes or rolls back what they began. Then
// main prints its message and ends the process by the same signal
// (EndBySignal), so the parent sees it as it would for any Unix tool and a
// shell loop stops.
//
// Every catchable signal whose default ends the process is caught, SIGPIPE
// and SIGXFSZ too: a write to a closed pipe or past the file-size limit then
// fails with EPIPE or EFBIG and takes the failure path, instead of killing
// the process before its clean-up. A signal the parent left ignored (nohup)
// stays ignored. Only the first signal is recorded; later ones change
// nothing, so a second Ctrl-C cannot cut a rollback short.
//
// The handlers are installed without SA_RESTART, so a call that waits (a
// slow read) returns EINTR and the check comes soon. System calls retry on
// EINTR only while no signal is recorded (engine/RetryIo.h, with
// InterruptStop). Each handler blocks the other caught signals while it
// runs, so of two sent at once the first delivered is the one recorded.
//
// Standard output and error are written through WaitToWrite (Console): a
// message that cannot be written once a signal is recorded is dropped, so
// a full pipe never holds the undo or the end by the signal.
//
// This is the one process-wide value of the program: a signal can reach the
// process only through one.
#pragma once

#include <csignal>

#include "engine/StopToken.h"

// Installs the handlers; called by main for the commands that write.
void CatchInterrupts();
// The signal received since CatchInterrupts, or 0.
int PendingInterrupt();
// Asks for a stop once a signal is recorded: the token of every loop and
// system call of the program (CompressSettings::Stop, RetryIo.h).
StopToken InterruptStop();
// Holds off, while it lives, every signal CatchInterrupts catches: an add's
// undo runs under it, so that no handler cuts one of its calls short. A
// signal sent meanwhile waits and is recorded once the mask is restored,
// or while a message waits for room (WaitToWrite), which it then drops.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t Saved;
};
// Whether fd may be written now without blocking for long, for the
// program's own messages: true at once when it has room (or a write would
// fail); else, with the handlers installed, waits for room until a signal
// comes. False when a signal is recorded and fd has no room: what was to be
// written is dropped, so that a reader that takes nothing (`| less` waiting
// for a key) cannot hold a stop. Once it returns true with the handlers
// installed, fd takes PIPE_BUF bytes without blocking (a pipe; a regular
// file never waits for a reader). Without them a signal ends the process,
// blocked or not, and it returns true at once.
bool WaitToWrite(int fd);
// "SIGINT", "SIGPIPE", ... or "a signal".
const char* InterruptName(int signal);
// Ends the process by the recorded signal: its default action restored, the
// signal unblocked and raised. Called once the work is undone and the
// messages are out; returns only when no signal is recorded.
void EndBySignal();
