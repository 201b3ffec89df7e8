// The directory tree `x` writes into, reached only through descriptors.
//
// Stored names come from an untrusted archive, and the target may already
// hold symbolic links (a re-extracted archive, a shared directory). Every
// directory below the target is therefore created and entered one component
// at a time with mkdirat/openat and O_NOFOLLOW from a descriptor of the
// target: a component that exists as a link or as anything but a directory
// stops that file, so no write ever leaves the target through a link.
//
// A file is always created afresh (O_EXCL): whatever stood at its name, a
// regular file, a symbolic link (to a file or a directory, or dangling) or
// a hard link to a file elsewhere, is unlinked first, so its target is never
// written. A directory at the name, or the archive being read, is left alone
// and the file is not written.
//
// New files get mode 0666 and new directories 0777, both masked by the umask.
#pragma once

#include <sys/types.h>

#include <string>

class OutputTree {
 public:
  OutputTree() = default;
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  ~OutputTree();

  // Opens the target: directory (created with its parents when missing; the
  // user named it, so links on its own path are followed), or the current
  // directory when null. 0, or an errno value.
  int Open(const char* directory);

  // Creates the file at a relative '/'-separated path below the target,
  // making the missing directories. The new descriptor, or -1 with why set to
  // the reason. The file identified by (archiveDev, archiveIno) is never
  // replaced.
  int CreateFile(const std::string& path, dev_t archiveDev, ino_t archiveIno, std::string& why);

 private:
  // Descriptor of the directory holding path's last component; -1 with why.
  int EnterParent(const std::string& path, std::string& why);

  int Root = -1;
  // The directory of the last file and its descriptor: files of one
  // directory follow each other in an archive, so most paths need no walk.
  std::string CachedDirectory;
  int CachedFd = -1;
};
