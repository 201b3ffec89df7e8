#include "archive/Wildcard.h"

#include "archive/Paths.h"

int WildCompare(const char* pattern, const char* text) {
  for (;;) {
    if (*pattern == '*') {
      const char* rest = pattern + 1;
      for (; *text != 0; text++)
        if (WildCompare(rest, text) == 0) return 0;
      return *rest == 0 ? 0 : 1;
    }
    if (*text == 0) return *pattern == 0 ? 0 : 1;
    if (*pattern != '?' && *pattern != *text) return 1;
    pattern++;
    text++;
  }
}

namespace {

bool CharMatches(char p, char n) {
  return p == '?' || p == n || (IsPathSeparator(p) && IsPathSeparator(n));
}

}  // namespace

int WildMatch(const char* pattern, const char* name) {
  // One backtrack point: the pattern just after the latest '*' and the name
  // position that '*' will swallow up to on the next mismatch.
  const char* retryPattern = nullptr;
  const char* retryName = nullptr;
  while (*name != 0) {
    if (*pattern == '*') {
      pattern++;
      if (*pattern == 0) return 1;
      retryPattern = pattern;
      retryName = name + 1;
    } else if (*pattern != 0 && CharMatches(*pattern, *name)) {
      pattern++;
      name++;
    } else if (retryPattern != nullptr) {
      pattern = retryPattern;
      name = retryName++;
    } else {
      return 0;
    }
  }
  while (*pattern == '*') pattern++;
  return *pattern == 0 ? 1 : 0;
}
