/*
 * Moves all n bytes by looping single calls, each made again through Retried: pread or pwrite at
 * at + done, or read or write when at is AtDescriptorOffset.
 */
#include "engine/RetryIo.h"

#include <unistd.h>

size_t ReadWhole(int fd, void* buffer, size_t n, uint64_t at, const StopToken& stop) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < n) {
    const ssize_t k = Retried(stop, [&] {
      return at == AtDescriptorOffset ? read(fd, p + got, n - got) : pread(fd, p + got, n - got, off_t(at + got));
    });
    // At end of file errno 0 tells the caller no error occurred.
    if (k == 0) errno = 0;
    if (k <= 0) break;
    got += size_t(k);
  }
  return got;
}

bool WriteWhole(int fd, const void* data, size_t n, uint64_t at, const StopToken& stop) {
  auto* p = static_cast<const uint8_t*>(data);
  size_t put = 0;
  while (put < n) {
    const ssize_t k = Retried(stop, [&] {
      return at == AtDescriptorOffset ? write(fd, p + put, n - put) : pwrite(fd, p + put, n - put, off_t(at + put));
    });
    // A write of nothing sets no errno itself, so EIO is reported.
    if (k == 0) errno = EIO;
    if (k <= 0) return false;
    put += size_t(k);
  }
  return true;
}
