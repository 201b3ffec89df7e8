// Throughput of each block transform in both directions on a few MB of data
// of its kind: x86 code from /usr/bin, English text from the license and
// documentation files, generated DNA, record data and 16-bit PCM.
//
// Usage: TransformBench [MB per data kind, default 8]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blocks/DeltaTransforms.h"
#include "blocks/DnaDictionary.h"
#include "blocks/FilterState.h"
#include "blocks/Scratch.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Appends whole files (at most perFile bytes of each) under dir whose first
// bytes pass accept, until target bytes are gathered.
void Gather(Bytes& out, const fs::path& dir, size_t target, size_t perFile,
            const std::function<bool(const Bytes&)>& accept) {
  // Paths are collected first and sorted, so the sample does not depend on directory iteration
  // order. The error_code overloads keep unreadable entries from throwing.
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Any iteration error ends the walk, keeping the paths found so far.
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    if (out.size() >= target) break;
    std::ifstream in(f, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // accept sees the whole file, but IsElf and IsPlainText look only at its start.
    if (data.empty() || !accept(data)) continue;
    // Each file is cut to perFile and to what target still lacks, so out never exceeds target. For
    // example, with target 8000000 and 7500000 bytes gathered, a 3 MB file adds only 500000 bytes.
    data.resize(std::min({data.size(), perFile, target - out.size()}));
    out.insert(out.end(), data.begin(), data.end());
  }
}

// Needs at least five bytes, the first four being the ELF magic.
bool IsElf(const Bytes& d) { return d.size() > 4 && memcmp(d.data(), "\x7f" "ELF", 4) == 0; }

bool IsPlainText(const Bytes& d) {
  // Only the first 4096 bytes are checked. Tab through carriage return (9 to 13) and every byte
  // from 32 up pass, so UTF-8 text is accepted.
  size_t n = std::min<size_t>(d.size(), 4096);
  for (size_t i = 0; i < n; ++i)
    if (d[i] < 9 || (d[i] > 13 && d[i] < 32)) return false;
  return true;
}

Bytes Repeat(Bytes data, size_t target) {
  if (data.empty()) return data;
  size_t have = data.size();
  while (data.size() < target) data.insert(data.end(), data.begin(), data.begin() + std::min(have, target - data.size()));
  return data;
}

Bytes DnaSample(size_t n) {
  // A fixed seed makes every run time the same bytes.
  std::mt19937 rng(1);
  std::string text = ">chrV sample\n";
  // A base stream with repeats, as in real genomes: copy earlier stretches
  // now and then.
  while (text.size() < n) {
    for (int i = 0; i < 60; ++i) {
      // Copies start only once 10000 bytes exist, from a point at least 5000 bytes before the end,
      // and are 1 to 40 bases long. A line therefore can run past 60 characters.
      if (text.size() > 10000 && rng() % 200 == 0) {
        size_t from = rng() % (text.size() - 5000);
        text += text.substr(from, 1 + rng() % 40);
      } else {
        text += "ACGT"[rng() % 4];
      }
    }
    text += '\n';
  }
  // The text is cut to exactly n bytes, which may split a line.
  return Bytes(text.begin(), text.begin() + n);
}

Bytes RecordSample(size_t n, uint32_t stride) {
  std::mt19937 rng(2);
  Bytes out(n);
  uint32_t id = 1000, price = 50000;
  for (size_t i = 0; i < n; i += stride) {
    id += 1;
    price += rng() % 64 - 32;
    uint32_t fields[2] = {id, price};
    // k / 4 % 2 cycles through id's four little-endian bytes, then price's. Stride 8 holds both
    // fields whole, stride 3 holds id's low three bytes, and stride 1 holds only id's low byte.
    for (uint32_t k = 0; k < stride && i + k < n; ++k) out[i + k] = uint8_t(fields[k / 4 % 2] >> (8 * (k % 4)));
  }
  return out;
}

Bytes PcmSample(size_t n) {
  std::mt19937 rng(3);
  Bytes out(n);
  // Each 4-byte step is one stereo frame at 44100 Hz: a 440 Hz tone on the left, 660 Hz on the
  // right, and up to 199 of noise. Trailing bytes beyond whole frames stay zero.
  for (size_t i = 0; i + 4 <= n; i += 4) {
    double t = double(i / 4) / 44100.0;
    int16_t l = int16_t(9000 * std::sin(2 * M_PI * 440 * t) + rng() % 200);
    int16_t r = int16_t(7000 * std::sin(2 * M_PI * 660 * t) + rng() % 200);
    memcpy(&out[i], &l, 2);
    memcpy(&out[i + 2], &r, 2);
  }
  return out;
}

// Best of a few runs; each run works on a fresh copy of the input (the copy
// is not timed). verify checks the pair restored the input.
double Seconds(const Bytes& input, Bytes& output, const std::function<void(uint8_t*, uint32_t)>& f) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    // Every run starts from an untimed fresh copy, since the transforms work in place.
    output = input;
    auto start = std::chrono::steady_clock::now();
    f(output.data(), uint32_t(output.size()));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void Report(const char* name, const char* data, const Bytes& input,
            const std::function<void(uint8_t*, uint32_t)>& forward,
            const std::function<void(uint8_t*, uint32_t)>& inverse, const char* note = "") {
  Bytes coded, restored;
  double tf = Seconds(input, coded, forward);
  // The inverse is timed on the forward output, so restored can be compared with input. Both rates
  // are computed from the input size.
  double ti = Seconds(coded, restored, inverse);
  double mb = double(input.size()) / 1e6;
  printf("%-22s %-22s %7.2f MB  %9.1f MB/s  %9.1f MB/s  %s%s\n", name, data, mb, mb / tf, mb / ti,
         restored == input ? "ok" : "MISMATCH", note);
}

}  // namespace

int main(int argc, char** argv) {
  size_t target = size_t(argc > 1 ? atof(argv[1]) : 8) * 1000000;
  // Every real run is at most one read chunk.
  target = std::min<size_t>(target, 0x7FFFFF);
  // The FilterState's Scratch buffer is shared below by the DNA and transpose runs.
  auto filters = std::make_unique<FilterState>();

  Bytes code;
  Gather(code, "/usr/bin", target, 1 << 21, IsElf);
  Bytes text;
  Gather(text, "/usr/share/common-licenses", target, 1 << 21, IsPlainText);
  // Licenses are taken first, then doc files up to the same total. Repeat pads the sample when the
  // system has less text.
  Gather(text, "/usr/share/doc", target, 1 << 20, IsPlainText);
  text = Repeat(text, target);

  printf("%-22s %-22s %10s  %14s  %14s\n", "transform", "data", "size", "forward", "inverse");
  // The code and text rows are skipped when nothing was found. The DNA, record and PCM rows use
  // generated data and always run.
  if (!code.empty())
    Report("x86 call", "/usr/bin ELF", code, [&](uint8_t* d, uint32_t n) { filters->ExeEncode(d, n); },
           [&](uint8_t* d, uint32_t n) { filters->ExeDecode(d, n); });
  if (!text.empty()) {
    Bytes probe = text;
    // TextEncode runs on a throwaway copy only to learn whether it accepts this text. A rejection
    // still times both directions but adds the note.
    int accepted = filters->TextEncode(probe.data(), uint32_t(probe.size()));
    Report("English words", "licenses + doc text", text,
           [&](uint8_t* d, uint32_t n) { filters->TextEncode(d, n); },
           [&](uint8_t* d, uint32_t n) { filters->TextDecode(d, n); },
           accepted ? "" : " (rejected: inverse not meaningful)");
  }
  Bytes dna = DnaSample(target);
  Bytes probe = dna;
  ScratchBuffer& scratch = filters->Scratch;
  // DnaEncode returns the coded length, which the note shows as a percentage of the input. For
  // example, 2.1 MB from 8.4 MB shows about 25%.
  uint32_t dnaLength = DnaEncode(probe.data(), uint32_t(probe.size()), scratch);
  char note[64];
  snprintf(note, sizeof note, " (%.1f%% of input before the fill)", 100.0 * dnaLength / dna.size());
  Report("DNA codons", "generated bases", dna, [&](uint8_t* d, uint32_t n) { DnaEncode(d, n, scratch); },
         [&](uint8_t* d, uint32_t n) { DnaDecode(d, n, scratch); }, note);
  for (uint32_t stride : {1u, 3u, 4u, 8u}) {
    char name[32];
    snprintf(name, sizeof name, "transpose delta T=%u", stride);
    // Each stride gets its own sample, built with records of that width.
    Report(name, "generated records", RecordSample(target, stride),
           [&, stride](uint8_t* d, uint32_t n) { TransposeDelta(d, n, stride, scratch); },
           [&, stride](uint8_t* d, uint32_t n) { TransposeUndelta(d, n, stride, scratch); });
  }
  // The length is rounded down to a multiple of 4 so the sample holds whole stereo frames.
  Bytes pcm = PcmSample(target & ~size_t(3));
  const struct {
    uint32_t S, N;
    const char* Name;
  } geometries[] = {{2, 2, "sample delta S=2 N=2"}, {1, 3, "sample delta S=1 N=3"}, {4, 1, "sample delta S=4 N=1"}};
  for (const auto& g : geometries) {
    Report(g.Name, "generated PCM", pcm,
           [g](uint8_t* d, uint32_t n) { DeltaEncode(d, n, g.S, g.N); },
           [g](uint8_t* d, uint32_t n) { DeltaDecode(d, n, g.S, g.N); });
  }
  Report("decorrelate N=2", "generated PCM", pcm,
         [](uint8_t* d, uint32_t n) { DecorrelateChannels(d, int32_t(n >> 1), 2); },
         [](uint8_t* d, uint32_t n) { CorrelateChannels(d, int32_t(n >> 1), 2); });
  return 0;
}
