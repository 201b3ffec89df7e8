// Path helpers of the add and extract drivers.
//
// '/' is the only separator: '\\' and ':' are ordinary name characters, as
// they are to the file system. Names are stored without leading separators
// (SkipRoot). On extraction a stored name comes from an untrusted archive:
// it may still hold a root or '..' components, and SafeOutputName decides
// what may be written below the target directory.
#pragma once

#include <string>

inline bool IsPathSeparator(char c) { return c == '/'; }

// Index of the first character after the run of leading '/'.
int SkipRoot(const char* path);

// Creates every directory of a path: each prefix ending before a '/', then
// the whole path, with mode 0777 under the umask. Existing directories fail
// harmlessly. Returns 0, or the errno of the first mkdir that failed for
// another reason (EROFS, EACCES), which is why what follows it is missing.
int MakePath(const char* path);

enum class NameSafety {
  Safe,      // the name stays below the target as stored
  Stripped,  // a root or leading '..' components were dropped
  Refused,   // a '..' elsewhere, or nothing left: not to be written
};

// The part of a stored name that may be written below the target directory:
// a leading root and '..' components are dropped; any other '..' component
// refuses the name.
NameSafety SafeOutputName(const std::string& stored, std::string& output);
