#include "archive/RawIo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/Interrupt.h"

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    ssize_t k = pread(fd, p, n, off_t(offset));
    if (k < 0 && RetryAfterInterrupt(errno)) continue;
    if (k == 0) errno = 0;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
    offset += uint64_t(k);
  }
  return true;
}

bool WriteAt(int fd, uint64_t offset, const void* data, size_t n) {
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t k = pwrite(fd, p, n, off_t(offset));
    if (k < 0 && RetryAfterInterrupt(errno)) continue;
    if (k == 0) errno = EIO;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
    offset += uint64_t(k);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t n) {
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && RetryAfterInterrupt(errno)) continue;
    if (k == 0) errno = EIO;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

int64_t FileLength(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  return int64_t(info.st_size);
}
