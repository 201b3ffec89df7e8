#include "engine/Errors.h"

#include <cstdio>
#include <cstdlib>

void FatalNoMemory() {
  fputs("No memory ", stdout);
  fflush(stdout);
  exit(1);
}
