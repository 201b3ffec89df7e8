#include "archive/Wildcard.h"

#include <cstring>
#include <vector>

int WildCompare(const char* pattern, const char* text) {
  // Up to the first '*' the comparison is a plain walk.
  for (; *pattern != '*'; pattern++, text++) {
    if (*text == 0) return *pattern == 0 ? 0 : 1;
    if (*pattern != '?' && *pattern != *text) return 1;
  }
  // From there on, trying every split of the text for every '*' takes
  // exponential time ('*a*a*a*b' against a long run of 'a'), so the matches
  // of each pattern suffix against every text suffix are built row by row
  // from the end of the pattern: row[j] tells whether the pattern from index
  // i matches the text from index j. A '*' with text left tries splits that
  // leave at least one character for the rest of the pattern; only a final
  // '*' may take the text to its end.
  size_t patternLength = strlen(pattern);
  size_t textLength = strlen(text);
  std::vector<unsigned char> row(textLength + 1, 0);
  row[textLength] = 1;
  for (size_t i = patternLength; i-- > 0;) {
    char p = pattern[i];
    bool any = false;
    if (p == '*') {
      bool last = pattern[i + 1] == 0;
      row[textLength] = last;
      any = last;
      bool later = false;  // the rest matches the text from some k >= j
      for (size_t j = textLength; j-- > 0;) {
        later = later || row[j] != 0;
        row[j] = later || last;
        any = any || later;
      }
    } else {
      for (size_t j = 0; j < textLength; j++) {
        row[j] = (p == '?' || p == text[j]) && row[j + 1] != 0;
        any = any || row[j] != 0;
      }
      row[textLength] = 0;
    }
    if (!any) return 1;
  }
  return row[0] != 0 ? 0 : 1;
}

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
    } else if (*pattern != 0 && (*pattern == '?' || *pattern == *name)) {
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
