#include "archive/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// -b<MiB>: 0 asks for the smallest window, 64 KiB; 1 to 512 for that many MiB;
// more for the largest, 512 MiB. False unless the value is all decimal
// digits; a run of any length saturates instead of overflowing.
bool ReadWindowLimit(const char* value, uint32_t& limit) {
  if (*value == 0) return false;
  uint32_t mb = 0;
  for (; *value != 0; value++) {
    if (*value < '0' || *value > '9') return false;
    mb = std::min<uint32_t>(mb * 10 + uint32_t(*value - '0'), 512);
  }
  limit = mb == 0 ? 0x10000 : mb << 20;
  return true;
}

// One character and the end of the argument.
bool SingleCharacter(const char* value) { return value[0] != 0 && value[1] == 0; }

void PutPadded(const char* text, size_t width) {
  std::string line(text);
  if (line.size() < width) line.append(width - line.size(), ' ');
  puts(line.c_str());
}

}  // namespace

const char* SwitchValueRule(char letter) {
  switch (letter) {
    case 'r':
      return "-r takes nothing after its letter; give each switch apart (-r -m9)";
    case 'v':
      return "-v takes nothing after its letter; give each switch apart (-v -m9)";
    case 'h':
      return "-h takes one digit, 0 to 6";
    case 'b':
      return "-b takes a whole number of MiB (0 gives 64 KiB, 512 and more give 512 MiB)";
    default:
      return "-m takes one digit, 0 to 9, or x";
  }
}

ParseResult ParseCommandLine(int argc, char** argv, CommandLine& line, char& offending) {
  if (argc < 2) return ParseResult::Usage;
  char c = argv[1][0];
  switch (c) {
    case 'a': case 'A': line.Command = 'a'; break;
    case 'x': case 'X': line.Command = 'x'; break;
    case 'l': case 'L': line.Command = 'l'; break;
    case 't': case 'T': line.Command = 't'; break;
    default:
      if (c == '-' && argv[1][1] == 'h') return ParseResult::Usage;
      offending = c;
      return ParseResult::InvalidCommand;
  }

  int i = 2;
  for (; i < argc && argv[i][0] == '-'; i++) {
    const char* s = argv[i];
    const char* value = s + 2;
    switch (s[1]) {
      // '-rm9' reads as two switches to a user and as one to a parser that
      // stops at the letter: refused, so that the -m9 is never dropped.
      case 'r': case 'R': case 'v': case 'V': {
        const bool recurse = s[1] == 'r' || s[1] == 'R';
        if (*value != 0) {
          offending = recurse ? 'r' : 'v';
          return ParseResult::BadSwitchValue;
        }
        (recurse ? line.Recurse : line.Verbose) = 1;
        break;
      }
      case 'h': case 'H':
        if (!SingleCharacter(value) || *value < '0' || *value > '6') {
          offending = 'h';
          return ParseResult::BadSwitchValue;
        }
        line.BucketDigit = *value - '0';
        break;
      case 'm': case 'M':
        if (SingleCharacter(value) && *value >= '0' && *value <= '9') {
          line.MethodLevel = uint8_t(*value - '0');
        } else if (SingleCharacter(value) && (*value == 'x' || *value == 'X')) {
          line.MethodLevel = 10;
        } else {
          offending = 'm';
          return ParseResult::BadSwitchValue;
        }
        break;
      case 'b': case 'B':
        if (!ReadWindowLimit(value, line.WindowLimit)) {
          offending = 'b';
          return ParseResult::BadSwitchValue;
        }
        break;
      default:
        offending = s[1];
        return ParseResult::UnknownSwitch;
    }
  }
  // Every command works on an archive: without one there is nothing to run.
  if (i >= argc) return ParseResult::Usage;
  line.ArchivePath = argv[i];
  line.ArgCount = argc - i - 1;
  line.Args = argv + i + 1;
  // x has one place to extract to: a second would be dropped unseen.
  if (line.Command == 'x' && line.ArgCount > 1) return ParseResult::ExtraArguments;
  return ParseResult::Run;
}

void PrintBanner() {
  PutPadded("Vexlor 1.0  solid archiver with VLZ coding", 44);
  PutPadded("Typed blocks: code, text, DNA, media", 44);
  PutPadded("", 44);
}

void PrintUsage() {
  // On the stack: a static table of pointers would sit in writable
  // (relocated) data for its one use.
  const struct {
    const char* text;
    size_t width;
  } usage[] = {
      {"Usage: Vexlor <command> [-<switch> ...] <archive> [arguments]", 80},
      {"<Commands>", 79},
      {" a <archive> <files...>     Add files to archive", 79},
      {" x <archive> [out path]     Extract files below out path (default: current dir)", 79},
      {" l <archive> [patterns...]  List archive (the names matching the patterns)", 79},
      {" t <archive>                Test archive", 79},
      {"", 79},
      {"<Switches>", 79},
      {" -r               Recurse subdirectories", 79},
      {" -h<0..6>         [ default  2  ] VLZ Search Buffer (-h0 64 MiB ... -h6 4 GiB)", 79},
      {" -b<MiB>          [ default  64 ] VLZ Buffer in MiB (-b0 64 KiB, -b1 ... -b512)", 79},
      {" -m<0..9|x>       [ default -m4 ] Compression Method (-m0 fast ... -mx slow)", 79},
      {" -v               Activate verbose mode", 79},
      {"", 79},
      {"< Examples of compression >", 79},
      {"Vexlor a /path/archive /path/infile", 77},
      {"Vexlor a -m0 archive infile", 77},
      {"Vexlor a -r -mx archive path", 77},
      {"Vexlor a -r archive path", 79},
      {"Vexlor a -r archive path/*.bmp", 78},
      {"Vexlor a -r -m2  archive *", 79},
      {"< Example of decompression >", 79},
      {"Vexlor x archive /out/path", 77},
      {"Vexlor x archive outpath", 79},
      {"Vexlor x archive", 79},
      {"", 79},
      {"<System Requirements>", 79},
      {" Up to 121 MiB (-h0 -b0) ... 4.5 GiB (-h6 -b512) for compression", 79},
      {" Up to 20 MiB (-b0) ... 532 MiB (-b512) for decompression", 79},
      {"", 79},
  };
  for (const auto& line : usage) PutPadded(line.text, line.width);
}
