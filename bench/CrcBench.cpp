// Throughput of the file checksum: the table loop against UpdateCrc (which
// folds with carry-less multiplication where the processor has it) on an
// 8 MiB buffer, as one call and cut into the call sizes the drivers make.
// Each figure is the best of several runs; the two values are checked equal.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "archive/Crc.h"

namespace {

using CrcFunction = uint32_t (*)(uint32_t, const uint8_t*, uint64_t);

// MB/s of fn over data in calls of at most piece bytes; value gets the checksum.
double Throughput(CrcFunction fn, const std::vector<uint8_t>& data, size_t piece, uint32_t* value) {
  double best = 1e30;
  for (int run = 0; run < 7; run++) {
    auto start = std::chrono::steady_clock::now();
    uint32_t c = 0;
    for (size_t at = 0; at < data.size(); at += piece)
      c = fn(c, data.data() + at, std::min(piece, data.size() - at));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
    *value = c;
  }
  return double(data.size()) / 1e6 / best;
}

}  // namespace

int main() {
  std::vector<uint8_t> data(8u << 20);
  std::mt19937 rng(5);
  for (uint8_t& b : data) b = uint8_t(rng());
  printf("folding path %s on this machine\n", CrcFoldingAvailable() ? "available" : "NOT available");
  bool ok = true;
  for (size_t piece : {size_t(8) << 20, size_t(65536), size_t(4096), size_t(256), size_t(128), size_t(64)}) {
    uint32_t byTables = 0, updated = 0;
    double tables = Throughput(UpdateCrcByTables, data, piece, &byTables);
    double fast = Throughput(UpdateCrc, data, piece, &updated);
    ok &= byTables == updated;
    printf("8 MiB in %7zu-byte calls: tables %8.1f MB/s  UpdateCrc %8.1f MB/s  (x%.1f)%s\n", piece, tables, fast,
           fast / tables, byTables == updated ? "" : "  MISMATCH");
  }
  return ok ? 0 : 1;
}
