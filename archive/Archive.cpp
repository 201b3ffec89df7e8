#include "archive/Archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/ArchiveTail.h"
#include "archive/Interrupt.h"
#include "archive/RawIo.h"
#include "archive/UniqueFd.h"
#include "engine/Errors.h"
#include "engine/RetryIo.h"

int CloseFd(int& fd) {
  const int r = fd >= 0 ? close(fd) : 0;
  fd = -1;
  return r;
}

void Archive::Init() {
  Header.Init();
  Io.Init();
  Engine.Init();
  Settings.SetDefaults();
  Fd = -1;
}

namespace {

// Takes the writer's lock on an open archive without waiting. A writer that
// got the lock on a file then removed or replaced under its path (a new
// archive whose add failed) would write where no reader looks: that counts
// as locked too, since another writer had it.
int LockForWriting(int fd, const char* path) {
  int r = Retried(InterruptStop(), [fd] { return flock(fd, LOCK_EX | LOCK_NB); });
  if (r != 0) return errno == EWOULDBLOCK ? ErrLocked : ErrOpen;
  struct stat held, named;
  if (fstat(fd, &held) != 0 || stat(path, &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return ErrLocked;
  return 0;
}

}  // namespace

int Archive::Open(const char* path, bool readOnly, int* why) {
  CloseFd(Fd);
  Io.SetFd(-1);
  UniqueFd file(open(path, (readOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC));
  if (!file.Valid()) {
    if (why != nullptr) *why = errno;
    return ErrOpen;
  }
  struct stat info;
  if (fstat(file.Get(), &info) != 0) {
    if (why != nullptr) *why = errno;
    return ErrOpen;
  }
  if (!S_ISREG(info.st_mode)) return ErrNotRegular;
  // The descriptor stays non-blocking: a regular file reads and writes as it
  // would anyway, and one that only looks regular (/proc/kmsg) fails at once
  // instead of waiting for ever.
  if (!readOnly) {
    if (int r = LockForWriting(file.Get(), path); r < 0) {
      if (why != nullptr) *why = errno;
      return r;
    }
  }
  // Read under the readers' lock, so never as an add is rewriting it.
  TailLock lock;
  if (readOnly) VX_FORWARD(lock.Share(file.Get(), ArchiveHeaderSize));
  uint8_t image[ArchiveHeaderSize] = {};
  ArchiveHeader found;
  bool complete = ReadAt(file.Get(), 0, image, ArchiveHeaderSize);
  const int readError = complete ? 0 : errno;
  lock.Release();
  found.Load(image);
  if (readError != 0) {
    if (why != nullptr) *why = readError;
    return ErrOpen;
  }
  if (!complete) {
    // The signature and version are the first bytes an add writes: a file
    // that holds them but ends before the header is an archive cut short.
    // One shorter than they are cannot be told from any other file.
    const int64_t length = FileLength(file.Get());
    return length >= 4 && found.HasSignature() ? ErrBadData : ErrNotArchive;
  }
  if (!found.IsValid()) return ErrNotArchive;
  Fd = file.Release();
  Io.SetFd(Fd);
  Io.Seek(0);
  Header = found;
  Settings.ChunkSize = Header.ChunkSize;
  Io.SetChunkLength(Header.ChunkSize);
  return 0;
}

int Archive::Create(const char* path, uint32_t chunkSize, int* why) {
  CloseFd(Fd);
  Io.SetFd(-1);
  // Never over an existing file: a second add that found no archive a moment
  // ago must not truncate the one the first add has just created.
  UniqueFd file(open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file.Valid()) {
    if (why != nullptr) *why = errno;
    return errno == EEXIST ? ErrExists : ErrCreate;
  }
  // From here on every failure removes the file it made, as long as the
  // name still leads to it.
  auto undo = [&](int code) {
    if (why != nullptr) *why = errno;
    struct stat made, named;
    if (fstat(file.Get(), &made) == 0 && stat(path, &named) == 0 && made.st_dev == named.st_dev &&
        made.st_ino == named.st_ino)
      unlink(path);
    return code;
  };
  // A new archive is created under a temporary name nobody else opens, so
  // the lock is free; it is held on from the moment the file takes its name.
  if (int r = LockForWriting(file.Get(), path); r < 0) return undo(r);
  if (chunkSize < MinArchiveChunkSize) chunkSize = MinArchiveChunkSize;
  if (chunkSize > MaxArchiveChunkSize) chunkSize = MaxArchiveChunkSize;
  uint8_t image[ArchiveHeaderSize];
  ArchiveHeader fresh = Header;
  fresh.ChunkSize = chunkSize;
  fresh.Store(image);
  if (!WriteAt(file.Get(), 0, image, ArchiveHeaderSize)) return undo(ErrCreate);
  Header = fresh;
  Settings.ChunkSize = chunkSize;
  Fd = file.Release();
  Io.SetFd(Fd);
  Io.SetChunkLength(chunkSize);
  Io.Seek(0);
  return 0;
}

void Archive::Close() {
  CloseFd(Fd);
  Engine.Release();
}

void Archive::SetMethod(uint32_t window, uint8_t level) {
  Settings.WindowSize = window;
  WindowLimit = window;
  Settings.SetLevel(level);
}

void Archive::SetAllSettings(uint32_t window, uint32_t bucketDepth, uint8_t parseMode) {
  Settings.WindowSize = window;
  WindowLimit = window;
  Settings.BucketDepth = bucketDepth;
  Settings.ParseMode = parseMode;
}
