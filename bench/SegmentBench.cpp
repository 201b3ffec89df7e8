// Per-segment overhead of the readers: an archive of many one-file segments
// (each a few bytes of data, as many small `a` runs leave it), then `t`, `l`
// and the whole-archive check that `a` makes before it appends, each timed
// over the archive. What a segment costs beyond its data shows here: opening
// and closing a decoding session, reading a segment header and table, and
// walking the chunk headers.
//
//   SegmentBench [segments]      (default 100000)
//
// The archive is built in-process: one segment written by the add driver is
// copied behind itself, which gives the bytes `a` would write N times.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/RawIo.h"
#include "engine/LittleEndian.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string ReadWhole(const std::string& path) {
  std::string data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  fclose(f);
  return data;
}

// The engine holds every model by value: too large for the stack.
Archive& TheArchive() {
  static Archive* archive = new Archive();
  return *archive;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t segments = argc > 1 ? uint32_t(strtoul(argv[1], nullptr, 10)) : 100000;
  char tmpl[] = "/tmp/vexlor-segbench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string one = dir + "/one.vxl", many = dir + "/many.vxl", input = dir + "/note.txt";
  FILE* f = fopen(input.c_str(), "wb");
  fputs("a short note\n", f);
  fclose(f);

  Archive& archive = TheArchive();
  archive.Init();
  archive.SetMethod(0x4000000, 4);
  if (archive.Create(one.c_str(), NewArchiveChunkSize) != 0) return 1;
  std::vector<FileEntry> list{{input, 13}};
  std::FILE* saved = stdout;
  stdout = fopen("/dev/null", "w");  // the add driver's totals line
  int added = archive.Add(list).Status;
  fclose(stdout);
  stdout = saved;
  CloseFd(archive.Fd);
  archive.Close();
  if (added != 1) return 1;

  const std::string bytes = ReadWhole(one);
  const std::string segment = bytes.substr(ArchiveHeaderSize);
  std::string header = bytes.substr(0, ArchiveHeaderSize);
  auto* h = reinterpret_cast<uint8_t*>(header.data());
  PutLE(h + 4, segments, 4);
  PutLE(h + 8, segments, 4);
  PutLE(h + 15, int64_t(segments) * 13, 8);
  int fd = open(many.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  WriteAll(fd, header.data(), header.size());
  std::string block;
  for (uint32_t i = 0; i < 4096; i++) block += segment;
  for (uint32_t done = 0; done < segments; done += 4096) {
    uint32_t n = std::min<uint32_t>(4096, segments - done);
    WriteAll(fd, block.data(), size_t(n) * segment.size());
  }
  close(fd);
  std::printf("%u segments of %zu bytes, archive %.1f MB\n", segments, segment.size(),
              double(ArchiveHeaderSize + uint64_t(segments) * segment.size()) / 1e6);

  auto report = [&](const char* what, double seconds, int result) {
    std::printf("%-28s %7.2f s  %6.2f us/segment  (result %d)\n", what, seconds, seconds * 1e6 / segments, result);
  };

  archive.Init();
  archive.SetMethod(0x4000000, 4);
  archive.Open(many.c_str(), true);
  auto t0 = Clock::now();
  int tested = archive.Extract(1, nullptr, 1).Status;
  report("t (decode every segment)", Seconds(t0), tested);
  CloseFd(archive.Fd);
  archive.Close();

  archive.Init();
  archive.Open(many.c_str(), true);
  uint64_t names = 0;
  t0 = Clock::now();
  int listed = archive.List(
      0, nullptr, [](void* count, const char*) { ++*static_cast<uint64_t*>(count); }, &names);
  report("l (headers and tables)", Seconds(t0), listed);
  CloseFd(archive.Fd);
  archive.Close();

  // The check before an append reads every segment's table and chunk
  // headers; the add itself is one more tiny segment.
  archive.Init();
  archive.SetMethod(0x4000000, 4);
  archive.Open(many.c_str(), false);
  stdout = fopen("/dev/null", "w");
  t0 = Clock::now();
  added = archive.Add(list).Status;
  double addSeconds = Seconds(t0);
  fclose(stdout);
  stdout = saved;
  report("a (check, then one segment)", addSeconds, added);
  CloseFd(archive.Fd);
  archive.Close();

  unlink(one.c_str());
  unlink(many.c_str());
  unlink(input.c_str());
  rmdir(dir.c_str());
  return tested == int(segments) && added == 1 ? 0 : 1;
}
