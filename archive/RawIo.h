// Whole reads and writes at a file offset. Short transfers are retried, so a
// false result always means the platform refused (end of file, full disk, an
// I/O error) and the caller can tell a complete record from a damaged one.
// A failed write leaves the cause in errno: a short write is retried, so the
// call that reports a full disk is the one whose errno is kept. A call that a
// signal interrupts is made again only while no signal is recorded (see
// Interrupt.h, engine/RetryIo.h); after one, the transfer fails with errno
// EINTR. A read that meets the end of the file first sets errno 0.
#pragma once

#include <cstddef>
#include <cstdint>

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t n);
bool WriteAt(int fd, uint64_t offset, const void* data, size_t n);
// Whole write at the descriptor's current offset.
bool WriteAll(int fd, const void* data, size_t n);
// Size of the open file; -1 on failure.
int64_t FileLength(int fd);
