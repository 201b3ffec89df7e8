// vexlor: the program's entry. Parses the command line, hands the switches
// to the command's objects and runs one command with one Archive object.
//
// Exit status: 0 on success; 1 after the usage text, an invalid command or
// an unknown switch; 2 when the command reported an error (" no files
// processed ! ", " Error ", a refused or damaged archive, a file that could
// not be stored or extracted), so scripts see the failure.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/CommandLine.h"
#include "archive/Console.h"
#include "archive/FileList.h"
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

// Opens the archive named on the command line, telling the user when the
// file is there but is no archive, or is being written by another add.
int OpenArchive(Archive& archive, const char* path, bool readOnly) {
  int r = archive.Open(path, readOnly);
  if (r == ErrNotArchive)
    ReportError("%s is not a Vexlor archive; it is left untouched\n", PrintableName(path).c_str());
  if (r == ErrLocked) ReportError("%s is being written by another process; try again when it is done\n",
                                  PrintableName(path).c_str());
  return r;
}

// Tells the user about every file argument that adds nothing; the number of
// them that are errors.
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
  for (const SkippedInput& skipped : scan.Skipped)
    ReportError("%s %s\n", PrintableName(skipped.Path).c_str(), skipped.Reason.c_str());
  // A notice only: passing over the archive is what the user wants.
  for (const std::string& path : scan.Excluded)
    ReportError("%s is the archive %s itself, not stored in it\n", PrintableName(path).c_str(),
                PrintableName(archivePath).c_str());
  return uint32_t(scan.Unmatched.size() + scan.Directories.size() + scan.Skipped.size());
}

int RunAdd(Archive& archive, const CommandLine& line) {
  int64_t t0 = Clock();
  archive.Init();
  std::vector<std::string> args = ArgsToList(line.ArgCount, line.Args);
  FileScan scan;
  scan.Recurse = line.Recurse != 0;
  struct stat info;
  bool existed = lstat(line.ArchivePath, &info) == 0;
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
    ReportError("Nothing to add: %s is left as it was\n", PrintableName(line.ArchivePath).c_str());
    archive.Close();
    return ExitFailure;
  }
  std::sort(list.begin(), list.end());
  archive.SetMethod(line.WindowLimit, line.MethodLevel);
  if (line.BucketDigit >= 0) archive.Settings.BucketTableSize = BucketTableSizeForDigit(line.BucketDigit);

  // A new archive is created only where no file of that name exists: any
  // other file is never truncated. One that appears meanwhile (another add
  // creating it) is opened as an existing archive, under its lock.
  bool created = false;
  int opened = OpenArchive(archive, line.ArchivePath, false);
  if (opened == ErrOpen && !existed) {
    opened = archive.Create(line.ArchivePath, NewArchiveChunkSize);
    created = opened == 0;
    if (opened == ErrExists) opened = OpenArchive(archive, line.ArchivePath, false);
  }
  int r = opened == ErrLocked ? ErrLocked : archive.Add(list);
  // Removed while still locked: no other add can have opened it to write.
  if (created && r <= 0) unlink(line.ArchivePath);
  CloseFd(archive.Fd);
  int64_t t1 = Clock();
  if (r == ErrNoMemory) ReportError("No memory \n");
  if (r < 0)
    ReportError(" no files processed ! \n");
  else
    printf("Compressed %d files, Time: %.1fs\n", r, Seconds(t0, t1));
  int status = r < 0 || archive.FileErrors != 0 || argumentErrors != 0 ? ExitFailure : 0;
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
  int r = archive.Extract(1, outputDirectory, test ? 1 : 0);
  CloseFd(archive.Fd);
  int64_t t1 = Clock();
  // The totals count only files written whole and verified (tested, for t);
  // every other file was named on standard error and is counted apart.
  uint32_t done = archive.FilesDone;
  if (r >= 0 || done > 0) {
    if (test)
      printf(" Time: %.1fs. Tested %u file(s).\n", Seconds(t0, t1), done);
    else
      printf(" Time: %.1fs Extracted %u file(s).\n", Seconds(t0, t1), done);
  }
  uint32_t failed = archive.FileErrors;
  // A failure that ended the walk early leaves files not reached: they are
  // not done either.
  if (r < 0 && archive.Header.FileCount > done) failed = std::max(failed, archive.Header.FileCount - done);
  if (failed > 0) ReportError(" %u file(s) %s.\n", failed, test ? "failed the test" : "not extracted");
  if (r == ErrNoMemory) ReportError("No memory \n");
  if (r < 0) ReportError(" Error \n");
  int status = r < 0 || archive.FileErrors != 0 ? ExitFailure : 0;
  archive.Close();
  return status;
}

int RunList(Archive& archive, const CommandLine& line) {
  unsigned listed = 0;
  archive.Init();
  int opened = OpenArchive(archive, line.ArchivePath, true);
  int r = archive.List(
      line.ArgCount, line.Args,
      [](void* count, const char* name) {
        puts(PrintableName(name).c_str());
        ++*static_cast<unsigned*>(count);
      },
      &listed);
  CloseFd(archive.Fd);
  if (opened == 0 && r < 0) ReportError(" Error: the archive is damaged \n");
  printf("%u files in archive.\n", listed);
  archive.Close();
  return r < 0 ? ExitFailure : 0;
}

}  // namespace

int main(int argc, char** argv) {
  SetUpConsole();
  PrintBanner();
  CommandLine line;
  char offending = 0;
  switch (ParseCommandLine(argc, argv, line, offending)) {
    case ParseResult::Usage:
      PrintUsage();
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
