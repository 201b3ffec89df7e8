#include "archive/Archive.h"

#include <fcntl.h>
#include <unistd.h>

#include "archive/RawIo.h"
#include "engine/Errors.h"

int CloseFd(int& fd) {
  if (fd > 0) close(fd);
  fd = -1;
  return 0;
}

void Archive::Init() {
  Header.Init();
  Io.Init();
  Engine.Init();
  Settings.SetDefaults();
  Fd = -1;
  FileErrors = 0;
}

int Archive::Open(const char* path, bool readOnly) {
  CloseFd(Fd);
  Fd = open(path, readOnly ? O_RDONLY : O_RDWR);
  if (Fd < 0) return ErrOpen;
  Io.SetFd(Fd);
  Io.Seek(0);
  uint8_t image[ArchiveHeaderSize];
  ArchiveHeader found;
  bool complete = ReadAt(Fd, 0, image, ArchiveHeaderSize);
  if (complete) found.Load(image);
  if (!complete || !found.IsValid()) {
    CloseFd(Fd);
    Io.SetFd(-1);
    return ErrNotArchive;
  }
  Header = found;
  Settings.ChunkSize = Header.ChunkSize;
  Io.SetChunkLength(Header.ChunkSize);
  return 0;
}

int Archive::Create(const char* path, uint32_t chunkSize) {
  CloseFd(Fd);
  Fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0) return ErrCreate;
  if (chunkSize < MinArchiveChunkSize) chunkSize = MinArchiveChunkSize;
  if (chunkSize > MaxArchiveChunkSize) chunkSize = MaxArchiveChunkSize;
  Header.ChunkSize = chunkSize;
  Settings.ChunkSize = chunkSize;
  Io.SetFd(Fd);
  Io.SetChunkLength(chunkSize);
  Io.Seek(0);
  uint8_t image[ArchiveHeaderSize];
  Header.Store(image);
  if (!WriteAt(Fd, 0, image, ArchiveHeaderSize)) {
    CloseFd(Fd);
    Io.SetFd(-1);
    return ErrCreate;
  }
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
