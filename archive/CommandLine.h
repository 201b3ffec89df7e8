// The command line: command letter, switches, archive path, further
// arguments; the banner and the usage text.
//
//   vexlor a [switches] <archive> <files...>
//   vexlor x [switches] <archive> [output directory]
//   vexlor l [switches] <archive> [patterns...]
//   vexlor t [switches] <archive>
//   switches: -r -v -h<0..6> -b<MiB> -m<0..9|x>
//
// Only the first character of the command argument counts, in either case;
// '-h...' as the command prints the usage text. Switches stand between the
// command and the archive path, letters in either case, values attached
// ('-b64'); the first argument not beginning with '-' is the archive path
// and everything after it belongs to the command. A command without an
// archive path prints the usage text.
//
// A value a switch cannot take (anything after -r or -v, which take none),
// or a second output directory for x, is refused rather than read as
// something else: a script that gets the syntax wrong must not get a
// different archive or a different target.
#pragma once

#include <cstdint>

inline constexpr uint32_t DefaultWindowLimit = 0x4000000;

struct CommandLine {
  char Command = 0;                        // 'a', 'x', 'l' or 't'
  uint8_t Recurse = 0;                     // -r
  uint8_t Verbose = 0;                     // -v
  int BucketDigit = -1;                    // -h digit, -1 when not given
  uint32_t WindowLimit = DefaultWindowLimit;  // -b
  uint8_t MethodLevel = 4;                 // -m
  char* ArchivePath = nullptr;             // set whenever the result is Run
  int ArgCount = 0;                        // arguments after the archive path
  char** Args = nullptr;
};

enum class ParseResult { Run, Usage, InvalidCommand, UnknownSwitch, BadSwitchValue, ExtraArguments };

// Reads argv into line. For InvalidCommand and UnknownSwitch, offending is
// the character to report (the NUL of a lone '-' included); for
// BadSwitchValue the switch letter in lower case. ExtraArguments: x was
// given more than its output directory.
ParseResult ParseCommandLine(int argc, char** argv, CommandLine& line, char& offending);

// What a switch ('h', 'b', 'm', or 'r' and 'v', which take nothing) takes,
// for the message that refuses another value.
const char* SwitchValueRule(char letter);

// Entries of the match finder's bucket table for -h digit d.
inline uint32_t BucketTableSizeForDigit(int d) { return 0x1000000u << d; }

void PrintBanner();
// The usage text; main then fails the command with status 1.
void PrintUsage();
