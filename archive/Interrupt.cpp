#include "archive/Interrupt.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace {

volatile sig_atomic_t Received = 0;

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

}  // namespace

void CatchInterrupts() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = Record;
  sigemptyset(&action.sa_mask);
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
