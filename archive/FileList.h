// The file list of an add command.
//
// Each argument names a directory (empty for the current one) and a wildcard
// pattern for the names in it (SplitFileArg); the last '/' divides them, and
// '\' and ':' are ordinary name characters. Every matching entry is taken:
// a regular file becomes a FileEntry, a directory is walked whole (pattern
// "*" below it) when recursion is on, anything else is passed over. Only the
// argument's own directory is filtered by the pattern. The list keeps
// readdir order, depth first, argument by argument, and is then sorted by
// extension so that files of one kind sit next to each other in the solid
// segment.
//
// The walk never enters a symbolic link to a directory: a link cycle would
// otherwise make it endless. Sizes are the full 64-bit stat sizes. No failure
// of the scan stops the command: what cannot be read adds nothing, and an
// argument that matches nothing, or names a directory while recursion is
// off, is recorded for the caller to report.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

struct FileEntry {
  std::string Path;  // DirScan::Prefix + entry name; separators are '/'
  int64_t Size = 0;  // stat size when found; the add driver reads at most this much

  // Orders by the text after the last '.' of the path (the whole path when it
  // holds none) as unsigned byte strings.
  bool operator<(const FileEntry& other) const;
};

struct FileSpec {
  std::string Directory;  // '/' separated; empty means the current directory
  std::string Pattern;    // never empty
};

// One directory being read; one per argument and one per level of a walk.
struct DirScan {
  FileEntry Current;     // the entry being examined
  struct stat Info {};   // its status (mode and size)
  std::string Entry;     // its name as readdir returned it
  DIR* Dir = nullptr;    // null when the directory could not be opened
  std::string Prefix;    // put before each entry name

  DirScan() = default;
  DirScan(const DirScan&) = delete;
  DirScan& operator=(const DirScan&) = delete;
  ~DirScan();
};

struct FileScan {
  std::vector<FileEntry> Found;
  bool Recurse = false;
  // The file that is never taken, wherever the walk meets it (by device and
  // inode, so links and other spellings of its path count): the archive being
  // written, which would otherwise hold a partial copy of itself.
  bool HasExcluded = false;
  dev_t ExcludedDevice = 0;
  ino_t ExcludedInode = 0;

  // What the caller tells the user about (ExpandFileArgs): arguments that
  // matched nothing at all, directories named without Recurse, other named
  // entries that are no regular file (or whose status cannot be read), and
  // the paths at which the excluded file was met.
  std::vector<std::string> Unmatched;
  std::vector<std::string> Directories;
  std::vector<std::string> Special;
  std::vector<std::string> Excluded;

  // Reads every remaining entry of the scan's directory; does not close it.
  // The number of entries whose name matched the pattern.
  size_t WalkDirectory(DirScan& scan, const std::string& pattern);
};

std::vector<std::string> ArgsToList(int n, char* const* args);
// False for a pattern that names one entry rather than a choice of them.
bool HasWildcard(const std::string& pattern);
FileSpec SplitFileArg(const std::string& arg);
FileScan ExpandFileArgs(std::vector<std::string>::const_iterator first,
                        std::vector<std::string>::const_iterator last, FileScan scan);
// Length of a file by path; 0 when it cannot be opened.
int64_t FileSizeOf(const char* path);
