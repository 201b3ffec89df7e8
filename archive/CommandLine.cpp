#include "archive/CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

uint32_t WindowLimitFromMb(int64_t n) {
  uint32_t w = uint32_t(uint64_t(n)) << 20;
  if (w <= 0xFFFF) return 0x10000;
  if (w >= 0x20000001) return 0x20000000;
  return w;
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
    switch (s[1]) {
      case 'r': case 'R': line.Recurse = 1; break;
      case 'v': case 'V': line.Verbose = 1; break;
      case 'h': case 'H':
        if (s[2] >= '0' && s[2] <= '6') line.BucketDigit = s[2] - '0';
        break;
      case 'm': case 'M':
        if (s[2] >= '0' && s[2] <= '9') line.MethodLevel = uint8_t(s[2] - '0');
        else if (s[2] == 'x') line.MethodLevel = 10;
        break;
      case 'b': case 'B':
        // atoi's reading; strtoll keeps overlong digit runs defined.
        line.WindowLimit = WindowLimitFromMb(strtoll(s + 2, nullptr, 10));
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
  return ParseResult::Run;
}

namespace {

void PutPadded(const char* text, size_t width) {
  std::string line(text);
  if (line.size() < width) line.append(width - line.size(), ' ');
  puts(line.c_str());
}

}  // namespace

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
      {"Usage: Vexlor <command> -<switch ..> <archive> <files...> <in path> <out path>", 80},
      {"<Commands>", 79},
      {" a                 Add files to archive", 79},
      {" x                 Extract files in destination path", 79},
      {" l                 List archive", 79},
      {" t                 Test archive", 79},
      {"", 79},
      {"<Switches>", 79},
      {" -r               Recurse subdirectories", 79},
      {" -h[x]            [ default  2  ] VLZ Search Buffer (min 0 [64MB] - max 6[4GB])", 79},
      {" -b[x]            [ default  64 ] VLZ Buffer in MB (min 64 - max 512)", 79},
      {" -m[x]            [ default -m4 ] Compression Method (-m0 fast ... -mx slow)", 79},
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
      {" Min 128 MB - Max 1.6 GB for compression", 79},
      {" Min 64     - Max 512 MB for decompression", 79},
      {"", 79},
  };
  for (const auto& line : usage) PutPadded(line.text, line.width);
  exit(1);
}
