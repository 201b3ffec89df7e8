/*
 * Storage of the -v and -r switches, zero until set.
 */
#include "archive/ProcessFlags.h"

uint8_t Verbose = 0;
uint8_t Recurse = 0;
