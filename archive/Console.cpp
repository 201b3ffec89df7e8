#include "archive/Console.h"

#include <cstdarg>
#include <cstdio>

void SetUpConsole() { setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

std::string PrintableName(std::string_view name) {
  static const char Hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F && b != '\\') {
      out += c;
      continue;
    }
    out += '\\';
    switch (b) {
      case '\\': out += '\\'; break;
      case '\n': out += 'n'; break;
      case '\t': out += 't'; break;
      case '\r': out += 'r'; break;
      default:
        out += 'x';
        out += Hex[b >> 4];
        out += Hex[b & 15];
    }
  }
  return out;
}

void ReportError(const char* format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void FlushProgress() { fflush(stdout); }
