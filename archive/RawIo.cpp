/*
 * These wrappers turn the retrying whole transfers into bool results, each passing InterruptStop()
 * to the engine's retry loop.
 */
#include "archive/RawIo.h"

#include <sys/stat.h>

#include "archive/Interrupt.h"
#include "engine/RetryIo.h"

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t n) {
  // Comparing the count with n makes an end of file before n bytes a failure.
  return ReadWhole(fd, buffer, n, offset, InterruptStop()) == n;
}

bool WriteAt(int fd, uint64_t offset, const void* data, size_t n) {
  return WriteWhole(fd, data, n, offset, InterruptStop());
}

bool WriteAll(int fd, const void* data, size_t n) {
  return WriteWhole(fd, data, n, AtDescriptorOffset, InterruptStop());
}

int64_t FileLength(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  return int64_t(info.st_size);
}
