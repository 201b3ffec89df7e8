#include "archive/OutputTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/Paths.h"

OutputTree::~OutputTree() {
  if (CachedFd >= 0 && CachedFd != Root) close(CachedFd);
  if (Root >= 0) close(Root);
}

int OutputTree::Open(const char* directory) {
  if (directory != nullptr) MakePath(directory);
  Root = open(directory != nullptr ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return Root < 0 ? errno : 0;
}

int OutputTree::EnterParent(const std::string& path, std::string& why) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Root;
  std::string directory = path.substr(0, slash);
  if (CachedFd >= 0 && directory == CachedDirectory) return CachedFd;
  if (CachedFd >= 0 && CachedFd != Root) close(CachedFd);
  CachedFd = -1;

  int fd = Root;
  size_t start = 0;
  while (start < directory.size()) {
    size_t end = directory.find('/', start);
    if (end == std::string::npos) end = directory.size();
    std::string part = directory.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
      why = strerror(errno);
      if (fd != Root) close(fd);
      return -1;
    }
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (fd != Root) close(fd);
    if (next < 0) {
      if (error == ELOOP || error == ENOTDIR)
        why = directory.substr(0, end) + " is a symbolic link or not a directory";
      else
        why = strerror(error);
      return -1;
    }
    fd = next;
  }
  CachedDirectory = directory;
  CachedFd = fd;
  return fd;
}

int OutputTree::CreateFile(const std::string& path, dev_t archiveDev, ino_t archiveIno, std::string& why) {
  int parent = EnterParent(path, why);
  if (parent < 0) return -1;
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 2; attempt++) {
    int fd = openat(parent, name.c_str(), flags, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt > 0) break;
    struct stat old;
    if (fstatat(parent, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISDIR(old.st_mode)) {
      why = "a directory of that name exists";
      return -1;
    }
    if (old.st_dev == archiveDev && old.st_ino == archiveIno) {
      why = "it is the archive itself";
      return -1;
    }
    if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) break;
  }
  why = strerror(errno);
  return -1;
}
