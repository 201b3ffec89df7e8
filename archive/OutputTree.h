// The directory tree `x` writes into, reached only through descriptors.
//
// Stored names come from an untrusted archive, and the target may already
// hold symbolic links (a re-extracted archive, a shared directory). Every
// directory below the target is therefore created and entered one component
// at a time with mkdirat/openat and O_NOFOLLOW from a descriptor of the
// target: a component that exists as a link or as anything but a directory
// stops that file, so no write ever leaves the target through a link.
//
// A name where nothing stands, the common case, is created directly with
// O_CREAT|O_EXCL|O_NOFOLLOW, so nothing that appeared there is opened; if
// the file then fails (damage, a write error, a full disk, a signal, no
// memory), it is removed and the name is free again. A name that holds
// something (a file, a symbolic link, a hard link to a file elsewhere) is
// never written: the file goes to a new temporary in the same directory
// (".NAME.vxpart-PID-N", created the same way), and only once it is whole
// and verified is it renamed over the name, as one step, the link's target
// never written; until then, and for good when the file fails, what stood
// there stays exactly as it was. A directory at the name, or the archive
// being read, is never replaced. Apart from a file whose close failed
// (below), only a process killed outright (SIGKILL) can leave something
// behind: a partial file at a name that was free, or a temporary beside one
// that was not.
//
// Only what this run made is renamed or removed: before either, the name
// (the temporary, or the file made at a free name) is looked up without
// following links and must still lead to the inode the run's descriptor
// holds. Another process's file found there instead is left as it is and
// reported. So is a file made at a free name whose close failed (a write
// error only close reports, as on NFS): that is not asked on the way, so as
// to cost a success nothing, and once closed it cannot be told apart.
// Between that look-up and the rename or unlink a window remains that no
// call of the system closes.
//
// The walk holds descriptors, not paths, so a path below the target has no
// length limit of its own: only the system's limit on one component
// (NAME_MAX) applies. It keeps those of the last Kept levels
// only, so a deep tree needs no more descriptors than a shallow one; a
// level it dropped is entered again, component by component, from the
// nearest one it kept (or the target).
//
// New files get mode 0666 and new directories 0777, both masked by the umask.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/UniqueFd.h"

// One file being extracted. Dropping it unfinished removes what it made.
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
  // Closes the file and, for a temporary, renames it over the name. 0, or -1
  // with why set; the file is then the caller's to Discard.
  int Commit(std::string& why);
  // Removes the file; the name is left as it was before CreateFile. False
  // when the name (the temporary's, or the file's own when it was free) no
  // longer led to the file this run made: what stands there then is another
  // process's and was left alone, and LeftAlone says so.
  bool Discard();
  const std::string& LeftAlone() const { return Left; }

 private:
  friend class OutputTree;
  // Forgets the file: it is in place.
  void Done();
  // Whether what made names (the temporary, or the name) is still the file
  // this run created. Looked up again only when asked, before a rename or
  // an unlink.
  bool StillOurs(const std::string& made);
  // Takes the device and inode of the file this run made from File, while
  // it is open (Known).
  void Remember();
  std::string ReplacedNote() const;

  int Directory = -1;  // where both names live; the tree's descriptor
  UniqueFd File;       // open for writing: the file at Name, or the temporary
  bool Direct = false;  // File was created at Name, which was free
  std::string Name;
  std::string Temporary;
  std::string Left;  // why Discard left a name alone, for the user
  dev_t ArchiveDevice = 0;
  ino_t ArchiveInode = 0;
  // The file this run made, taken from File while it is open: before
  // Commit closes a temporary, or when Discard asks. A file made at a free
  // name whose close failed is not known, so it is left where it is.
  bool Known = false;
  dev_t MadeDevice = 0;
  ino_t MadeInode = 0;
};

// For tests only: when set, called with the directory descriptor and the
// name this run made (the temporary, or the file at a free name) once the
// file is decoded, just before it is put in place or removed, so a test can
// act there as another process would. Null in the program.
extern void (*OutputTestHook)(int directory, const char* made);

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
  // The directory name in parent, made when missing; invalid with why.
  static UniqueFd EnterOne(int parent, const std::string& name, const std::string& path, size_t end,
                           std::string& why);

  UniqueFd Root;
  // Each directory on the way to the last file, outermost first, with its
  // descriptor: files of one directory often follow each other, and files
  // of one extension (an archive's order) share the upper directories, so
  // most paths need little or no walk.
  struct Component {
    std::string Name;
    UniqueFd Fd;
  };
  std::vector<Component> Entered;  // at most Kept hold a descriptor, the deepest always
  // Enough for any ordinary tree to be walked without entering a level
  // twice, and few beside the 1024 descriptors a process usually gets; a
  // quarter of a lower limit (ulimit -n), so that the archive, the file
  // being written and the standard streams still find theirs.
  size_t Kept = 16;
  uint64_t Temporaries = 0;  // makes each temporary's name new
  std::string Process;       // "-PID-" of the temporaries' names
};
