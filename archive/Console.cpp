#include "archive/Console.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "archive/Interrupt.h"
#include "engine/RetryIo.h"

namespace {

// The first error a write to standard output met, or 0.
int OutputError = 0;

// What a standard stream's descriptor is: a regular file never waits for a
// reader, so its writes skip the look for room.
struct Descriptor {
  int Fd;
  bool MayWait;
};
Descriptor Out{STDOUT_FILENO, true};
Descriptor Err{STDERR_FILENO, true};

// The write function of both streams; the cookie is their Descriptor.
ssize_t WriteStream(void* cookie, const char* data, size_t size) {
  const Descriptor& to = *static_cast<const Descriptor*>(cookie);
  const int fd = to.Fd;
  // Nothing more is tried once standard output has failed: the error is
  // named once at the end.
  if (fd == STDOUT_FILENO && OutputError != 0) return -1;
  size_t done = 0;
  while (done < size) {
    // A stop that meets no room drops the rest, and is no write error.
    if (to.MayWait && !WaitToWrite(fd)) return ssize_t(size);
    // A pipe with room takes PIPE_BUF bytes without blocking; more could
    // wait for the reader after the signal that should have ended the wait.
    size_t piece = size - done;
    if (to.MayWait && piece > PIPE_BUF) piece = PIPE_BUF;
    ssize_t n = write(fd, data + done, piece);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      // Cut short by a stop: what is left is dropped, as above.
      if (!CallAgain(errno, InterruptStop())) return ssize_t(size);
      continue;
    }
    // A descriptor the parent left non-blocking (the open file is shared
    // with it): wait for the room a blocking write would have waited for,
    // rather than lose the output.
    if (n < 0 && errno == EAGAIN) {
      if (!WaitToWrite(fd)) return ssize_t(size);
      pollfd room{fd, POLLOUT, 0};
      while (poll(&room, 1, -1) < 0 && errno == EINTR && PendingInterrupt() == 0) {
      }
      continue;
    }
    if (fd == STDOUT_FILENO) OutputError = n < 0 ? errno : EIO;
    return -1;
  }
  return ssize_t(size);
}

// A stream on the descriptor written through WriteStream, or the one it
// stands for when that cannot be made.
FILE* Stream(Descriptor& to, FILE* standard) {
  struct stat info;
  to.MayWait = fstat(to.Fd, &info) != 0 || !S_ISREG(info.st_mode);
  cookie_io_functions_t io{};
  io.write = WriteStream;
  FILE* stream = fopencookie(&to, "w", io);
  return stream != nullptr ? stream : standard;
}

}  // namespace

void SetUpConsole() {
  // glibc lets the standard streams be replaced: every printf and puts of
  // the program then goes through WriteStream.
  stdout = Stream(Out, stdout);
  stderr = Stream(Err, stderr);
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  setvbuf(stderr, nullptr, _IONBF, 0);
}

int StandardOutputError() {
  if (fflush(stdout) != 0 && OutputError == 0) OutputError = errno != 0 ? errno : EIO;
  if (OutputError == 0 && ferror(stdout)) OutputError = EIO;
  return OutputError;
}

std::string PrintableName(std::string_view name) {
  static const char Hex[] = "0123456789abcdef";
  auto plain = [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b != 0x7F && b != '\\';
  };
  // Nearly every name is printed as it is: copied whole, not byte by byte
  // (every file's name passes here, on every add and extraction).
  size_t first = 0;
  while (first < name.size() && plain(name[first])) first++;
  std::string out(name.substr(0, first));
  if (first == name.size()) return out;
  out.reserve(name.size() + 8);
  for (char c : name.substr(first)) {
    auto b = static_cast<unsigned char>(c);
    if (plain(c)) {
      out += c;
      continue;
    }
    out += '\\';
    switch (b) {
      case '\\': out += '\\'; break;
      case '\n': out += 'n'; break;
      case '\t': out += 't'; break;
      case '\r': out += 'r'; break;
      default:
        out += 'x';
        out += Hex[b >> 4];
        out += Hex[b & 15];
    }
  }
  return out;
}

void ReportError(const char* format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void FlushProgress() { fflush(stdout); }
