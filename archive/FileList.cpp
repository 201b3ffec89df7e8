#include "archive/FileList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "archive/UniqueFd.h"
#include "archive/Wildcard.h"

bool HasWildcard(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

bool FileEntry::operator<(const FileEntry& other) const {
  auto key = [](const std::string& path) {
    std::string_view view(path);
    size_t dot = view.rfind('.');
    return dot == std::string_view::npos ? view : view.substr(dot + 1);
  };
  return key(Path) < key(other.Path);
}

namespace {

constexpr const char* NotRegular = "is not a regular file, not stored";

std::string Because(const char* what, int error) { return std::string(what) + " (" + strerror(error) + ")"; }

bool IsLink(const std::string& path) {
  struct stat link;
  return lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
}

// Why a path whose status cannot be read is not taken.
std::string Unexaminable(const std::string& path, int error) {
  if (error == ENOENT && IsLink(path)) return "is a dangling link, not stored";
  return Because("cannot be examined", error) + ", not stored";
}

// Every name of a directory in readdir order, read to the end before the
// directory is closed; 0, or the errno that stopped the reading (the names
// read before it are kept).
int ReadNames(const std::string& directory, std::vector<std::string>& names) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return errno;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return error;
}

// Names a directory that could not be read, whole or from some entry on.
void NameUnread(FileScan& scan, const std::string& directory, int error, bool partly) {
  scan.Skipped.push_back({directory, partly ? Because("is a directory that could not be read to its end", error) +
                                                  "; the entries after those read are not stored"
                                            : Because("is a directory that cannot be read", error) +
                                                  "; nothing in it is stored"});
}

bool IsSelfOrParent(const std::string& name) { return name == "." || name == ".."; }

void Take(FileScan& scan, const std::string& path, const struct stat& info) {
  if (scan.HasExcluded && info.st_dev == scan.ExcludedDevice && info.st_ino == scan.ExcludedInode)
    scan.Excluded.push_back(path);
  else
    scan.Found.push_back(FileEntry{path, int64_t(info.st_size)});
}

enum class Met { File, Directory, Other };

Met Meet(FileScan& scan, const std::string& path);

// Every entry below a directory, depth first in readdir order.
void Walk(FileScan& scan, const std::string& directory) {
  std::vector<std::string> names;
  if (int error = ReadNames(directory, names); error != 0) NameUnread(scan, directory, error, !names.empty());
  const std::string prefix = directory + "/";
  for (const std::string& name : names)
    if (!IsSelfOrParent(name)) Meet(scan, prefix + name);
}

// An entry that a pattern or a walk met.
Met Meet(FileScan& scan, const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    scan.Skipped.push_back({path, Unexaminable(path, errno)});
    return Met::Other;
  }
  if (S_ISREG(info.st_mode)) {
    Take(scan, path, info);
    return Met::File;
  }
  if (!S_ISDIR(info.st_mode)) {
    scan.Skipped.push_back({path, NotRegular});
    return Met::Other;
  }
  if (scan.Recurse) {
    // A link to a directory may lead back up the tree; only real
    // directories are entered.
    if (IsLink(path))
      scan.Skipped.push_back({path, "is a link to a directory, not followed"});
    else
      Walk(scan, path);
  }
  return Met::Directory;
}

void ExpandPattern(FileScan& scan, const std::string& arg, const FileSpec& spec, const std::string& prefix) {
  std::vector<std::string> names;
  const std::string directory = spec.Directory.empty() ? "." : spec.Directory;
  int error = ReadNames(directory, names);
  if (error != 0 && names.empty() && (error == ENOENT || error == ENOTDIR)) {
    scan.Unmatched.push_back(arg);
    return;
  }
  if (error != 0) {
    NameUnread(scan, directory, error, !names.empty());
    if (names.empty()) return;
  }
  size_t matched = 0;
  size_t directories = 0;
  for (const std::string& name : names) {
    // '.' and '..' match '*' in every directory; they name nothing to store.
    if (IsSelfOrParent(name) || WildCompare(spec.Pattern.c_str(), name.c_str()) != 0) continue;
    matched++;
    if (Meet(scan, prefix + name) == Met::Directory) directories++;
  }
  if (matched == 0)
    scan.Unmatched.push_back(arg);
  else if (directories == matched && !scan.Recurse)
    scan.Skipped.push_back({arg, "matches only directories, none stored; -r stores what they hold"});
}

// One named entry, looked up directly: its directory is never read.
void ExpandName(FileScan& scan, const std::string& arg, const FileSpec& spec, const std::string& prefix) {
  // A directory's own '.' and '..' are never taken from a listing of it.
  if (IsSelfOrParent(spec.Pattern)) {
    scan.Unmatched.push_back(arg);
    return;
  }
  const std::string path = prefix + spec.Pattern;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    int error = errno;
    if ((error == ENOENT || error == ENOTDIR) && !IsLink(path))
      scan.Unmatched.push_back(arg);
    else
      scan.Skipped.push_back({path, Unexaminable(path, error)});
  } else if (S_ISREG(info.st_mode)) {
    Take(scan, path, info);
  } else if (!S_ISDIR(info.st_mode)) {
    scan.Skipped.push_back({path, NotRegular});
  } else if (scan.Recurse) {
    Walk(scan, path);  // even through a link: the user named it
  } else {
    scan.Directories.push_back(path);
  }
}

}  // namespace

std::vector<std::string> ArgsToList(int n, char* const* args) {
  std::vector<std::string> list;
  for (int i = 0; i < n; i++) list.emplace_back(args[i]);
  return list;
}

FileSpec SplitFileArg(const std::string& arg) {
  std::string t = arg;
  if (t == "." || t == "..") t += "/*";
  size_t pos = t.rfind('/');
  FileSpec spec;
  if (pos == std::string::npos) {
    spec.Pattern = t;
  } else {
    spec.Pattern = t.substr(pos + 1);
    spec.Directory = pos == 0 ? std::string("/") : t.substr(0, pos);
  }
  if (spec.Pattern.empty()) spec.Pattern = "*";
  return spec;
}

FileScan ExpandFileArgs(std::vector<std::string>::const_iterator first,
                        std::vector<std::string>::const_iterator last, FileScan scan) {
  for (; first != last; ++first) {
    // An empty argument is most often a script's unset variable: it names
    // nothing, least of all the whole current directory.
    if (first->empty()) {
      scan.Unmatched.push_back(*first);
      continue;
    }
    FileSpec spec = SplitFileArg(*first);
    std::string prefix;
    if (spec.Directory == "/")
      prefix = "/";
    else if (!spec.Directory.empty())
      prefix = spec.Directory + "/";
    if (HasWildcard(spec.Pattern))
      ExpandPattern(scan, *first, spec, prefix);
    else
      ExpandName(scan, *first, spec, prefix);
  }
  return scan;
}

int64_t FileSizeOf(const char* path) {
  UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // a FIFO must not hold it
  if (!fd.Valid()) return 0;
  off_t size = lseek(fd.Get(), 0, SEEK_END);
  return size < 0 ? 0 : int64_t(size);
}
