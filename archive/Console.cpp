#include "archive/Console.h"

#include <cstdarg>
#include <cstdio>

void SetUpConsole() { setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

std::string PrintableName(std::string_view name) {
  static const char Hex[] = "0123456789abcdef";
  auto plain = [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b != 0x7F && b != '\\';
  };
  // Nearly every name is printed as it is: copied whole, not byte by byte
  // (every file's name passes here, on every add and extraction).
  size_t first = 0;
  while (first < name.size() && plain(name[first])) first++;
  std::string out(name.substr(0, first));
  if (first == name.size()) return out;
  out.reserve(name.size() + 8);
  for (char c : name.substr(first)) {
    auto b = static_cast<unsigned char>(c);
    if (plain(c)) {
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
