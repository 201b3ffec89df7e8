// Ctrl-C, SIGTERM and SIGHUP while `a` or `x` writes.
//
// Dying at once would leave a half-written file: a temporary beside an
// extracted file, a new archive's temporary, or a segment that an existing
// archive's header does not count yet. So the handler only records the
// signal, and the drivers look at it between chunks and blocks and leave
// through their ordinary failure path, which removes or rolls back what they
// began. The handler is installed without SA_RESTART, so a call that waits
// (a slow read) returns early and the check comes soon.
//
// This is the one process-wide value of the program: a signal can reach the
// process only through one.
#pragma once

// Installs the handlers; called by main for the commands that write.
void CatchInterrupts();
// The signal received since CatchInterrupts, or 0.
int PendingInterrupt();
// "SIGINT", "SIGTERM", "SIGHUP" or "a signal".
const char* InterruptName(int signal);
