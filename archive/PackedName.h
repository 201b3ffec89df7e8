// Front coding of the stored names of one segment's file table.
//
// Each name is coded against the previous name of the same segment (the first
// against the empty name): one byte holds the number of leading characters
// taken from the previous name (bits 0-6, at most 127) and, in bit 7, whether
// the previous name's extension (its text from its last '.') is appended
// after the Suffix. The Suffix follows, then a 0 terminator; the file table
// stores seven more 0 bytes, so NameLength = PackName's result + 8.
//
// Sharing the extension requires its '.' to stand after the shared prefix in
// both names, so the Suffix always keeps a character before the extension.
#pragma once

#include <cstdint>

inline constexpr uint32_t MaxStoredName = 271;   // characters of a stored name
inline constexpr uint32_t NameBufferSize = MaxStoredName + 1;
inline constexpr uint32_t MaxPackedName = 280;   // bytes of a PackedName, filler included
inline constexpr uint32_t PackedNameFiller = 7;  // zero bytes after the terminator
inline constexpr uint32_t MaxPrefixLength = 127;
inline constexpr uint8_t SameExtensionFlag = 0x80;

// Writes prefix byte, Suffix and terminator into out (at least strlen(name) + 2
// bytes) and returns 1 + the Suffix length as stored.
int PackName(uint8_t* out, const char* name, const char* previous);

// Rebuilds a name into out (NameBufferSize bytes) from the packedLength bytes
// a record gives its PackedName, filler included. Table bytes come from the
// archive, so every field is checked: the Suffix must end at the terminator
// that packedLength places and the filler after it must be zero, so a record
// whose length or terminator was changed never yields another name; a prefix
// longer than the previous name, a shared extension the previous name lacks,
// or a result over MaxStoredName characters are refused too. ErrBadData with
// out left empty, or 0.
int UnpackName(char* out, const uint8_t* packed, uint32_t packedLength, const char* previous);
