// Process-wide switches of the command line. Only main sets them, before any
// command work.
#pragma once

#include <cstdint>

extern uint8_t Verbose;  // -v: per-chunk and per-file lines of the drivers
extern uint8_t Recurse;  // -r: copied into FileScan::Recurse
