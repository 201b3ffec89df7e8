// The directory tree `x` writes into, reached only through descriptors.
//
// Stored names come from an untrusted archive, and the target may already
// hold symbolic links (a re-extracted archive, a shared directory). Every
// directory below the target is therefore created and entered one component
// at a time with mkdirat/openat and O_NOFOLLOW from a descriptor of the
// target: a component that exists as a link or as anything but a directory
// stops that file, so no write ever leaves the target through a link.
//
// A file is never written at its stored name. It goes to a new temporary in
// the same directory (".NAME.vxpart-PID-N", created with O_EXCL, so nothing
// that stood there is opened), and only once it is whole and verified is
// it renamed over the name. Whatever stood at the name (a file, a symbolic
// link, a hard link to a file elsewhere) is replaced as one step, its target
// never written; until then, and for good when the file fails, it stays
// exactly as it was. A directory at the name, or the archive being read, is
// never replaced. Only a process killed outright (SIGKILL) can leave a
// temporary behind.
//
// New files get mode 0666 and new directories 0777, both masked by the umask.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "archive/UniqueFd.h"

// One file being extracted. Dropping it unfinished removes its temporary.
// It works in its tree's directory descriptor, so it is committed or
// dropped before the tree begins another file.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  bool IsOpen() const { return File.Valid(); }
  int Fd() const { return File.Get(); }
  // Something stands at the name (what a failure keeps). Asked only on the
  // way out of a failure: a look-up per file would be wasted on success.
  bool Replacing() const;
  // Closes the temporary and renames it over the name. 0, or -1 with why set
  // (and the temporary removed).
  int Commit(std::string& why);
  // Removes the temporary; the name is left as it was.
  void Discard();

 private:
  friend class OutputTree;
  int Directory = -1;  // where both names live; the tree's descriptor
  UniqueFd File;       // the temporary, open for writing
  std::string Name;
  std::string Temporary;
  dev_t ArchiveDevice = 0;
  ino_t ArchiveInode = 0;
};

class OutputTree {
 public:
  OutputTree() = default;
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // Opens the target: directory (created with its parents when missing; the
  // user named it, so links on its own path are followed), or the current
  // directory when null. 0, or an errno value.
  int Open(const char* directory);

  // Begins the file at a relative '/'-separated path below the target,
  // making the missing directories. 0, or -1 with why set to the reason. The
  // file identified by (archiveDev, archiveIno) is never replaced.
  int CreateFile(const std::string& path, dev_t archiveDev, ino_t archiveIno, OutputFile& out, std::string& why);

 private:
  // Descriptor of the directory holding path's last component; -1 with why.
  int EnterParent(const std::string& path, std::string& why);

  UniqueFd Root;
  // The directory of the last file and its descriptor: files of one
  // directory follow each other in an archive, so most paths need no walk.
  std::string CachedDirectory;
  UniqueFd Cached;
  uint64_t Temporaries = 0;  // makes each temporary's name new
  std::string Process;       // "-PID-" of the temporaries' names
};
