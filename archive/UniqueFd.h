// An owned file descriptor: closed when its owner goes, so no failure path
// needs a close of its own. Every descriptor value but -1 is a file,
// descriptor 0 included (a program started with standard input closed gets
// 0 from its first open).
#pragma once

#include <unistd.h>

#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : Fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : Fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return Fd_; }
  bool Valid() const { return Fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(Fd_, -1); }
  void Reset(int fd = -1) {
    if (Fd_ >= 0) close(Fd_);
    Fd_ = fd;
  }
  // Closes now and reports close's result: a write-back error shows only here.
  int Close() {
    int fd = Release();
    return fd >= 0 ? close(fd) : 0;
  }

 private:
  int Fd_ = -1;
};
