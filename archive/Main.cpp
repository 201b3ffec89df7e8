// vexlor: the program's entry. Parses the command line, hands the switches
// to the command's objects and runs one command with one Archive object.
//
// Exit status: 0 on success; 1 after the usage text, an invalid command, an
// unknown switch, a switch value out of range or an argument too many; 2
// when the command reported an error (" no files processed ! ", " Error ", a
// refused or damaged archive, a file that could not be stored or extracted),
// so scripts see the failure, and for any command whose standard output
// could not be written. A command that a signal stopped undoes its
// work, says so, and then ends by that signal (128 + n to a shell).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/CommandLine.h"
#include "archive/Console.h"
#include "archive/FileList.h"
#include "archive/Interrupt.h"
#include "archive/Paths.h"
#include "engine/Errors.h"

namespace {

constexpr int ExitFailure = 2;

// Millisecond tick of elapsed wall time.
int64_t Clock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double Seconds(int64_t t0, int64_t t1) { return double(t1 - t0) * 0.001; }

// Opens the archive named on the command line, telling the user why when it
// cannot.
int OpenArchive(Archive& archive, const char* path, bool readOnly) {
  int why = 0;
  int r = archive.Open(path, readOnly, &why);
  const std::string shown = PrintableName(path);
  if (r == ErrOpen) ReportError("Cannot open %s: %s\n", shown.c_str(), strerror(why));
  if (r == ErrNotRegular) ReportError("%s is not a regular file; it is left untouched\n", shown.c_str());
  if (r == ErrNotArchive) ReportError("%s is not a Vexlor archive; it is left untouched\n", shown.c_str());
  if (r == ErrBadData)
    ReportError("%s is damaged: it ends inside its archive header; it is left untouched\n", shown.c_str());
  if (r == ErrLocked)
    ReportError("%s is being written by another process; try again when it is done\n", shown.c_str());
  return r;
}

// Tells the user about every file argument and entry that adds nothing; the
// number of them that are errors.
uint32_t ReportScan(const FileScan& scan, const char* archivePath) {
  for (const std::string& arg : scan.Unmatched) {
    if (arg.empty())
      ReportError("\"\" (an empty argument): no such file\n");
    else
      ReportError("%s: %s\n", PrintableName(arg).c_str(),
                  HasWildcard(SplitFileArg(arg).Pattern) ? "no file matches it" : "no such file");
  }
  for (const std::string& path : scan.Directories)
    ReportError("%s is a directory, not stored; -r stores what it holds\n", PrintableName(path).c_str());
  uint32_t errors = uint32_t(scan.Unmatched.size() + scan.Directories.size());
  for (const SkippedInput& skipped : scan.Skipped) {
    ReportError("%s %s\n", PrintableName(skipped.Path).c_str(), skipped.Reason.c_str());
    if (!skipped.Notice) errors++;
  }
  // A notice only: passing over the archive is what the user wants.
  for (const std::string& path : scan.Excluded)
    ReportError("%s is the archive %s itself, not stored in it\n", PrintableName(path).c_str(),
                PrintableName(archivePath).c_str());
  return errors;
}

// 0 when a new archive could be given its name as far as the name alone
// tells, else the errno that giving it would meet: the name is checked
// before any input is read, so that an add does not compress everything
// and only then find it has nowhere to go.
int CannotCreate(const std::string& path) {
  if (path.empty()) return ENOENT;
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EISDIR;
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
  if (longest > 0 && name.size() > size_t(longest)) return ENAMETOOLONG;
  return 0;
}

int RunAdd(Archive& archive, const CommandLine& line) {
  int64_t t0 = Clock();
  archive.Init();
  std::vector<std::string> args = ArgsToList(line.ArgCount, line.Args);
  FileScan scan;
  scan.Recurse = line.Recurse != 0;
  struct stat info;
  bool existed = lstat(line.ArchivePath, &info) == 0;
  const std::string shown = *line.ArchivePath == 0 ? "\"\" (an empty archive path)" : PrintableName(line.ArchivePath);
  // What becomes of the archive when nothing is stored.
  const char* unchanged = existed ? "is left as it was" : "is not created";
  if (!existed) {
    if (int error = CannotCreate(line.ArchivePath); error != 0) {
      ReportError("Cannot create %s: %s; nothing was read\n", shown.c_str(), strerror(error));
      archive.Close();
      return ExitFailure;
    }
  }
  // A new archive does not exist yet, so the scan cannot meet it.
  struct stat target;
  if (stat(line.ArchivePath, &target) == 0) {
    scan.HasExcluded = true;
    scan.ExcludedDevice = target.st_dev;
    scan.ExcludedInode = target.st_ino;
  }
  scan = ExpandFileArgs(args.begin(), args.end(), scan);
  uint32_t argumentErrors = ReportScan(scan, line.ArchivePath);
  std::vector<FileEntry>& list = scan.Found;
  if (list.empty()) {
    ReportError("Nothing to add: %s %s\n", shown.c_str(), unchanged);
    archive.Close();
    return ExitFailure;
  }
  std::sort(list.begin(), list.end());
  archive.SetMethod(line.WindowLimit, line.MethodLevel);
  if (line.BucketDigit >= 0) archive.Settings.BucketTableSize = BucketTableSizeForDigit(line.BucketDigit);

  // From here on a signal must not cut the work short: it is recorded, and
  // the add undoes what it began. Before, nothing is made, and a signal
  // ends the scan at once as it ends any tool.
  CatchInterrupts();
  // An existing archive is added to under its lock; a new one appears only
  // whole, and never over a file that another process put there meanwhile.
  DriverResult result;
  result.Status = ErrInterrupted;
  if (PendingInterrupt() == 0) {
    if (existed) {
      result.Status = OpenArchive(archive, line.ArchivePath, false);
      if (result.Status == 0) result = archive.Add(list);
      archive.CloseAfterAdd(result);
    } else {
      result = archive.AddToNew(line.ArchivePath, list);
    }
  }
  CloseFd(archive.Fd);
  const int r = result.Status;
  int64_t t1 = Clock();
  if (r == ErrNoMemory) ReportError("No memory \n");
  if (r == ErrArchiveRead) ReportError("Cannot read %s: %s\n", shown.c_str(), strerror(result.ReadError));
  // What the failed add left different from before: an earlier interrupted
  // add's leftover, dropped before it wrote, and what of its own its undo
  // could not remove. The archive keeps every file it held either way.
  const bool dropped = r < 0 && result.LeftoverDropped > 0;
  // A new archive's temporary goes whatever it holds.
  const bool behind = existed && r < 0 && result.LeftBehind > 0;
  const char* outcome = dropped || behind ? "keeps every file it held" : unchanged;
  if (r == ErrInterrupted)
    ReportError("Interrupted by %s: %s %s\n", InterruptName(PendingInterrupt()), shown.c_str(), outcome);
  if (dropped)
    ReportError("The %" PRIu64 " byte(s) an earlier interrupted add had left behind the last segment of %s are dropped\n",
                result.LeftoverDropped, shown.c_str());
  if (behind) {
    const std::string bytes =
        result.LeftBehind == UINT64_MAX ? std::string() : " (" + std::to_string(result.LeftBehind) + " bytes)";
    const char* what = result.LeftWholeSegment ? "The whole new segment" : "The part of the new segment written";
    if (result.HeaderInDoubt)
      ReportError("%s%s stays behind the last counted segment of %s, flushed; whether the archive header counts it "
                  "is not known, since writing the header failed: if it does not, the next add drops it\n",
                  what, bytes.c_str(), shown.c_str());
    else
      ReportError("%s%s stays behind the last counted segment of %s, not counted; the next add drops it\n", what,
                  bytes.c_str(), shown.c_str());
  }
  if (r < 0)
    ReportError(" no files processed ! \n");
  else if (r > 0)
    printf("Compressed %d files, Time: %.1fs\n", r, Seconds(t0, t1));
  // Every input was refused once opened, or the add was undone: say what
  // became of the archive, unless a message above has (or another process
  // made the archive meanwhile, or what stands there is no archive).
  if (r == 0)
    ReportError("Nothing was stored: %s %s\n", shown.c_str(), unchanged);
  else if (r < 0 && r != ErrInterrupted && r != ErrExists && r != ErrNotRegular && r != ErrNotArchive)
    ReportError("%s %s\n", shown.c_str(), outcome);
  int status = r < 0 || result.FilesFailed != 0 || argumentErrors != 0 ? ExitFailure : 0;
  archive.Close();
  return status;
}

int RunExtract(Archive& archive, const CommandLine& line, bool test) {
  int64_t t0 = Clock();
  archive.Init();
  archive.SetMethod(line.WindowLimit, line.MethodLevel);
  if (!test) printf("Archive is %s \n", PrintableName(line.ArchivePath).c_str());
  OpenArchive(archive, line.ArchivePath, true);
  // The last argument names the output directory, absolute or relative to
  // the current one; without it the current directory is the target.
  const char* outputDirectory = !test && line.ArgCount > 0 ? line.Args[line.ArgCount - 1] : nullptr;
  // x removes the file it is writing when a signal comes; t has nothing to
  // undo and ends at once.
  if (!test) CatchInterrupts();
  const DriverResult result = archive.Extract(1, outputDirectory, test ? 1 : 0);
  const int r = result.Status;
  CloseFd(archive.Fd);
  int64_t t1 = Clock();
  // The totals count only files written whole and verified (tested, for t);
  // every other file was named on standard error and is counted apart.
  uint32_t done = result.FilesDone;
  if (r >= 0 || done > 0) {
    if (test)
      printf(" Time: %.1fs. Tested %u file(s).\n", Seconds(t0, t1), done);
    else
      printf(" Time: %.1fs Extracted %u file(s).\n", Seconds(t0, t1), done);
  }
  uint32_t failed = result.FilesFailed;
  // A failure that ended the walk early leaves files not reached: they are
  // not done either. Damage ends no walk, and every file it cost was named
  // and counted, while the header's count may be the damaged field.
  if (r < 0 && r != ErrBadData && archive.Header.FileCount > done)
    failed = std::max(failed, archive.Header.FileCount - done);
  if (failed > 0) ReportError(" %u file(s) %s.\n", failed, test ? "failed the test" : "not extracted");
  if (r == ErrNoMemory) ReportError("No memory \n");
  if (r < 0) ReportError(" Error \n");
  int status = r < 0 || result.FilesFailed != 0 ? ExitFailure : 0;
  archive.Close();
  return status;
}

int RunList(Archive& archive, const CommandLine& line) {
  unsigned listed = 0;
  archive.Init();
  if (OpenArchive(archive, line.ArchivePath, true) != 0) {
    archive.Close();
    return ExitFailure;
  }
  int r = archive.List(
      line.ArgCount, line.Args,
      [](void* count, const char* name) {
        puts(PrintableName(name).c_str());
        ++*static_cast<unsigned*>(count);
      },
      &listed);
  CloseFd(archive.Fd);
  // A read that failed was named as such.
  if (r < 0) ReportError(r == ErrArchiveRead ? " Error \n" : " Error: the archive is damaged \n");
  printf("%u files in archive.\n", listed);
  archive.Close();
  return r < 0 ? ExitFailure : 0;
}

// Descriptors 0, 1 and 2 are open before anything else is: a program started
// with one of them closed would otherwise get it back from its first open,
// and the archive or an output would take the place of standard output.
// False when /dev/null cannot stand in.
bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: fd itself, since those below it are open.
    int null = open("/dev/null", O_RDWR);
    if (null < 0) return false;
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return true;
}

int Run(int argc, char** argv) {
  PrintBanner();
  CommandLine line;
  char offending = 0;
  switch (ParseCommandLine(argc, argv, line, offending)) {
    case ParseResult::Usage:
      // Returned, not exited: the usage text too must reach standard output.
      PrintUsage();
      return 1;
    case ParseResult::InvalidCommand:
      if (offending == 0)
        ReportError("Invalid command:\"\"\n");
      else
        ReportError("Invalid command:\"%c\"\n", offending);
      return 1;
    case ParseResult::UnknownSwitch:
      // A lone '-' has no letter to name.
      if (offending == 0)
        ReportError(" Unknown switch: '-' without a letter\n");
      else
        ReportError(" Unknown switch: '%c'\n", offending);
      return 1;
    case ParseResult::BadSwitchValue:
      ReportError(" Invalid switch value: %s\n", SwitchValueRule(offending));
      return 1;
    case ParseResult::ExtraArguments:
      ReportError(" x takes one argument after the archive at most: the output directory\n");
      return 1;
    case ParseResult::Run:
      break;
  }
  // The engine holds every model by value: too large for the stack.
  static Archive archive;
  archive.Verbose = line.Verbose != 0;
  switch (line.Command) {
    case 'a':
      return RunAdd(archive, line);
    case 'l':
      return RunList(archive, line);
    case 'x':
      return RunExtract(archive, line, false);
    default:
      return RunExtract(archive, line, true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenStandardDescriptors()) return ExitFailure;
  SetUpConsole();
  int status;
  // Memory a container could not get ends the command as any failure does:
  // the drivers' owners have already removed or rolled back their work. The
  // banner is inside too: its line is the first allocation.
  try {
    status = Run(argc, argv);
  } catch (const std::bad_alloc&) {
    ReportError("No memory \n");
    status = ExitFailure;
  }
  // Output that never reached its reader (a full disk, a reader gone with
  // SIGPIPE ignored) fails any command, as it does for the core tools. What
  // `a` stored stays: the archive is whole, only its report was lost.
  // A reader gone while the handlers were installed is the SIGPIPE that
  // stopped the command, named as such already.
  const int error = StandardOutputError();
  if (error != 0 && !(error == EPIPE && PendingInterrupt() == SIGPIPE)) {
    ReportError("Cannot write standard output: %s\n", strerror(error));
    status = ExitFailure;
  }
  EndBySignal();
  return status;
}
