#include "archive/Interrupt.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

volatile sig_atomic_t Received = 0;
bool Caught = false;
// The signals the parent left blocked: they stay blocked, in every wait too.
sigset_t Inherited;

// Every signal whose default action ends the process and that can be caught.
constexpr struct {
  int Number;
  const char* Name;
} Ending[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
};

void Record(int signal) {
  if (Received == 0) Received = signal;
}

// The caught signals, as a set.
sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const auto& s : Ending) sigaddset(&set, s.Number);
  return set;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = Record;
  // Two signals pending at once are delivered lowest number first, and the
  // kernel would start the second handler on top of the first before the
  // first had run a line: the second would be recorded. Each handler blocks
  // the others, so the one that runs first is the one recorded.
  action.sa_mask = EndingSet();
  sigprocmask(SIG_BLOCK, nullptr, &Inherited);
  Caught = true;
  for (const auto& s : Ending) {
    struct sigaction old;
    if (sigaction(s.Number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s.Number, &action, nullptr);
  }
}

int PendingInterrupt() { return Received; }

InterruptsHeld::InterruptsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const auto& s : Ending) sigaddset(&held, s.Number);
  sigprocmask(SIG_BLOCK, &held, &Saved);
}

InterruptsHeld::~InterruptsHeld() { sigprocmask(SIG_SETMASK, &Saved, nullptr); }

StopToken InterruptStop() { return StopToken(&Received); }

bool WaitToWrite(int fd) {
  if (!Caught) return true;  // a signal ends the process, blocked write or not
  pollfd want{fd, POLLOUT, 0};
  // Room, or an error that the write will name.
  if (poll(&want, 1, 0) == 1) return true;
  if (Received != 0) return false;
  // A signal between a look at Received and a blocking call would leave
  // the call waiting for a reader that may never come: the signals are
  // blocked here and let in only while ppoll waits, which a signal ends.
  // They are let in even when the caller holds them (an add's undo, under
  // InterruptsHeld, naming what it leaves): a signal then only ends this
  // wait and drops the message, and the undo goes on with them held.
  const sigset_t ending = EndingSet();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &ending, &old);
  sigset_t waiting = old;
  for (const auto& s : Ending)
    if (!sigismember(&Inherited, s.Number)) sigdelset(&waiting, s.Number);
  while (Received == 0) {
    int n = ppoll(&want, 1, nullptr, &waiting);
    if (n == 1 || (n < 0 && errno != EINTR)) break;
  }
  const bool go = Received == 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return go;
}

const char* InterruptName(int signal) {
  for (const auto& s : Ending)
    if (s.Number == signal) return s.Name;
  return "a signal";
}

void EndBySignal() {
  const int signal = Received;
  if (signal == 0) return;
  // SIGQUIT, SIGXCPU and SIGXFSZ would dump core by default: the image of a
  // process that has already undone its work helps nobody.
  rlimit core;
  if (getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // Not reached unless the signal could not end the process.
  _exit(128 + signal);
}
