#include "archive/OutputTree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstring>

#include "archive/Paths.h"

namespace {

// Why nothing may be put at a name, or null when the name may be replaced.
const char* BlockedName(int directory, const char* name, dev_t archiveDev, ino_t archiveIno) {
  struct stat old;
  if (fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  if (S_ISDIR(old.st_mode)) return "a directory of that name exists";
  if (old.st_dev == archiveDev && old.st_ino == archiveIno) return "it is the archive itself";
  return nullptr;
}

// ".NAME.vxpart-PID-N": hidden, and beginning with the name it stands for, so
// a user who meets one left by a killed process sees what it is. Long names
// are cut so the whole fits a directory entry.
std::string TemporaryName(const std::string& name, const std::string& process, uint64_t serial) {
  std::string suffix = ".vxpart" + process + std::to_string(serial);
  size_t room = NAME_MAX - 1 - suffix.size();
  return "." + name.substr(0, room) + suffix;
}

}  // namespace

int OutputFile::Commit(std::string& why) {
  if (File.Close() != 0) {
    why = strerror(errno);
    Discard();
    return -1;
  }
  // A free name, the common case, takes the file without a look-up. What
  // stands at a taken one is looked at first: rename would replace the
  // archive like any file.
  if (renameat2(Directory, Temporary.c_str(), Directory, Name.c_str(), RENAME_NOREPLACE) == 0) {
    Temporary.clear();
    Directory = -1;
    return 0;
  }
  const char* blocked = BlockedName(Directory, Name.c_str(), ArchiveDevice, ArchiveInode);
  if (blocked == nullptr && renameat(Directory, Temporary.c_str(), Directory, Name.c_str()) != 0) {
    int error = errno;
    blocked = BlockedName(Directory, Name.c_str(), ArchiveDevice, ArchiveInode);
    if (blocked == nullptr) blocked = strerror(error);
  }
  if (blocked != nullptr) {
    why = blocked;
    Discard();
    return -1;
  }
  Temporary.clear();
  Directory = -1;
  return 0;
}

void OutputFile::Discard() {
  File.Reset();
  if (!Temporary.empty()) unlinkat(Directory, Temporary.c_str(), 0);
  Temporary.clear();
}

bool OutputFile::Replacing() const {
  struct stat old;
  return Directory >= 0 && fstatat(Directory, Name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
}

int OutputTree::Open(const char* directory) {
  Process = "-" + std::to_string(getpid()) + "-";
  int made = directory != nullptr ? MakePath(directory) : 0;
  Root.Reset(open(directory != nullptr ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Root.Valid()) return 0;
  // Missing because it could not be made: the cause is why.
  return errno == ENOENT && made != 0 ? made : errno;
}

int OutputTree::EnterParent(const std::string& path, std::string& why) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Root.Get();
  std::string directory = path.substr(0, slash);
  if (Cached.Valid() && directory == CachedDirectory) return Cached.Get();
  Cached.Reset();

  UniqueFd walked;
  int fd = Root.Get();
  size_t start = 0;
  while (start < directory.size()) {
    size_t end = directory.find('/', start);
    if (end == std::string::npos) end = directory.size();
    std::string part = directory.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
      why = strerror(errno);
      return -1;
    }
    UniqueFd next(openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) {
      if (errno == ELOOP || errno == ENOTDIR)
        why = directory.substr(0, end) + " is a symbolic link or not a directory";
      else
        why = strerror(errno);
      return -1;
    }
    walked = std::move(next);
    fd = walked.Get();
  }
  if (!walked.Valid()) return Root.Get();
  CachedDirectory = directory;
  Cached = std::move(walked);
  return Cached.Get();
}

int OutputTree::CreateFile(const std::string& path, dev_t archiveDev, ino_t archiveIno, OutputFile& out,
                           std::string& why) {
  out.Discard();
  int parent = EnterParent(path, why);
  if (parent < 0) return -1;
  size_t slash = path.rfind('/');
  out.Directory = parent;
  out.Name = slash == std::string::npos ? path : path.substr(slash + 1);
  out.ArchiveDevice = archiveDev;
  out.ArchiveInode = archiveIno;
  for (;;) {
    std::string temporary = TemporaryName(out.Name, Process, ++Temporaries);
    out.File.Reset(openat(parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.File.Valid()) {
      out.Temporary = std::move(temporary);
      break;
    }
    // One left by a killed run of the same process number: take another.
    if (errno != EEXIST) {
      why = strerror(errno);
      return -1;
    }
  }
  return 0;
}
