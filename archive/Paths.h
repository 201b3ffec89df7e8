// Path helpers of the add and extract drivers.
//
// Names are stored without a drive prefix and without leading separators
// (SkipRoot). On extraction a stored name comes from an untrusted archive:
// it may still hold a root, a drive prefix or '..' components, and
// SafeOutputName decides what may be written below the target directory.
#pragma once

#include <string>

inline constexpr unsigned MaxOutputPath = 259;  // characters of an extraction path

// Stored names and command-line paths may use either separator.
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Index of the first character after an optional drive prefix (any character
// followed by ':') and the run of '/' and '\' after it. path is non-empty.
int SkipRoot(const char* path);

// Creates every directory of a path: each prefix ending before a '/' or '\'
// (except one right after ':'), then the whole path. Failures are ignored:
// existing directories fail harmlessly. Returns the last mkdir's result.
int MakePath(const char* path);

// Replaces every from by to in s; returns s.
char* ReplaceChar(char* s, char from, char to);

enum class NameSafety {
  Safe,      // the name stays below the target as stored
  Stripped,  // a root, drive prefix or leading '..' components were dropped
  Refused,   // a '..' elsewhere, or nothing left: not to be written
};

// The part of a stored name that may be written below the target directory,
// both separators counting as such: a leading drive prefix, root and '..'
// components are dropped; any other '..' component refuses the name.
NameSafety SafeOutputName(const std::string& stored, std::string& output);
