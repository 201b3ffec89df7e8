// What the end-to-end fault tests share: whole-file reads and writes, input
// of a known shape, a small private disk, and a wait for the moment the
// program touches a file.
#pragma once

#include <sys/inotify.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& data);

// Text-like bytes that code quickly at level 0, so a read of many MB takes
// long enough to be interrupted.
std::string Lines(size_t size, uint32_t salt);
// Bytes that do not compress.
std::string Noise(size_t size, uint32_t seed);

// Runs a shell script in a private mount namespace where `$M` is a fresh
// tmpfs of the given size, with dir as the current directory; false when
// this machine does not allow it.
bool InSmallDisk(const std::filesystem::path& dir, const std::string& size, const std::string& script);

// One inotify watch, on reads unless told otherwise: Wait returns true once
// an event of the mask happened on the path (30 s at most).
class FileWatch {
 public:
  explicit FileWatch(const std::string& path, uint32_t mask = IN_ACCESS);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  bool Wait();

 private:
  int Fd;
};
