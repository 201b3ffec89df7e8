// The LZ core on real files, beside xz run on the same files in the same run.
//
// For each corpus (text from /usr/share, x86-64 code from /usr/bin, and the
// two interleaved) and method levels 0, 4, 6, 7 and 10: the bytes of both
// streams after EncodeBlock, and encode and decode MB/s of a whole LZ session
// (table set-up included, as a real run pays it), in CPU time. Then xz -1, -6 and -9e with
// -T1, compressing and decompressing files in bench/out/. Ratios at the end of
// each line compare with xz -6 (levels 0-6) or xz -9e (levels 7-10); decode
// speed is compared with xz -d of the same xz level.
//
// Usage: LzBench [bytes per corpus, default 4 MiB] [levels, default 0,4,6,7,10] [runs]
// A level list and a run count narrow a run down, e.g. to the decoder under
// valgrind --tool=callgrind --toggle-collect='LzEngine::DecodeBlock*'.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/CompressSettings.h"
#include "engine/LzEngine.h"
#include "engine/Models.h"
#include "engine/RangeCoder.h"

#include "BenchFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Times are CPU seconds (user + system), of this process for the LZ core and
// of the child for xz: the machine may be shared, and CPU time is what the
// work costs whatever else runs beside it.
double CpuSeconds(int who) {
  rusage u;
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
double OwnCpu() { return CpuSeconds(RUSAGE_SELF); }
double ChildCpu() { return CpuSeconds(RUSAGE_CHILDREN); }

// Both streams kept whole in memory; every chunk but a stream's last has the
// buffer's length, so a stream is replayed by cutting it at that length.
class MemoryStreams : public IOProcedures {
 public:
  explicit MemoryStreams(uint32_t chunk) : chunk_(chunk) {}
  void ReadCodeChunk(uint8_t* buf, uint32_t* len) override { Take(code_, codeAt_, buf, len); }
  void WriteCodeChunk(const uint8_t* data, uint32_t len) override { code_.insert(code_.end(), data, data + len); }
  void ReadBitChunk(uint8_t* buf, uint32_t* len) override { Take(bits_, bitAt_, buf, len); }
  void WriteBitChunk(const uint8_t* data, uint32_t len) override { bits_.insert(bits_.end(), data, data + len); }
  void Clear() { code_.clear(), bits_.clear(), codeAt_ = bitAt_ = 0; }
  void Rewind() { codeAt_ = bitAt_ = 0; }
  size_t Size() const { return code_.size() + bits_.size(); }

 private:
  void Take(const Bytes& s, size_t& at, uint8_t* buf, uint32_t* len) {
    size_t n = std::min<size_t>(chunk_, s.size() - at);
    memcpy(buf, s.data() + at, n);
    at += n;
    *len = uint32_t(n);
  }
  Bytes code_, bits_;
  size_t codeAt_ = 0, bitAt_ = 0;
  uint32_t chunk_;
};

constexpr uint32_t ChunkSize = 0x40000;
constexpr uint32_t BlockLimit = 0x800000;

// Coder, models and LZ object wired as the session object wires them.
struct LzSession {
  MemoryStreams Io{ChunkSize};
  Bytes CodeBuf = Bytes(ChunkSize), BitBuf = Bytes(ChunkSize);
  RangeCoder Coder;
  std::unique_ptr<Models> M = std::make_unique<Models>();
  LzEngine Lz;

  LzSession() {
    Coder.Io = &Io;
    M->Coder = &Coder;
    Lz.Model = M.get();
  }
  void Open(uint32_t mode, uint32_t window, uint32_t depth) {
    if (mode == ModeCompress) Io.Clear();
    else Io.Rewind();
    Coder.Start(mode, CodeBuf.data(), BitBuf.data(), ChunkSize);
    M->Alloc();
    if (Lz.Init(window, mode, depth) != 0) {
      puts("LZ session did not open");
      exit(1);
    }
  }
};

struct Figures {
  size_t Packed;
  double EncodeSeconds, DecodeSeconds;
  bool Exact;
};

Figures RunLevel(const Bytes& data, uint8_t level, int runs) {
  CompressSettings settings;
  settings.SetLevel(level);
  const uint32_t window = uint32_t(std::max<size_t>(data.size(), MinWindowSize));
  LzSession s;
  Figures f{0, 1e30, 1e30, true};
  for (int r = 0; r < runs; ++r) {
    double t0 = OwnCpu();
    s.Open(ModeCompress, window, settings.BucketDepth);
    for (size_t done = 0; done < data.size();) {
      uint32_t n = uint32_t(std::min<size_t>(MaxLzBlockLength, data.size() - done));
      s.Lz.EncodeBlock(data.data() + done, n, settings.ParseMode, 0);
      done += n;
    }
    s.Coder.Flush();
    s.Lz.Free();
    f.EncodeSeconds = std::min(f.EncodeSeconds, OwnCpu() - t0);
  }
  f.Packed = s.Io.Size();
  Bytes out(data.size() + BlockLimit);
  for (int r = 0; r < std::max(runs, 3); ++r) {
    double t0 = OwnCpu();
    s.Open(ModeDecompress, window, 0);
    size_t got = 0;
    while (got < data.size()) {
      uint32_t n = 0;
      if (s.Lz.DecodeBlock(out.data() + got, n, BlockLimit) != 0) break;
      got += n;
    }
    s.Lz.Free();
    f.DecodeSeconds = std::min(f.DecodeSeconds, OwnCpu() - t0);
    f.Exact = f.Exact && got == data.size() && memcmp(out.data(), data.data(), got) == 0;
  }
  return f;
}

// xz compressing and decompressing a file, timed around the process.
Figures RunXz(const std::string& file, const char* preset, size_t size) {
  std::string packed = file + ".xz";
  std::string enc = std::string("xz -T1 -c ") + preset + " '" + file + "' > '" + packed + "'";
  std::string dec = "xz -T1 -d -c '" + packed + "' > /dev/null";
  Figures f{0, 0, 1e30, true};
  double t0 = ChildCpu();
  f.Exact = system(enc.c_str()) == 0;
  f.EncodeSeconds = ChildCpu() - t0;
  for (int r = 0; r < 3; ++r) {
    t0 = ChildCpu();
    f.Exact = f.Exact && system(dec.c_str()) == 0;
    f.DecodeSeconds = std::min(f.DecodeSeconds, ChildCpu() - t0);
  }
  struct stat st;
  f.Packed = stat(packed.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
  (void)size;
  return f;
}

void PrintLine(const char* name, const Figures& f, size_t size, const Figures* base, const Figures* baseDec) {
  double mb = double(size) / 1e6;
  printf("  %-8s %9zu  %6.2f%%  enc %7.2f MB/s  dec %7.1f MB/s", name, f.Packed,
         100.0 * double(f.Packed) / double(size), mb / f.EncodeSeconds, mb / f.DecodeSeconds);
  if (base)
    printf("   size x%.3f  enc x%.2f  dec x%.2f", double(f.Packed) / double(base->Packed),
           base->EncodeSeconds / f.EncodeSeconds, baseDec->DecodeSeconds / f.DecodeSeconds);
  printf("%s\n", f.Exact ? "" : "  FAILED");
}

std::vector<uint8_t> Levels = {0, 4, 6, 7, 10};
int Runs = 0;  // 0: 3 runs below level 7, 1 from level 7 on

void RunCorpus(const char* label, const Bytes& data) {
  mkdir("bench", 0755);
  mkdir("bench/out", 0755);
  std::string file = std::string("bench/out/lz-") + label;
  FILE* f = fopen(file.c_str(), "wb");
  if (!f || fwrite(data.data(), 1, data.size(), f) != data.size()) {
    printf("cannot write %s\n", file.c_str());
    exit(1);
  }
  fclose(f);

  printf("%s: %zu bytes\n", label, data.size());
  Figures xz1 = RunXz(file, "-1", data.size());
  Figures xz6 = RunXz(file, "-6", data.size());
  Figures xz9 = RunXz(file, "-9e", data.size());
  PrintLine("xz -1", xz1, data.size(), nullptr, nullptr);
  PrintLine("xz -6", xz6, data.size(), nullptr, nullptr);
  PrintLine("xz -9e", xz9, data.size(), nullptr, nullptr);
  for (uint8_t level : Levels) {
    Figures v = RunLevel(data, level, Runs ? Runs : level >= 7 ? 1 : 3);
    char name[16];
    snprintf(name, sizeof name, "level %u", unsigned(level));
    const Figures& base = level >= 7 ? xz9 : xz6;
    PrintLine(name, v, data.size(), &base, &base);
  }
  remove(file.c_str());
  remove((file + ".xz").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  size_t limit = argc > 1 ? size_t(strtoull(argv[1], nullptr, 0)) : size_t(4) << 20;
  if (argc > 2) {
    Levels.clear();
    for (char* at = argv[2]; *at;) {
      Levels.push_back(uint8_t(strtoul(at, &at, 10)));
      if (*at == ',') ++at;
      else if (*at) break;
    }
  }
  if (argc > 3) Runs = atoi(argv[3]);
  Bytes text, code;
  for (const char* dir : {"/usr/share/perl", "/usr/share/perl5", "/usr/share/common-licenses"})
    Gather(dir, text, limit);
  // One large executable when there is one, so the code is one program's.
  for (const char* file : {"/usr/bin/gdb", "/usr/bin/cmake"}) {
    if (FILE* f = fopen(file, "rb")) {
      code.resize(limit);
      code.resize(fread(code.data(), 1, limit, f));
      fclose(f);
      break;
    }
  }
  if (code.empty()) Gather("/usr/bin", code, limit);
  if (text.empty() || code.empty()) {
    puts("no input files found under /usr/share or /usr/bin");
    return 1;
  }
  Bytes mixed;
  for (size_t at = 0; mixed.size() < limit; at += 1 << 18) {
    for (const Bytes* src : {&text, &code}) {
      size_t n = std::min<size_t>({size_t(1) << 18, src->size() - std::min(at, src->size()), limit - mixed.size()});
      mixed.insert(mixed.end(), src->begin() + std::min(at, src->size()), src->begin() + std::min(at, src->size()) + n);
    }
    if (at > limit) break;
  }
  printf("LZ core (EncodeBlock/DecodeBlock), ratios against xz in the same run\n");
  RunCorpus("text", text);
  RunCorpus("x86-64", code);
  RunCorpus("mixed", mixed);
  return 0;
}
