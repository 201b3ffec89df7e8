// Detection throughput on real data: each file is read into a buffer, given
// the per-file start of the add driver and cut into pieces exactly as a read
// chunk is (16384 bytes, then 8192), and every piece is classified. Prints
// MB/s over all analysed bytes and how the pieces were classified, for
// executables (/usr/bin), text and other data from /usr/share; then the
// speed of the two trials on their own.
//
//   DetectBench [megabytes per set, default 32]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "blocks/BlockTypes.h"
#include "blocks/DetectState.h"
#include "blocks/SizeEstimator.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t ReadChunk = 0x7FFFFF;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Text as far as a quick look can tell: no NUL in the first 4 KB and not a
// compressed file.
bool LooksLikeText(const Bytes& b) {
  if (b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B) return false;
  size_t n = std::min<size_t>(b.size(), 4096);
  return std::find(b.begin(), b.begin() + n, 0) == b.begin() + n;
}

enum class Kind { Any, Text, NotText };

// Regular files under root, in directory order, until limit bytes.
std::vector<Bytes> Collect(const char* root, Kind kind, size_t limit) {
  std::vector<Bytes> files;
  size_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator() && total < limit; it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    auto size = it->file_size(ec);
    if (ec || size < 128 || size > 16u << 20) continue;
    Bytes b = ReadFile(it->path());
    if (kind == Kind::Text && !LooksLikeText(b)) continue;
    if (kind == Kind::NotText && LooksLikeText(b)) continue;
    total += b.size();
    files.push_back(std::move(b));
  }
  return files;
}

const char* TypeName(uint32_t t) {
  switch (t) {
    case BlockExe: return "exe";
    case BlockLz: return "lz";
    case BlockAudio: return "audio";
    case BlockImageBgr: return "bgr";
    case BlockImageGrey: return "grey";
    case BlockImageRgb: return "rgb";
    case BlockText: return "text";
    case BlockDna: return "dna";
    case BlockRecord1: return "rec1";
    case BlockRecord2: return "rec2";
    case BlockRecord3: return "rec3";
    case BlockRecord4: return "rec4";
    case BlockRecord8: return "rec8";
    default: return "?";
  }
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One pass of the add driver's detection over every file; returns the
// classes of the pieces (file types count once per piece they cover).
std::map<uint32_t, size_t> DetectAll(std::vector<Bytes>& files) {
  std::map<uint32_t, size_t> classes;
  DetectState detect;
  for (Bytes& file : files) {
    uint32_t fileType = 0;
    for (size_t chunk = 0; chunk < file.size(); chunk += ReadChunk) {
      uint8_t* data = file.data() + chunk;
      uint32_t len = uint32_t(std::min<size_t>(ReadChunk, file.size() - chunk));
      if (chunk == 0) {
        detect.Type = BlockLz;
        detect.Remaining = 0;
        fileType = len >= 128 ? detect.DetectFileType(data, len) : 0;
      }
      for (uint32_t s = 0; s < len;) {
        uint32_t p = std::min<uint32_t>(s == 0 ? 16384 : 8192, len - s);
        ++classes[fileType ? fileType : detect.DetectBlockType(data + s, p)];
        s += p;
      }
    }
  }
  return classes;
}

void BenchSet(const char* name, std::vector<Bytes> files) {
  size_t bytes = 0;
  for (auto& f : files) bytes += f.size();
  if (bytes == 0) {
    std::printf("%-22s no data\n", name);
    return;
  }
  double best = 1e30;
  std::map<uint32_t, size_t> classes;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    classes = DetectAll(files);
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
  }
  size_t pieces = 0;
  for (auto& [t, n] : classes) pieces += n;
  std::printf("%-22s %4zu files %7.1f MB %8.1f MB/s  pieces:", name, files.size(), bytes / 1e6,
              bytes / 1e6 / best);
  for (auto& [t, n] : classes) std::printf(" %s %.1f%%", TypeName(t), 100.0 * n / pieces);
  std::printf("\n");
}

// MB/s of one trial over data cut into pieces of the given size.
template <typename Trial>
void BenchTrial(const char* name, Bytes data, uint32_t piece, Trial trial) {
  double best = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    for (size_t s = 0; s + piece <= data.size(); s += piece) trial(data.data() + s, piece);
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
  }
  size_t bytes = data.size() / piece * piece;
  std::printf("%-22s %8.1f MB/s of input (pieces of %u bytes)\n", name, bytes / 1e6 / best, piece);
}

}  // namespace

int main(int argc, char** argv) {
  size_t limit = size_t(argc > 1 ? std::atoi(argv[1]) : 32) << 20;
  auto binaries = Collect("/usr/bin", Kind::Any, limit);
  BenchSet("executables /usr/bin", binaries);
  BenchSet("text /usr/share", Collect("/usr/share", Kind::Text, limit));
  BenchSet("other /usr/share", Collect("/usr/share", Kind::NotText, limit));

  Bytes sample;
  for (auto& f : binaries) {
    sample.insert(sample.end(), f.begin(), f.end());
    if (sample.size() >= (8u << 20)) break;
  }
  auto estimators = std::make_unique<TrialEstimators>();
  BenchTrial("record trial", sample, 8192,
             [&](uint8_t* d, uint32_t n) { TryTransposeDelta(d, n, 4, estimators->Plain); });
  MediaGeometry media;
  media.Width = 1024;
  BenchTrial("image trial, 3 bytes", sample, 3 << 20,
             [&](uint8_t* d, uint32_t n) { TryImageDelta(d, int32_t(n), 3, media, *estimators); });
  BenchTrial("image trial, 1 byte", sample, 1 << 20,
             [&](uint8_t* d, uint32_t n) { TryImageDelta(d, int32_t(n), 1, media, *estimators); });
  return 0;
}
