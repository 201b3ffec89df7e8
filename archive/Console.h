// What the program says and where it goes.
//
// Standard output carries the banner, listings, progress, per-file and
// totals lines; standard error carries every error and every notice about a
// file that was skipped, changed or not written, so `vexlor l arc | grep`
// sees names only and scripts can log failures apart. Standard output is
// line-buffered (and flushed after each '\r' progress line) so a pipe or log
// follows the work as it happens.
//
// Stored names come from the archive or the file system and may hold any
// byte but '/' and NUL: PrintableName escapes control bytes so a name can
// neither drive the terminal nor forge a line of a listing, and the escape
// character itself, so that every printed name stands for one name only.
#pragma once

#include <string>
#include <string_view>

// Line-buffers standard output; called once by main before any output.
// Both standard streams are then written through the stop check of
// WaitToWrite (archive/Interrupt.h), and standard output remembers the first
// error a write met.
void SetUpConsole();

// Flushes standard output; the errno of the first write or flush that failed
// on it (ENOSPC, EIO, EPIPE with SIGPIPE ignored), or 0. Main names it and
// fails the command: output that never reached its reader is no success.
int StandardOutputError();

// The name with bytes below 0x20 and 0x7F shown as \n, \t, \r or \xHH and
// a backslash as \\; every other byte (UTF-8 included) as it is.
std::string PrintableName(std::string_view name);

// One message on standard error; standard output is flushed first so the two
// streams keep their order on a terminal.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes a '\r' progress line, which line buffering would hold back.
void FlushProgress();
