/*
 * Reports running out of memory on standard error, then exits with status 1.
 */
#include "engine/Errors.h"

#include <cstdio>
#include <cstdlib>

void FatalNoMemory() {
  // Standard output is flushed first so its pending text comes before the message.
  fflush(stdout);
  fputs("No memory \n", stderr);
  exit(1);
}
