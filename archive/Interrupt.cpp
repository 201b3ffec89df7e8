#include "archive/Interrupt.h"

#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace {

volatile sig_atomic_t Received = 0;

void Record(int signal) {
  if (Received == 0) Received = signal;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = Record;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int PendingInterrupt() { return Received; }

const char* InterruptName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}
