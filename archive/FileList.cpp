#include "archive/FileList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "archive/Paths.h"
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
constexpr const char* LeftDirectory = "is a directory, not stored; -r stores what it holds";

std::string Because(const char* what, int error) { return std::string(what) + " (" + strerror(error) + ")"; }

bool IsLink(const std::string& path) {
  struct stat link;
  return lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
}

// What the user is told about an entry that is not taken; an error fails the
// command, a notice does not.
void Error(FileScan& scan, const std::string& path, std::string reason) {
  scan.Skipped.push_back({path, std::move(reason), false});
}
void Notice(FileScan& scan, const std::string& path, std::string reason) {
  scan.Skipped.push_back({path, std::move(reason), true});
}

bool IsSelfOrParent(std::string_view name) { return name == "." || name == ".."; }

// An entry whose status cannot be read. A link that leads to no file holds
// nothing to store, so the walk names it as it names a FIFO; anything else
// might hold data that is then missing from the archive.
void NameUnexaminable(FileScan& scan, const std::string& path, int error, bool named) {
  if ((error == ENOENT || error == ELOOP) && IsLink(path)) {
    std::string reason = error == ENOENT ? "is a dangling link, not stored"
                                         : Because("is a link that leads to no file", error) + ", not stored";
    if (named)
      Error(scan, path, std::move(reason));
    else
      Notice(scan, path, std::move(reason));
    return;
  }
  Error(scan, path, Because("cannot be examined", error) + ", not stored");
}

// An entry of a directory, with what the listing learnt of it.
struct Listed {
  std::string Name;
  int Error = 0;      // errno when its status could not be read
  bool Link = false;  // the entry itself is a symbolic link; the rest is what it leads to
  mode_t Type = 0;    // the S_IFMT bits
  int64_t Size = -1;  // these three for a regular file whose status was looked up
  dev_t Device = 0;
  ino_t Inode = 0;
};

// Fills in what the walk needs to know of an entry of the open directory.
// The entry's own type, as readdir gives it where the file system keeps it,
// tells a regular file, a real directory, a FIFO, a socket or a device
// without a look-up: a file's size is the add's to find when it opens the
// file, as it checks it. Only a file whose inode number is that of the
// archive (suspect) is looked up, to tell the archive itself. The rest (a
// link, an entry of unknown type) is looked up relative to the directory,
// through a link, since a link to a file stores the file.
void Examine(int directory, const dirent& found, ino_t suspect, Listed& entry) {
  switch (found.d_type) {
    case DT_REG:
      if (suspect != 0 && found.d_ino == suspect) break;
      entry.Type = S_IFREG;
      return;
    case DT_DIR:
      entry.Type = S_IFDIR;
      return;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      entry.Type = DTTOIF(found.d_type);
      return;
    default:
      break;
  }
  struct stat info;
  if (fstatat(directory, entry.Name.c_str(), &info, 0) != 0) {
    entry.Error = errno;
    return;
  }
  entry.Type = info.st_mode & S_IFMT;
  entry.Size = int64_t(info.st_size);
  entry.Device = info.st_dev;
  entry.Inode = info.st_ino;
  // A directory reached through an entry that did not say it was one.
  if (S_ISDIR(info.st_mode)) {
    struct stat own;
    entry.Link = found.d_type == DT_LNK ||
                 (fstatat(directory, entry.Name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode));
  }
}

// A directory to read, opened, its device and inode in identity; invalid
// with error (an errno, or Moved) when it cannot be read. A directory met in
// a walk (follow false) is opened without following a link, so one put in
// its place since it was listed is not entered. O_NOFOLLOW guards the last
// component of the path only: one of the directories above it, swapped for
// a link since the walk read it, would lead the open elsewhere. So a
// directory met in a walk must also have the one the walk read it from
// (parent) for its "..": else Moved, and it is not read.
constexpr int Moved = -1;
UniqueFd OpenDirectory(const std::string& directory, bool follow, const FileIdentity* parent, FileIdentity& identity,
                       int& error) {
  UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  struct stat own, up;
  if (!fd.Valid() || fstat(fd.Get(), &own) != 0 || (parent != nullptr && fstatat(fd.Get(), "..", &up, 0) != 0)) {
    error = errno;
    return UniqueFd();
  }
  if (parent != nullptr && !parent->Is(up)) {
    error = Moved;
    return UniqueFd();
  }
  identity = {own.st_dev, own.st_ino, true};
  return fd;
}

// The entries of a directory whose names match pattern (all but '.' and
// '..' when it is null), in readdir order, read to the end before the
// directory is closed; 0, or the errno (or Moved) that stopped the reading
// (the entries read before it are kept; partly then says whether there
// were any, matched or not). The directory is opened as OpenDirectory says;
// its device and inode go to identity: the add opens its entries in that
// very directory or not at all.
int ReadEntries(const FileScan& scan, const std::string& directory, bool follow, const FileIdentity* parent,
                const char* pattern, std::vector<Listed>& entries, bool& partly, FileIdentity& identity) {
  partly = false;
  int opened = 0;
  UniqueFd owned = OpenDirectory(directory, follow, parent, identity, opened);
  if (!owned.Valid()) return opened;
  DIR* dir = fdopendir(owned.Get());
  if (dir == nullptr) return errno;
  // The stream owns the descriptor from here on.
  const int fd = owned.Release();
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* found = readdir(dir);
    if (found == nullptr) {
      error = errno;
      break;
    }
    partly = true;
    const char* name = found->d_name;
    // '.' and '..' match '*' in every directory; they name nothing to store.
    if (IsSelfOrParent(name) || (pattern != nullptr && WildCompare(pattern, name) != 0)) continue;
    Listed& entry = entries.emplace_back();
    entry.Name = name;
    Examine(fd, *found, scan.HasExcluded ? scan.ExcludedInode : 0, entry);
  }
  closedir(dir);
  return error;
}

// Names a directory that could not be read, whole or from some entry on.
void NameUnread(FileScan& scan, const std::string& directory, int error, bool partly) {
  if (error == Moved) {
    Error(scan, directory,
          "is no longer below the directory the walk read it from (a directory on its path was replaced or "
          "moved meanwhile); nothing in it is stored");
    return;
  }
  Error(scan, directory,
        partly ? Because("is a directory that could not be read to its end", error) +
                     "; the entries after those read are not stored"
               : Because("is a directory that cannot be read", error) + "; nothing in it is stored");
}

// Takes a regular file, unless it is the archive itself: only one whose
// status was looked up (Met known) can be, since Examine looks up every
// entry with the archive's inode number.
void Take(FileScan& scan, FileEntry entry) {
  if (scan.HasExcluded && entry.Met.Known && entry.Met.Device == scan.ExcludedDevice &&
      entry.Met.Inode == scan.ExcludedInode)
    scan.Excluded.push_back(std::move(entry.Path));
  else
    scan.Found.push_back(std::move(entry));
}

enum class Met { File, Directory, Other };

// The directory whose entries are met: its path as a prefix of theirs, and
// what the walk opened.
struct Parent {
  const std::string& Prefix;
  FileIdentity Identity;
};

Met Meet(FileScan& scan, const Parent& parent, const Listed& entry);

// Every entry below a directory, depth first in readdir order: one the
// user named (follow), or one met in the directory parent.
void Walk(FileScan& scan, const std::string& directory, bool follow, const FileIdentity* parent = nullptr) {
  std::vector<Listed> entries;
  bool partly = false;
  FileIdentity identity;
  if (int error = ReadEntries(scan, directory, follow, parent, nullptr, entries, partly, identity); error != 0)
    NameUnread(scan, directory, error, partly);
  const std::string prefix = directory + "/";
  for (const Listed& entry : entries) Meet(scan, {prefix, identity}, entry);
}

// An entry that a pattern or a walk met. The archive holds regular files
// only: what is not one is named, and the command still succeeds; what
// cannot be examined may be a file whose data is then missing, and fails it.
Met Meet(FileScan& scan, const Parent& parent, const Listed& entry) {
  const std::string path = parent.Prefix + entry.Name;
  if (entry.Error != 0) {
    NameUnexaminable(scan, path, entry.Error, false);
    return Met::Other;
  }
  if (S_ISREG(entry.Type)) {
    FileEntry found{path, entry.Size};
    if (entry.Size >= 0) found.Met = {entry.Device, entry.Inode, true};
    found.Directory = parent.Identity;
    found.NameAt = uint32_t(parent.Prefix.size());
    Take(scan, std::move(found));
    return Met::File;
  }
  if (!S_ISDIR(entry.Type)) {
    Notice(scan, path, NotRegular);
    return Met::Other;
  }
  if (scan.Recurse) {
    // A link to a directory may lead back up the tree; only real
    // directories are entered.
    if (entry.Link)
      Notice(scan, path, "is a link to a directory, not followed");
    else
      Walk(scan, path, false, parent.Identity.Known ? &parent.Identity : nullptr);
  }
  return Met::Directory;
}

void ExpandPattern(FileScan& scan, const std::string& arg, const FileSpec& spec, const std::string& prefix) {
  std::vector<Listed> entries;
  const std::string directory = spec.Directory.empty() ? "." : spec.Directory;
  bool partly = false;
  FileIdentity identity;
  int error = ReadEntries(scan, directory, true, nullptr, spec.Pattern.c_str(), entries, partly, identity);
  if (error != 0 && !partly && (error == ENOENT || error == ENOTDIR)) {
    scan.Unmatched.push_back(arg);
    return;
  }
  if (error != 0) {
    NameUnread(scan, directory, error, partly);
    if (!partly) return;
  }
  const size_t matched = entries.size();
  std::vector<std::string> directories;
  for (const Listed& entry : entries)
    if (Meet(scan, {prefix, identity}, entry) == Met::Directory && !scan.Recurse)
      directories.push_back(prefix + entry.Name);
  if (matched == 0)
    scan.Unmatched.push_back(arg);
  else if (directories.size() == matched)
    Error(scan, arg, "matches only directories, none stored; -r stores what they hold");
  else
    for (const std::string& directory : directories) Notice(scan, directory, LeftDirectory);
}

// One named entry, looked up directly: its directory is never read. What
// the user named and is not stored fails the command.
void ExpandName(FileScan& scan, const std::string& arg, const FileSpec& spec, const std::string& prefix) {
  const std::string path = prefix + spec.Pattern;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    int error = errno;
    if ((error == ENOENT || error == ENOTDIR) && !IsLink(path))
      scan.Unmatched.push_back(arg);
    else
      NameUnexaminable(scan, path, error, true);
  } else if (S_ISREG(info.st_mode)) {
    FileEntry found{path, int64_t(info.st_size)};
    found.Met = {info.st_dev, info.st_ino, true};
    Take(scan, std::move(found));
  } else if (!S_ISDIR(info.st_mode)) {
    Error(scan, path, NotRegular);
  } else if (scan.Recurse) {
    Walk(scan, path, true);  // even through a link: the user named it
  } else {
    scan.Directories.push_back(path);
  }
}

// Whether a component of an argument is the directory itself or its parent.
bool IsDots(std::string_view part) { return part == "." || part == ".."; }

// The argument as the scan reads it. A stored name must not hold "." or
// "name/.." (x refuses a ".." inside a name), so those are taken out of
// the text: "d/./f" is "d/f", "d/sub/../f" is "d/f". A leading "./" or
// "../" run stays as typed, as "." and ".." themselves do. An argument
// whose last component is "." or ".." names a directory and ends in '/', as
// "d/" does. Where a "name/.." pair was dropped, the shorter text must still
// lead to the directory the system finds for the text as typed: through a
// link, "name/.." is the parent of the link's target. False when it does
// not, with nothing to scan.
bool Normalize(const std::string& arg, std::string& out) {
  size_t rootEnd = size_t(SkipRoot(arg.c_str()));
  const bool rooted = rootEnd > 0;
  std::vector<std::string_view> parts;
  bool collapsed = false;
  bool directory = false;
  for (size_t at = rootEnd; at <= arg.size();) {
    size_t end = arg.find('/', at);
    if (end == std::string::npos) end = arg.size();
    std::string_view part(arg.data() + at, end - at);
    const bool last = end == arg.size();
    directory = last && (part.empty() || IsDots(part));
    if (part == "..") {
      if (!parts.empty() && !IsDots(parts.back())) {
        parts.pop_back();
        collapsed = true;
      } else if (!parts.empty() && parts.back() == ".") {
        parts.back() = part;
      } else if (!rooted) {
        parts.push_back(part);  // "/.." is "/"
      }
    } else if (part == ".") {
      if (parts.empty() && !rooted) parts.push_back(part);
    } else if (!part.empty()) {
      parts.push_back(part);
    }
    at = end + 1;
  }
  out.assign(arg, 0, rootEnd);
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  if (directory && !(rooted && parts.empty())) out += '/';
  if (!collapsed) return true;
  // The directory the system finds for the text as typed, and the one the
  // shortened text names. Where the first does not exist, the scan goes by
  // the text as typed and names it as not found.
  auto folder = [](const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  };
  struct stat typed, shortened;
  if (stat((directory ? arg : folder(arg)).c_str(), &typed) != 0) {
    out = arg;
    return true;
  }
  return stat(folder(out).c_str(), &shortened) == 0 && typed.st_dev == shortened.st_dev &&
         typed.st_ino == shortened.st_ino;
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
    std::string normal;
    if (!Normalize(*first, normal)) {
      Error(scan, *first,
            "leads elsewhere than its text says: a symbolic link stands before a \"..\" in it; nothing "
            "stored (name it without \"..\")");
      continue;
    }
    FileSpec spec = SplitFileArg(normal);
    std::string prefix;
    if (spec.Directory == "/")
      prefix = "/";
    else if (!spec.Directory.empty())
      prefix = spec.Directory + "/";
    const size_t found = scan.Found.size(), unmatched = scan.Unmatched.size();
    const size_t directories = scan.Directories.size(), skipped = scan.Skipped.size();
    if (HasWildcard(spec.Pattern))
      ExpandPattern(scan, *first, spec, prefix);
    else
      ExpandName(scan, *first, spec, prefix);
    // What the user named and is not in the archive fails the command, also
    // when every entry it led to was passed over with a notice (the walk of
    // an empty directory, a pattern that met only FIFOs, the archive itself).
    if (scan.Found.size() > found || scan.Unmatched.size() > unmatched || scan.Directories.size() > directories ||
        std::any_of(scan.Skipped.begin() + std::ptrdiff_t(skipped), scan.Skipped.end(),
                    [](const SkippedInput& s) { return !s.Notice; }))
      continue;
    Error(scan, *first, "names no file that can be stored; nothing is stored from it");
  }
  return scan;
}

int64_t FileSizeOf(const char* path) {
  UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // a FIFO must not hold it
  if (!fd.Valid()) return 0;
  off_t size = lseek(fd.Get(), 0, SEEK_END);
  return size < 0 ? 0 : int64_t(size);
}
