// What every fuzz target file provides.
//
// LLVMFuzzerTestOneInput is the libFuzzer entry; it must accept any bytes and
// abort (via a failed check or a sanitizer) only on a real fault. FuzzSeeds
// returns small valid inputs that reach deep into the decoder: the replay
// driver (ReplayMain.cpp) runs them and mutations of them under CTest, and
// writes them out as the starting corpus for libFuzzer (make-seeds.sh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using SeedList = std::vector<std::vector<uint8_t>>;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
void FuzzSeeds(SeedList& seeds);

// A broken property: report and abort so libFuzzer saves the input.
#define FUZZ_REQUIRE(cond)                                              \
  do {                                                                  \
    if (!(cond)) {                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                     \
    }                                                                   \
  } while (0)
