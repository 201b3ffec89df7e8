#include "archive/OutputTree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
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

void (*OutputTestHook)(int directory, const char* made) = nullptr;

int OutputFile::Commit(std::string& why) {
  if (OutputTestHook != nullptr) OutputTestHook(Directory, (Direct ? Name : Temporary).c_str());
  // The check before the rename needs to know which file this run made,
  // and once closed there is no descriptor to ask. A file at a free name is
  // not asked: it needs no rename, and on a success, nearly every file, the
  // call would be wasted (a failed close then leaves it where it is).
  if (!Direct) Remember();
  // A failure leaves the file to the caller's Discard, which removes it or
  // says why it stays, once the failure itself was told: what stands at the
  // name until then is what a message about it must describe.
  if (File.Close() != 0) {
    why = strerror(errno);
    return -1;
  }
  if (Direct) {
    Done();
    return 0;
  }
  // The temporary must still be the file written: a file another process
  // put at its name is neither renamed over the user's nor removed.
  if (!StillOurs(Temporary)) {
    struct stat now;
    why = fstatat(Directory, Temporary.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0
              ? ReplacedNote()
              : "its temporary " + Temporary + " was removed by another process meanwhile";
    Temporary.clear();
    return -1;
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
    return -1;
  }
  Done();
  return 0;
}

void OutputFile::Done() {
  Temporary.clear();
  Direct = false;
  Known = false;
  Directory = -1;
}

std::string OutputFile::ReplacedNote() const {
  return (Direct ? std::string("the file at its name") : "its temporary " + Temporary) +
         " was replaced by another process meanwhile and is left as it is";
}

void OutputFile::Remember() {
  struct stat own;
  if (File.Valid() && fstat(File.Get(), &own) == 0) {
    Known = true;
    MadeDevice = own.st_dev;
    MadeInode = own.st_ino;
  }
}

bool OutputFile::StillOurs(const std::string& made) {
  Remember();
  struct stat now;
  return Known && fstatat(Directory, made.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == MadeDevice &&
         now.st_ino == MadeInode;
}

bool OutputFile::Discard() {
  Left.clear();
  const std::string& made = Direct ? Name : Temporary;
  if (Directory < 0 || made.empty()) {
    File.Reset();
    Direct = false;
    Known = false;
    return true;
  }
  if (OutputTestHook != nullptr && File.Valid()) OutputTestHook(Directory, made.c_str());
  bool ours = StillOurs(made);
  if (ours) {
    unlinkat(Directory, made.c_str(), 0);
  } else {
    // Gone, or another process's file, or one this run can no longer tell
    // apart from such a file: nothing is removed. Only what stays is worth
    // a word.
    struct stat now;
    // Run by the destructor too, also while a failed allocation unwinds:
    // the note may be lost then, never the care for what stands there.
    if (fstatat(Directory, made.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) try {
        Left = Known ? ReplacedNote()
                     : "what was written is left at its name: once closed it cannot be told from a file another "
                       "process put there";
      } catch (const std::bad_alloc&) {
        Left.clear();
      }
  }
  // Directory stays: messages after a failure still ask what stands at
  // the name (Replacing).
  File.Reset();
  Temporary.clear();
  Direct = false;
  Known = false;
  return Left.empty();
}

bool OutputFile::Replacing() const {
  struct stat old;
  return !Direct && Directory >= 0 && fstatat(Directory, Name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(old.st_mode);
}

int OutputTree::Open(const char* directory) {
  Process = "-" + std::to_string(getpid()) + "-";
  if (struct rlimit limit; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur / 4 < Kept)
    Kept = std::max<size_t>(1, limit.rlim_cur / 4);
  int made = directory != nullptr ? MakePath(directory) : 0;
  Root.Reset(open(directory != nullptr ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Root.Valid()) return 0;
  // Missing because it could not be made: the cause is why.
  return errno == ENOENT && made != 0 ? made : errno;
}

UniqueFd OutputTree::EnterOne(int parent, const std::string& name, const std::string& path, size_t end,
                              std::string& why) {
  // Opened first: most directories of an extraction exist already, made
  // for an earlier file.
  UniqueFd next(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!next.Valid() && errno == ENOENT) {
    if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
      why = strerror(errno);
      return next;
    }
    next.Reset(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!next.Valid()) {
    if (errno == ELOOP || errno == ENOTDIR)
      why = path.substr(0, end) + " is a symbolic link or not a directory";
    else
      why = strerror(errno);
  }
  return next;
}

int OutputTree::EnterParent(const std::string& path, std::string& why) {
  // The directory components, without empty ones and ".".
  std::vector<std::string_view> parts;
  size_t slash = path.rfind('/');
  for (size_t start = 0; slash != std::string::npos && start < slash;) {
    size_t end = std::min(path.find('/', start), slash);
    std::string_view part(path.data() + start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return Root.Get();
  // The leading levels this path shares with the last one are entered
  // already; the rest are dropped.
  size_t shared = 0;
  while (shared < parts.size() && shared < Entered.size() && Entered[shared].Name == parts[shared]) shared++;
  Entered.resize(shared);
  // The walk goes on from the deepest shared level that kept its
  // descriptor (the target when none did): the levels above it are not
  // needed, and the shared ones below it are entered again by name.
  size_t depth = shared;
  while (depth > 0 && !Entered[depth - 1].Fd.Valid()) depth--;
  int fd = depth > 0 ? Entered[depth - 1].Fd.Get() : Root.Get();
  for (; depth < parts.size(); depth++) {
    std::string name(parts[depth]);
    UniqueFd next = EnterOne(fd, name, path, size_t(parts[depth].data() - path.data()) + name.size(), why);
    if (!next.Valid()) {
      Entered.resize(depth);
      return -1;
    }
    fd = next.Get();
    if (depth < shared)
      Entered[depth].Fd = std::move(next);
    else
      Entered.push_back({std::move(name), std::move(next)});
    // Entering a level gives up the one Kept levels above it.
    if (depth >= Kept) Entered[depth - Kept].Fd.Reset();
  }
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
