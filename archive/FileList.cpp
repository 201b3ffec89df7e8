#include "archive/FileList.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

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

DirScan::~DirScan() {
  if (Dir != nullptr) closedir(Dir);
}

size_t FileScan::WalkDirectory(DirScan& scan, const std::string& pattern) {
  size_t matched = 0;
  if (scan.Dir == nullptr) return matched;
  while (const dirent* entry = readdir(scan.Dir)) {
    scan.Entry = entry->d_name;
    if (WildCompare(pattern.c_str(), scan.Entry.c_str()) != 0) continue;
    scan.Current.Path = scan.Prefix + scan.Entry;
    if (stat(scan.Current.Path.c_str(), &scan.Info) != 0) {
      scan.Info.st_mode = 0;
      scan.Info.st_size = 0;
    }
    // '.' and '..' match '*' in every directory; they name nothing to store.
    if (scan.Entry != "." && scan.Entry != "..") matched++;
    scan.Current.Size = int64_t(scan.Info.st_size);
    if (S_ISREG(scan.Info.st_mode)) {
      if (HasExcluded && scan.Info.st_dev == ExcludedDevice && scan.Info.st_ino == ExcludedInode)
        Excluded.push_back(scan.Current.Path);
      else
        Found.push_back(scan.Current);
    } else if (S_ISDIR(scan.Info.st_mode) && !Recurse && !HasWildcard(pattern)) {
      Directories.push_back(scan.Current.Path);
    } else if (!S_ISDIR(scan.Info.st_mode) && !HasWildcard(pattern)) {
      Special.push_back(scan.Current.Path);
    } else if (S_ISDIR(scan.Info.st_mode) && Recurse && scan.Entry != "." && scan.Entry != "..") {
      // A link to a directory may lead back up the tree; only real
      // directories are entered.
      struct stat link;
      if (lstat(scan.Current.Path.c_str(), &link) != 0 || S_ISLNK(link.st_mode)) continue;
      DirScan sub;
      sub.Dir = opendir(scan.Current.Path.c_str());
      sub.Prefix = scan.Current.Path + "/";
      WalkDirectory(sub, "*");
    }
  }
  return matched;
}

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
    FileSpec spec = SplitFileArg(*first);
    DirScan dir;
    dir.Dir = opendir(spec.Directory.empty() ? "." : spec.Directory.c_str());
    if (spec.Directory.empty())
      dir.Prefix.clear();
    else if (spec.Directory == "/")
      dir.Prefix = "/";
    else
      dir.Prefix = spec.Directory + "/";
    if (scan.WalkDirectory(dir, spec.Pattern) == 0) scan.Unmatched.push_back(*first);
  }
  return scan;
}

int64_t FileSizeOf(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  close(fd);
  return size < 0 ? 0 : int64_t(size);
}
