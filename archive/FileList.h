// The file list of an add command.
//
// Each argument names a directory (empty for the current one) and a wildcard
// pattern for the names in it (SplitFileArg); the last '/' divides them, and
// '\' and ':' are ordinary name characters. A pattern without '*' or '?'
// names one entry, which is looked up directly: storing N named files costs
// N lookups, not N reads of their directory. A pattern with them is matched
// against every entry of the directory. Each entry taken: a regular file
// becomes a FileEntry, a directory is walked whole (pattern "*" below it)
// when recursion is on. Only the argument's own directory is filtered by the
// pattern. The list keeps readdir order, depth first, argument by argument,
// and is then sorted by extension so that files of one kind sit next to
// each other in the solid segment. "." and "name/.." components are taken
// out of an argument first, so no stored name holds them: "d/sub/.." and
// "d/." name d as "d/" does.
//
// The walk reads a directory to its end and closes it before it enters the
// directories found in it, so it holds one directory open whatever the
// depth and cannot run out of descriptors. The type readdir gives says
// enough of most entries (a file, a directory, a FIFO, a socket, a device);
// the status of the rest (links, and every entry where the file system
// does not give types) is looked up while the directory is open, relative
// to it. It never enters a symbolic link to a
// directory that it meets (a link cycle would make it endless; a directory
// it met is opened without following a link, so one put in its place is not
// entered either, and must have for its ".." the directory the walk read it
// from, so one reached through a directory above it that was swapped for a
// link is named and not read), only one the user named. Each directory read
// is looked up once through the descriptor it was read from, and every entry
// taken carries that directory's device and inode: the add opens the entry
// in that directory, and in no other that took its path meanwhile. Sizes,
// where looked up, are the full 64-bit stat sizes. No failure of the scan
// stops the command, and nothing is passed over in silence: every
// entry met that is not taken and every argument that takes nothing is
// recorded with its reason for the caller to report. The archive holds
// regular files only, so what a pattern or a walk meets that holds no data
// to store (a directory without recursion, a link to a directory, a
// dangling link, a FIFO, a socket, a device) is a notice; what might hold
// data and cannot be examined or read, and an argument that stores nothing,
// is an error.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A file's device and inode, where they are known.
struct FileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Known = false;

  bool Is(const struct stat& info) const { return info.st_dev == Device && info.st_ino == Inode; }
};

struct FileEntry {
  std::string Path;  // the argument's directory prefix + entry name; separators are '/'
  // The size the scan found, or -1 where it took the file by its directory
  // entry alone (a regular file met by a walk or a pattern). The add goes by
  // the size of the file it opens and checks, and reads at most that much.
  int64_t Size = 0;
  // What the scan met, for the add to open that and nothing else (InputFile.h):
  // the file, where the scan looked it up (a named file, a link it
  // followed, an entry of a file system that gives no types), and the
  // directory a walk or a pattern read the entry from, whose path is the
  // first NameAt characters of Path. Neither is known in a list made
  // elsewhere, whose files are opened by their path.
  FileIdentity Met{};
  FileIdentity Directory{};
  uint32_t NameAt = 0;

  // Orders by the text after the last '.' of the path (the whole path when it
  // holds none) as unsigned byte strings.
  bool operator<(const FileEntry& other) const;
};

struct FileSpec {
  std::string Directory;  // '/' separated; empty means the current directory
  std::string Pattern;    // never empty
};

// An entry or argument the scan met and did not take, and why: the reason
// is the rest of the sentence that names it. A notice (something that holds
// no data to store, such as a FIFO or a link to a directory met in a walk)
// leaves the command's success alone; the rest fail it.
struct SkippedInput {
  std::string Path;
  std::string Reason;
  bool Notice = false;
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
  // matched nothing at all (an empty one included) and directories named
  // without Recurse, both errors; everything else met and not taken, errors
  // and notices; and the paths at which the excluded file was met, notices.
  std::vector<std::string> Unmatched;
  std::vector<std::string> Directories;
  std::vector<SkippedInput> Skipped;
  std::vector<std::string> Excluded;
};

std::vector<std::string> ArgsToList(int n, char* const* args);
// False for a pattern that names one entry rather than a choice of them.
bool HasWildcard(const std::string& pattern);
FileSpec SplitFileArg(const std::string& arg);
FileScan ExpandFileArgs(std::vector<std::string>::const_iterator first,
                        std::vector<std::string>::const_iterator last, FileScan scan);
// Length of a file by path; 0 when it cannot be opened.
int64_t FileSizeOf(const char* path);
