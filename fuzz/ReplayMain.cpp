// Runs one fuzz target without libFuzzer, with the normal compiler.
//
//   <Target>Replay                 the target's seeds and about 600 seeded
//                                  mutations of them (cuts, bit flips, byte runs)
//   <Target>Replay PATH...         also every file in each directory (or each
//                                  file) named: saved corpora and crashers
//   <Target>Replay --write-seeds DIR   write the seeds as DIR/seed-NNN
//
// A finding aborts inside the target, so CTest sees a failing exit.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/FuzzTarget.h"

namespace {

uint32_t Next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

void Run(const std::vector<uint8_t>& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

// Deterministic mutations of one seed: `count` runs, a quarter of them cuts
// at spread points, half single-bit flips, a quarter overwritten byte runs.
size_t RunMutations(const std::vector<uint8_t>& seed, uint32_t salt, size_t count) {
  size_t runs = 0;
  size_t size = seed.size();
  const size_t cuts = count / 4;
  for (size_t k = 0; k < cuts && size > 0; ++k, ++runs)
    Run(std::vector<uint8_t>(seed.begin(), seed.begin() + (size * k) / cuts));
  uint32_t x = 0x2545F491u ^ salt;
  for (size_t k = cuts; k < count && size > 0; ++k, ++runs) {
    std::vector<uint8_t> m = seed;
    size_t at = Next(x) % size;
    if (k < cuts + count / 2) {
      m[at] ^= uint8_t(1u << (Next(x) % 8));
    } else {
      for (size_t n = 1 + Next(x) % 8; n > 0 && at < size; --n) m[at++] = uint8_t(Next(x));
    }
    Run(m);
  }
  return runs;
}

bool ReadFile(const std::filesystem::path& p, std::vector<uint8_t>& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  SeedList seeds;
  FuzzSeeds(seeds);
  if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) {
    fs::create_directories(argv[2]);
    for (size_t i = 0; i < seeds.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "seed-%03zu", i);
      std::ofstream out(fs::path(argv[2]) / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
      if (!out) return 1;
    }
    return 0;
  }
  // About 600 mutated runs per target, however many seeds it has.
  const size_t perSeed = std::max<size_t>(16, 600 / std::max<size_t>(1, seeds.size()));
  size_t runs = 0;
  for (size_t i = 0; i < seeds.size(); ++i, ++runs) {
    Run(seeds[i]);
    runs += RunMutations(seeds[i], uint32_t(i), perSeed);
  }
  size_t files = 0;
  for (int a = 1; a < argc; ++a) {
    fs::path p(argv[a]);
    std::vector<fs::path> list;
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) list.push_back(e.path());
    } else if (fs::exists(p)) {
      list.push_back(p);
    }
    for (const auto& f : list) {
      std::vector<uint8_t> input;
      if (!ReadFile(f, input)) {
        std::fprintf(stderr, "cannot read %s\n", f.c_str());
        return 1;
      }
      Run(input);
      ++files;
    }
  }
  std::printf("%zu seeds, %zu runs, %zu corpus files: no finding\n", seeds.size(), runs, files);
  return 0;
}
