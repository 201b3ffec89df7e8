// The two wildcard matchers: '*' any run of characters, '?' one character.
//
// WildCompare picks the files of an add command's arguments; it compares
// bytes exactly ('/' and '\' differ) and, at the end of the text, a '*'
// matches only as the pattern's last character: '**' matches every text but
// the empty one, 'a**' matches 'ab' but not 'a'.
//
// WildMatch picks stored names for the list command; it also compares bytes
// exactly, and '*' also matches the empty run at the end, so '*' and '**'
// both match the empty name.
#pragma once

// 0 when the pattern matches the whole text, non-zero otherwise.
int WildCompare(const char* pattern, const char* text);

// 1 when the name matches the whole pattern, else 0.
int WildMatch(const char* pattern, const char* name);
