#include "engine/Errors.h"

#include <cstdio>
#include <cstdlib>

void FatalNoMemory() {
  puts("No memory ");
  fflush(stdout);
  exit(1);
}
