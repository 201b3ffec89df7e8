/*
 * Implements the fault-test helpers: whole-file I/O, compressible log lines and noise, a runner
 * that executes a shell script in a mount namespace with a size-capped tmpfs, and an inotify watch
 * that blocks until the file is touched.
 */
#include "support/FileFaults.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::string Lines(size_t size, uint32_t salt) {
  std::string s;
  s.reserve(size + 64);
  // Each line carries i times 2654435761, wrapping in 32 bits and xored with salt, so lines differ
  // and each salt gives other text; the loop overshoots and resize trims to exactly size bytes.
  for (uint32_t i = 0; s.size() < size; ++i) s += "record " + std::to_string(i * 2654435761u ^ salt) + " of the log\n";
  s.resize(size);
  return s;
}

std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  // A 32-bit linear congruential step whose new state is kept in seed; the top byte of each state
  // becomes one output char.
  for (char& c : s) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

bool InSmallDisk(const fs::path& dir, const std::string& size, const std::string& script) {
  // Probes first whether user and mount namespaces can be created here; if not, the caller gets
  // false and can skip.
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) return false;
  fs::create_directories(dir / "mnt");
  WriteFile(dir / "script.sh", "set -u\nM='" + (dir / "mnt").string() + "'\nmount -t tmpfs -o size=" + size +
                                   " tmpfs \"$M\" || exit 97\ncd '" + dir.string() + "'\n" + script);
  int r = std::system(("unshare -rm sh '" + (dir / "script.sh").string() + "'").c_str());
  // Only exit status 97, which the script returns when the tmpfs mount fails, reports false; any
  // other status counts as run.
  return !(WIFEXITED(r) && WEXITSTATUS(r) == 97);
}

FileWatch::FileWatch(const std::string& path, uint32_t mask) : Fd(inotify_init1(IN_CLOEXEC)) {
  if (Fd >= 0) inotify_add_watch(Fd, path.c_str(), mask);
}

FileWatch::~FileWatch() {
  if (Fd >= 0) close(Fd);
}

bool FileWatch::Wait() {
  pollfd p{Fd, POLLIN, 0};
  // Short-circuit skips poll when inotify_init1 failed. The event is never read, so a later Wait
  // returns true at once.
  return Fd >= 0 && poll(&p, 1, 30000) == 1;
}
