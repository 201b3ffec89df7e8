#include "archive/OutputTree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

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
  if (Direct) {
    Done();
    return 0;
  }
  // What stands at the name is looked at first: rename would replace the
  // archive like any file.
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
  Done();
  return 0;
}

void OutputFile::Done() {
  Temporary.clear();
  Direct = false;
  Directory = -1;
}

void OutputFile::Discard() {
  if (Direct) {
    // Only the file this run made goes: while it is open, whatever another
    // process may have put at the name since is told apart by its inode.
    // Once closed (only a failed close leaves it so) the name is still the
    // one this run took a moment before.
    struct stat made;
    struct stat now;
    bool ours = !File.Valid() || (fstat(File.Get(), &made) == 0 &&
                                  fstatat(Directory, Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  made.st_dev == now.st_dev && made.st_ino == now.st_ino);
    File.Reset();
    if (ours) unlinkat(Directory, Name.c_str(), 0);
    Direct = false;
    return;
  }
  File.Reset();
  if (!Temporary.empty()) unlinkat(Directory, Temporary.c_str(), 0);
  Temporary.clear();
}

bool OutputFile::Replacing() const {
  struct stat old;
  return !Direct && Directory >= 0 && fstatat(Directory, Name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(old.st_mode);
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
  int fd = Root.Get();
  if (slash == std::string::npos) return fd;
  // The leading components this path shares with the last one are entered
  // already; only the rest is walked.
  size_t depth = 0;
  size_t start = 0;
  while (start < slash) {
    size_t end = std::min(path.find('/', start), slash);
    std::string_view part(path.data() + start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (depth < Entered.size() && Entered[depth].Name == part) {
      fd = Entered[depth++].Fd.Get();
      continue;
    }
    Entered.resize(depth);
    std::string name(part);
    // Opened first: most directories of an extraction exist already, made
    // for an earlier file.
    UniqueFd next(openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid() && errno == ENOENT) {
      if (mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
        why = strerror(errno);
        return -1;
      }
      next.Reset(openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.Valid()) {
      if (errno == ELOOP || errno == ENOTDIR)
        why = path.substr(0, end) + " is a symbolic link or not a directory";
      else
        why = strerror(errno);
      return -1;
    }
    fd = next.Get();
    Entered.push_back({std::move(name), std::move(next)});
    depth++;
  }
  Entered.resize(depth);
  return fd;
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
  // A free name, the common case, is written directly: nothing of the
  // user's stands there to be kept, and a failure removes what was made.
  out.File.Reset(openat(parent, out.Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.File.Valid()) {
    out.Direct = true;
    return 0;
  }
  if (errno != EEXIST) {
    why = strerror(errno);
    return -1;
  }
  // Refused now rather than after the whole file went to a temporary: what
  // blocks the name (a directory, the archive) decides, not the room the
  // temporary would have needed. Commit looks again, for a change meanwhile.
  if (const char* blocked = BlockedName(parent, out.Name.c_str(), archiveDev, archiveIno); blocked != nullptr) {
    why = blocked;
    return -1;
  }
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
