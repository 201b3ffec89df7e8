#include "archive/StreamFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "archive/RawIo.h"
#include "engine/Errors.h"
#include "engine/LittleEndian.h"
#include "engine/FileDirectIO.h"

namespace {

constexpr uint8_t StreamSignature[3] = {'V', 'X', 'L'};

// Reads n bytes at the descriptor's offset, retrying short transfers.
// Returns how many arrived (less than n only at the end of the file or on an
// error).
size_t ReadFull(int fd, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, buf + done, n - done);
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

}  // namespace

void StreamFile::Init() {
  std::memcpy(Signature, StreamSignature, sizeof Signature);
  Version = StreamFileVersion;
  ChunkKiB = DefaultChunkKiB;
  NameLength = 0;
  Name[0] = 0;
  Fd = 0;
}

void StreamFile::SetInfo(const char* name, uint64_t quad2, uint32_t long1, uint16_t chunkKiB) {
  size_t length = name ? std::min<size_t>(std::strlen(name), NameCapacity) : 0;
  if (length) std::memcpy(Name, name, length);
  Name[length] = 0;
  NameLength = uint16_t(length);
  Quad2 = quad2;
  Long1 = long1;
  ChunkKiB = chunkKiB;
}

// Descriptor 0 stands for "no file" in this object, so a file that the
// platform happens to open as 0 (standard input closed) is moved above it;
// otherwise Close would never release it.
void StreamFile::TakeDescriptor(int fd) {
  if (fd == 0) {
    int moved = fcntl(0, F_DUPFD_CLOEXEC, 1);
    close(0);
    fd = moved;
  }
  Fd = fd;
}

int StreamFile::Create(const char* path) {
  Close();
  TakeDescriptor(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (Fd < 0) return ErrCreate;
  WriteHeader();
  return 0;
}

int StreamFile::Open(const char* path) {
  Close();
  TakeDescriptor(open(path, O_RDONLY | O_CLOEXEC));
  if (Fd < 0) return ErrOpen;
  return ReadHeader();
}

int StreamFile::ReadHeader() {
  int64_t start = Tell();
  uint8_t head[StreamFileHeaderSize];
  size_t got = ReadFull(Fd, head, sizeof head);
  if (got < 3 || std::memcmp(head, StreamSignature, 3) != 0) return ErrBadSignature;
  if (got < 4 || head[3] != StreamFileVersion) return ErrBadVersion;
  if (got < sizeof head) return ErrBadData;

  // The whole stored name and its NUL must lie inside the file before any of
  // it is taken; only what fits the name storage is read, the rest skipped.
  uint16_t storedLength = uint16_t(GetLE(head + 26, 2));
  uint64_t end = uint64_t(start) + StreamFileHeaderSize + storedLength + 1;
  struct stat info;
  if (start < 0 || fstat(Fd, &info) != 0 || uint64_t(info.st_size) < end) return ErrBadData;
  char name[NameCapacity + 1];
  size_t kept = std::min<size_t>(storedLength, NameCapacity);
  if (ReadFull(Fd, reinterpret_cast<uint8_t*>(name), kept) != kept) return ErrBadData;
  if (lseek(Fd, off_t(end), SEEK_SET) < 0) return ErrBadData;

  std::memcpy(Signature, head, 3);
  Version = head[3];
  Quad1 = uint64_t(GetLE(head + 4, 8));
  Quad2 = uint64_t(GetLE(head + 12, 8));
  Long1 = uint32_t(GetLE(head + 20, 4));
  ChunkKiB = uint16_t(GetLE(head + 24, 2));
  std::memcpy(Name, name, kept);
  Name[kept] = 0;
  NameLength = uint16_t(kept);
  ResetPositions(end);
  return 0;
}

int64_t StreamFile::WriteHeader() {
  uint8_t image[StreamFileHeaderSize + NameCapacity + 1];
  std::memcpy(image, Signature, 3);
  image[3] = Version;
  PutLE(image + 4, int64_t(Quad1), 8);
  PutLE(image + 12, int64_t(Quad2), 8);
  PutLE(image + 20, Long1, 4);
  PutLE(image + 24, ChunkKiB, 2);
  PutLE(image + 26, NameLength, 2);
  std::memcpy(image + StreamFileHeaderSize, Name, NameLength);
  image[StreamFileHeaderSize + NameLength] = 0;
  // As for every write of this container, a failure shows only in what a
  // later reader finds.
  (void)WriteAll(Fd, image, StreamFileHeaderSize + NameLength + 1);
  int64_t offset = Tell();
  ResetPositions(uint64_t(offset));
  return offset;
}

void StreamFile::Close() {
  if (Fd > 0) close(Fd);
  Fd = 0;
}

int64_t StreamFile::Tell() { return lseek(Fd, 0, SEEK_CUR); }

void StreamFile::ReadStreamChunk(uint64_t* pos, uint8_t streamFlag, uint8_t* buf, uint32_t* len) {
  if (!ReadChunk(Fd, pos, streamFlag, ChunkBytes(), ChunkBytes(), buf, len)) {
    *len = 0;
    return;
  }
  Total = std::max(CodePos, BitPos);
}

void StreamFile::ReadCodeChunk(uint8_t* buf, uint32_t* len) {
  ReadStreamChunk(&CodePos, ChunkCodeStream, buf, len);
}
void StreamFile::WriteCodeChunk(const uint8_t* data, uint32_t len) {
  WriteChunk(Fd, ChunkCodeStream, data, len, ChunkBytes());
}
void StreamFile::ReadBitChunk(uint8_t* buf, uint32_t* len) { ReadStreamChunk(&BitPos, 0, buf, len); }
void StreamFile::WriteBitChunk(const uint8_t* data, uint32_t len) {
  WriteChunk(Fd, 0, data, len, ChunkBytes());
}
