/*
 * Path helpers for the add and extract drivers. MakePath builds a directory chain one prefix at a
 * time, and SafeOutputName reduces a stored name to the part that may be written below the target.
 */
#include "archive/Paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

int SkipRoot(const char* path) {
  int i = 0;
  while (IsPathSeparator(path[i])) i++;
  return i;
}

int MakePath(const char* path) {
  std::string prefix;
  int error = 0;
  auto make = [&error](const char* directory) {
    // Only the first failure other than EEXIST is kept, so a later directory that could not be
    // made does not hide its cause.
    if (mkdir(directory, 0777) != 0 && errno != EEXIST && error == 0) error = errno;
  };
  // Starting at 1 means a leading '/' never gives an empty prefix: "a/b/c" makes "a" and "a/b"
  // here, then "a/b/c".
  for (size_t i = 1; path[i] != 0; i++) {
    if (IsPathSeparator(path[i])) {
      prefix.assign(path, i);
      make(prefix.c_str());
    }
  }
  make(path);
  return error;
}

NameSafety SafeOutputName(const std::string& stored, std::string& output) {
  size_t start = 0;
  bool stripped = false;

  // Walk the components; leading '..' (and empty ones from repeated or
  // leading separators) are dropped until the first real component.
  bool leading = true;
  size_t keepFrom = std::string::npos;
  size_t i = start;
  // The bound `<=` lets the last component be walked too. For example, "../a" gives "..", then
  // "a", so keepFrom is 3 and the result is Stripped.
  while (i <= stored.size()) {
    size_t end = i;
    while (end < stored.size() && !IsPathSeparator(stored[end])) end++;
    std::string_view part(stored.data() + i, end - i);
    if (part == "..") {
      if (!leading) {
        output.clear();
        return NameSafety::Refused;
      }
      stripped = true;
    } else if (part.empty()) {
      // An empty part at the very end (a trailing '/') is not counted as stripped.
      if (leading && end < stored.size()) stripped = true;
    } else if (leading) {
      leading = false;
      keepFrom = i;
    }
    i = end + 1;
  }
  if (keepFrom == std::string::npos) {
    output.clear();
    return NameSafety::Refused;
  }
  output = stored.substr(keepFrom);
  return stripped ? NameSafety::Stripped : NameSafety::Safe;
}
