// Engine-level benchmark: compresses a corpus of real files as one session
// (the way `a` does) at several method levels, decodes it back, and runs
// xz, zstd and 7z on the same bytes in the same run for comparison.
//
//   EngineBench [corpus-dir]      (default bench/corpus)
//
// When the directory does not exist and bench/make-corpus.sh is reachable
// from the working directory, the corpus is built first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blocks/Engine.h"
#include "engine/FileDirectIO.h"
#include "engine/LzEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every timing is the best of this many runs: the machine is shared, and the
// fastest run is the one least disturbed by other work.
constexpr int Repeats = 2;
using Bytes = std::vector<uint8_t>;

// One corpus file held whole in memory; Kind is the text after the last dot (for "a.tar.gz" that
// is "gz"), or "-" when the name has no dot.
struct InputFile {
  std::string Name;
  std::string Kind;  // extension, the data type the file stands for
  Bytes Data;
};

// One row of the report. For the engine, KindSize sums the growth of PackedSize across each file;
// for a peer, it is the size of that kind's files packed alone.
struct Result {
  std::string Method;
  uint64_t Size = 0;
  double CompressSeconds = 0;
  double DecompressSeconds = 0;
  bool Ok = true;
  std::map<std::string, uint64_t> KindSize;
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Replaces the contents of data with the file read in 64 KiB pieces; returns false only when the
// file cannot be opened.
bool ReadFile(const std::string& path, Bytes& data) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  data.clear();
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return true;
}

// Reads one directory level; names starting with '.' are skipped, which also drops "." and "..".
// Returns an empty list when the directory cannot be opened.
std::vector<InputFile> LoadCorpus(const std::string& dir) {
  std::vector<InputFile> files;
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name[0] == '.') continue;
    InputFile f;
    f.Name = name;
    size_t dot = name.rfind('.');
    f.Kind = dot == std::string::npos ? "-" : name.substr(dot + 1);
    if (ReadFile(dir + "/" + name, f.Data)) files.push_back(std::move(f));
  }
  closedir(d);
  // The add driver orders its list by extension, which keeps kinds together.
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) {
    return a.Kind != b.Kind ? a.Kind < b.Kind : a.Name < b.Name;
  });
  return files;
}

// One full compress-and-verify pass at a level, through a file in tmp that is removed at the end;
// level 10 is labelled "x", so the method reads "vexlor -mx".
Result RunEngine(Engine& engine, const std::vector<InputFile>& files, uint64_t total, uint8_t level,
                 const std::string& tmp) {
  Result r;
  r.Method = "vexlor -m" + (level == 10 ? std::string("x") : std::to_string(level));
  const std::string path = tmp + "/engine.vxs";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  FileDirectIO io;
  io.Init();
  io.SetFd(fd);
  io.SetChunkLength(0x40000);
  io.Seek(0);
  CompressSettings s;
  s.SetDefaults();
  s.SetLevel(level);
  s.ChunkSize = 0x40000;
  s.Io = &io;
  // The window covers the whole corpus plus 1024 bytes, up to 0x4000000: a 10,000,000-byte corpus
  // gets 10,001,024, while anything at or over 64 MiB less 1024 gets the cap.
  s.WindowSize = uint32_t(std::min<uint64_t>(total + 1024, 0x4000000));

  // Holds one piece of at most 0x7FFFFF bytes when packing and one decoded block when unpacking.
  Bytes work(0x800000);
  auto start = Clock::now();
  if (engine.Open(ModeCompress, s) < 0) {
    r.Ok = false;
    close(fd);
    return r;
  }
  for (const InputFile& f : files) {
    // PackedSize taken before the file, so the difference after EndFile is this file's share of
    // the solid stream.
    const uint64_t base = engine.PackedSize();
    for (size_t done = 0; done < f.Data.size();) {
      size_t n = std::min<size_t>(0x7FFFFF, f.Data.size() - done);
      // Compress takes a mutable pointer while the corpus is const, so each piece is first copied
      // into work.
      std::copy(f.Data.begin() + done, f.Data.begin() + done + n, work.begin());
      // BeginFile sees only the first piece of each file, as the add driver's per-file start does.
      if (done == 0) engine.BeginFile(work.data(), uint32_t(n));
      engine.Compress(work.data(), uint32_t(n));
      done += n;
    }
    engine.EndFile(0);
    r.KindSize[f.Kind] += engine.PackedSize() - base;
  }
  engine.Flush();
  engine.Free();
  r.CompressSeconds = Seconds(start);
  // The packed size is the file length, found by seeking to its end after Flush.
  r.Size = uint64_t(lseek(fd, 0, SEEK_END));

  // The same io and settings are reused; rewinding to 0 makes the decoder read what was just
  // written.
  io.Seek(0);
  start = Clock::now();
  if (engine.Open(ModeDecompress, s) < 0) r.Ok = false;
  // Blocks are decoded until one of length 0 ends the file; each block must match the original at
  // offset at, and the file must end exactly at its size.
  for (size_t i = 0; r.Ok && i < files.size(); ++i) {
    size_t at = 0;
    for (;;) {
      uint32_t len = 0;
      if (engine.DecodeBlock(work.data(), &len) < 0) {
        r.Ok = false;
        break;
      }
      if (len == 0) break;
      if (at + len > files[i].Data.size() ||
          !std::equal(work.begin(), work.begin() + len, files[i].Data.begin() + at)) {
        r.Ok = false;
        break;
      }
      at += len;
    }
    r.Ok = r.Ok && at == files[i].Data.size();
    // After a file's closing empty block, the coder is advanced by two 16-bit reads before the
    // next file's blocks are decoded.
    engine.Coder.Get16();
    engine.Coder.Get16();
  }
  engine.FreeIfOpen();
  // Decode time includes the comparison against the original bytes.
  r.DecompressSeconds = Seconds(start);
  close(fd);
  unlink(path.c_str());
  return r;
}

// True when the shell's `command -v` finds the tool, judged only by its exit status.
bool Have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// A missing file reads as size 0, which the report shows as a ratio of 0.
uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Concatenates the given files in order; only the result of fclose decides success.
bool WriteFile(const std::string& path, const std::vector<const InputFile*>& files) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  for (const InputFile* in : files) fwrite(in->Data.data(), 1, in->Data.size(), f);
  return fclose(f) == 0;
}

// A stream compressor run on the concatenated input: pack and unpack commands
// read %in and write %out.
struct Peer {
  std::string Method;
  const char* Tool;
  std::string Pack;    // shell command, $IN and $OUT set
  std::string Unpack;  // shell command, $OUT set
};

// The command runs under sh -c inside single quotes, with IN and OUT set as variables, so neither
// it nor the paths may contain a single quote. The time is wall clock, shell start-up included.
double TimeCommand(const std::string& cmd, const std::string& in, const std::string& out, bool* ok) {
  std::string full = "IN='" + in + "' OUT='" + out + "' sh -c '" + cmd + "'";
  auto start = Clock::now();
  *ok = system(full.c_str()) == 0;
  return Seconds(start);
}

// The whole corpus is written as one file and packed and unpacked Repeats times; the times are the
// best of these, while Size and Ok come from the last repeat.
Result RunPeer(const Peer& p, const std::vector<InputFile>& files, const std::string& tmp) {
  Result r;
  r.Method = p.Method;
  const std::string in = tmp + "/peer.in", out = tmp + "/peer.out";
  std::vector<const InputFile*> all;
  for (const InputFile& f : files) all.push_back(&f);
  WriteFile(in, all);
  bool ok1 = false, ok2 = false;
  unlink(out.c_str());
  r.CompressSeconds = r.DecompressSeconds = 1e30;
  for (int i = 0; i < Repeats; ++i) {
    // Removed before each pack because 7zz "a" adds to an existing archive instead of replacing
    // it.
    unlink(out.c_str());
    r.CompressSeconds = std::min(r.CompressSeconds, TimeCommand(p.Pack, in, out, &ok1));
    r.Size = FileSize(out);
    r.DecompressSeconds = std::min(r.DecompressSeconds, TimeCommand(p.Unpack, in, out, &ok2));
    r.Ok = ok1 && ok2;
  }
  // Sizes per kind: each kind's files packed on their own.
  std::map<std::string, std::vector<const InputFile*>> kinds;
  for (const InputFile& f : files) kinds[f.Kind].push_back(&f);
  for (auto& [kind, list] : kinds) {
    WriteFile(in, list);
    unlink(out.c_str());
    bool ok = false;
    TimeCommand(p.Pack, in, out, &ok);
    // A failed pack records 0, which the per-kind table prints as 0.00.
    r.KindSize[kind] = ok ? FileSize(out) : 0;
  }
  unlink(in.c_str());
  unlink(out.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "bench/corpus";
  struct stat st;
  // The corpus is built only when no directory was given, the default one is missing and the
  // script exists.
  if (stat(dir.c_str(), &st) != 0 && argc <= 1 && stat("bench/make-corpus.sh", &st) == 0) {
    if (system("bash bench/make-corpus.sh bench/corpus") != 0) {
      printf("EngineBench: building the corpus failed\n");
      return 1;
    }
  }
  std::vector<InputFile> files = LoadCorpus(dir);
  if (files.empty()) {
    printf("EngineBench: no corpus in %s (build one with bench/make-corpus.sh DIR)\n", dir.c_str());
    return 0;
  }
  uint64_t total = 0;
  std::map<std::string, uint64_t> kindTotal;
  for (const InputFile& f : files) {
    total += f.Data.size();
    kindTotal[f.Kind] += f.Data.size();
  }
  char tmpTemplate[] = "/tmp/vexlor-bench-XXXXXX";
  const std::string tmp = mkdtemp(tmpTemplate);

  printf("corpus %s: %zu files, %llu bytes\n", dir.c_str(), files.size(), (unsigned long long)total);
  for (auto& [kind, size] : kindTotal) printf("  %-5s %10llu bytes\n", kind.c_str(), (unsigned long long)size);

  std::vector<Result> results;
  auto engine = std::make_unique<Engine>();
  engine->Init();
  // One Engine is reused for every level, each pass opening and freeing its session; it is
  // released only after the last level.
  for (uint8_t level : {0, 4, 6, 7, 10}) {
    Result best;
    for (int i = 0; i < Repeats; ++i) {
      Result r = RunEngine(*engine, files, total, level, tmp);
      // The first run is kept whole, KindSize included; later runs only lower the times and keep
      // Ok only if each run succeeds with the same size.
      if (i == 0) {
        best = r;
      } else {
        best.Ok = best.Ok && r.Ok && r.Size == best.Size;
        best.CompressSeconds = std::min(best.CompressSeconds, r.CompressSeconds);
        best.DecompressSeconds = std::min(best.DecompressSeconds, r.DecompressSeconds);
      }
    }
    results.push_back(best);
    fprintf(stderr, "%s done\n", results.back().Method.c_str());
  }
  engine->Release();

  const Peer peers[] = {
      {"xz -6", "xz", "xz -6 -T1 -c \"$IN\" > \"$OUT\"", "xz -d -c \"$OUT\" > /dev/null"},
      {"xz -9e", "xz", "xz -9e -T1 -c \"$IN\" > \"$OUT\"", "xz -d -c \"$OUT\" > /dev/null"},
      {"zstd -19", "zstd", "zstd -q -19 -T1 -c \"$IN\" > \"$OUT\"", "zstd -q -d -c \"$OUT\" > /dev/null"},
      {"7z lzma2 -mx9", "7zz", "7zz a -bd -bso0 -t7z -m0=lzma2 -mx=9 -mmt=1 \"$OUT\" \"$IN\"",
       "7zz x -bd -so \"$OUT\" > /dev/null"},
  };
  std::vector<std::string> missing;
  for (const Peer& p : peers) {
    if (!Have(p.Tool)) {
      missing.push_back(p.Method + " (" + p.Tool + " not installed)");
      continue;
    }
    results.push_back(RunPeer(p, files, tmp));
    fprintf(stderr, "%s done\n", p.Method.c_str());
  }
  rmdir(tmp.c_str());

  // Without an xz -6 row, the /xz-6 column prints 0.
  const Result* ref = nullptr;
  for (const Result& r : results)
    if (r.Method == "xz -6") ref = &r;
  const double mb = double(total) / 1e6;
  printf("\n%-15s %11s %7s %8s %10s %10s %s\n", "method", "size", "ratio", "/xz-6", "comp MB/s",
         "dec MB/s", "");
  for (const Result& r : results) {
    printf("%-15s %11llu %7.3f %8.3f %10.2f %10.2f %s\n", r.Method.c_str(), (unsigned long long)r.Size,
           r.Size ? double(total) / double(r.Size) : 0.0, ref && ref->Size ? double(r.Size) / double(ref->Size) : 0.0,
           mb / r.CompressSeconds, mb / r.DecompressSeconds, r.Ok ? "" : "FAILED");
  }
  for (const std::string& m : missing) printf("skipped: %s\n", m.c_str());
  printf("(ratio = input / packed; /xz-6 = packed size relative to xz -6; peers single-threaded;\n"
         " times best of %d runs)\n", Repeats);

  printf("\npacked size per kind as a ratio (input / packed); vexlor sizes are per file within one "
         "solid session, peers pack each kind alone\n%-15s", "method");
  for (auto& [kind, size] : kindTotal) printf(" %7s", kind.c_str());
  printf("\n");
  for (const Result& r : results) {
    printf("%-15s", r.Method.c_str());
    for (auto& [kind, size] : kindTotal) {
      auto it = r.KindSize.find(kind);
      // A kind with no entry or a zero size prints 0.00 instead of dividing by zero.
      printf(" %7.2f", it != r.KindSize.end() && it->second ? double(size) / double(it->second) : 0.0);
    }
    printf("\n");
  }
  return 0;
}
