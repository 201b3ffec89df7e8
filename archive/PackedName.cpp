/*
 * Packs each name against the one before it: a header byte holds the count of leading bytes shared
 * with the previous name, plus a flag when the name ends in the previous name's extension. The
 * remaining bytes follow, then a zero. UnpackName needs the same previous name, so names are
 * unpacked in the order they were packed.
 */
#include "archive/PackedName.h"

#include <cstring>

#include "engine/Errors.h"

int PackName(uint8_t* out, const char* name, const char* previous) {
  size_t nameLength = strlen(name);
  size_t previousLength = strlen(previous);
  size_t prefix = 0;
  while (prefix < MaxPrefixLength && name[prefix] != 0 && name[prefix] == previous[prefix]) prefix++;

  size_t suffixEnd = nameLength;
  bool sameExtension = false;
  if (const char* dot = strrchr(name, '.')) {
    size_t dotInName = size_t(dot - name);
    size_t extension = nameLength - dotInName;
    if (previousLength >= extension) {
      size_t dotInPrevious = previousLength - extension;
      // Both dots must lie past the shared prefix, so suffixEnd never falls below prefix. For
      // example, previous "src/a.cpp" and name "src/b.cpp" give prefix 4 with both dots at 5, so
      // the output is a flagged header of 4, then "b" and a zero, and the call returns 2.
      sameExtension = dotInName > prefix && dotInPrevious > prefix &&
                      memcmp(previous + dotInPrevious, dot, extension) == 0;
    }
    if (sameExtension) suffixEnd = dotInName;
  }

  size_t suffixLength = suffixEnd - prefix;
  out[0] = uint8_t(prefix | (sameExtension ? SameExtensionFlag : 0));
  memcpy(out + 1, name + prefix, suffixLength);
  out[1 + suffixLength] = 0;
  // The count leaves out the zero written just above.
  return int(1 + suffixLength);
}

int UnpackName(char* out, const uint8_t* packed, uint32_t packedLength, const char* previous) {
  out[0] = 0;
  if (packedLength < 2 + PackedNameFiller) return ErrBadData;
  const uint8_t* suffix = packed + 1;
  const size_t suffixLength = packedLength - 2 - PackedNameFiller;
  if (memchr(suffix, 0, suffixLength) != nullptr) return ErrBadData;
  // The terminator and all filler bytes after the suffix must be zero.
  for (uint32_t i = packedLength - 1 - PackedNameFiller; i < packedLength; i++)
    if (packed[i] != 0) return ErrBadData;

  size_t prefix = packed[0] & ~SameExtensionFlag;
  size_t previousLength = strlen(previous);
  if (prefix > previousLength) return ErrBadData;
  size_t extension = 0;
  const char* extensionText = nullptr;
  if (packed[0] & SameExtensionFlag) {
    extensionText = strrchr(previous, '.');
    if (extensionText == nullptr) return ErrBadData;
    extension = previousLength - size_t(extensionText - previous);
  }
  // The rebuilt name, its terminator aside, never exceeds MaxStoredName bytes.
  if (prefix + suffixLength + extension > MaxStoredName) return ErrBadData;

  memcpy(out, previous, prefix);
  memcpy(out + prefix, suffix, suffixLength);
  if (extension != 0) memcpy(out + prefix + suffixLength, extensionText, extension);
  out[prefix + suffixLength + extension] = 0;
  return 0;
}
