// The command line and the whole program, end to end through the built
// vexlor binary in temporary directories: switch rules, messages, exit
// status, round trips of real trees at several levels, and the failures a
// user meets (damaged, foreign and malicious archives, a disk that fills up).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/CommandLine.h"
#include "engine/CompressSettings.h"
#include "support/RunVexlor.h"
#include "support/TempFiles.h"

namespace {

// ---------------------------------------------------------------- parsing

struct Parsed {
  ParseResult result;
  CommandLine line;
  char offending;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vexlor");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  Parsed p{ParseResult::Run, {}, 'z'};
  p.result = ParseCommandLine(int(argv.size()), argv.data(), p.line, p.offending);
  if (p.line.ArchivePath != nullptr) p.line.ArchivePath = nullptr;  // points into args
  return p;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += a + " ";
  return text;
}

// A value switch takes exactly what the usage text offers; any other value is
// refused (the switch letter reported), never read as a neighbouring value.
TEST(CommandLineParse, SwitchValuesAndFlags) {
  constexpr uint32_t MiB = 0x100000, Largest = 512 * MiB;
  struct Case {
    std::vector<std::string> switches;
    char refused = 0;  // the switch letter reported; 0 when the line runs
    int level = 4, bucketDigit = -1;
    uint32_t window = DefaultWindowLimit;
    int recurse = 0, verbose = 0;
  } cases[] = {
      {.switches = {}},
      {.switches = {"-m0"}, .level = 0},
      {.switches = {"-M0", "-m9"}, .level = 9},
      {.switches = {"-mx"}, .level = 10},
      {.switches = {"-mX"}, .level = 10},
      {{"-m19"}, 'm'},
      {{"-mz"}, 'm'},
      {{"-m"}, 'm'},
      {{"-mxx"}, 'm'},
      {{"-M-1"}, 'm'},
      {.switches = {"-h0"}, .bucketDigit = 0},
      {.switches = {"-H6"}, .bucketDigit = 6},
      {{"-h7"}, 'h'},
      {{"-h9"}, 'h'},
      {{"-h"}, 'h'},
      {{"-h22"}, 'h'},
      {{"-m4", "-hx"}, 'h'},
      {.switches = {"-b0"}, .window = 0x10000},
      {.switches = {"-b1"}, .window = MiB},
      {.switches = {"-B64"}, .window = 64 * MiB},
      {.switches = {"-b0064"}, .window = 64 * MiB},
      {.switches = {"-b511"}, .window = 511 * MiB},
      {.switches = {"-b512"}, .window = Largest},
      {.switches = {"-b513"}, .window = Largest},
      {.switches = {"-b4096"}, .window = Largest},
      {.switches = {"-b4097"}, .window = Largest},
      {.switches = {"-b99999999999999999999"}, .window = Largest},
      {{"-b"}, 'b'},
      {{"-bfoo"}, 'b'},
      {{"-b-1"}, 'b'},
      {{"-b+5"}, 'b'},
      {{"-b64k"}, 'b'},
      {{"-b1.5"}, 'b'},
      {{"-b 64"}, 'b'},
      {.switches = {"-R", "-V"}, .recurse = 1, .verbose = 1},
      // A switch without a value takes nothing after its letter: what
      // follows would be dropped unseen.
      {{"-rm9"}, 'r'},
      {{"-rv"}, 'r'},
      {{"-R-m9"}, 'r'},
      {{"-vfoo"}, 'v'},
      {{"-verbose"}, 'v'},
      {{"-Vr"}, 'v'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.switches));
    std::vector<std::string> args{"a"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("arc");
    Parsed p = Parse(args);
    if (c.refused != 0) {
      EXPECT_EQ(p.result, ParseResult::BadSwitchValue);
      EXPECT_EQ(p.offending, c.refused);
      continue;
    }
    ASSERT_EQ(p.result, ParseResult::Run);
    EXPECT_EQ(p.line.MethodLevel, c.level);
    EXPECT_EQ(p.line.BucketDigit, c.bucketDigit);
    EXPECT_EQ(p.line.WindowLimit, c.window);
    EXPECT_EQ(p.line.Recurse, c.recurse);
    EXPECT_EQ(p.line.Verbose, c.verbose);
  }
  EXPECT_EQ(BucketTableSizeForDigit(0), 0x1000000u);
  EXPECT_EQ(BucketTableSizeForDigit(6), 0x40000000u);
}

TEST(CommandLineParse, ArchivePathAndFurtherArguments) {
  // After the archive every argument belongs to the command, switch-like or not.
  Parsed p = Parse({"a", "-r", "arc", "-m0", "f"});
  EXPECT_EQ(p.result, ParseResult::Run);
  EXPECT_EQ(p.line.MethodLevel, 4);
  EXPECT_EQ(p.line.ArgCount, 2);
  for (const char* command : {"a", "x", "l", "t"}) {
    EXPECT_EQ(Parse({command}).result, ParseResult::Usage) << command << " without an archive";
    EXPECT_EQ(Parse({command, "-m4", "-v"}).result, ParseResult::Usage) << command << " with switches only";
  }
  // x has one output directory: a second would be dropped unseen, so it is
  // refused. t tests the whole archive whatever follows it.
  struct Case {
    std::vector<std::string> args;
    ParseResult result;
    int argCount;
  } cases[] = {
      {{"x", "arc"}, ParseResult::Run, 0},
      {{"x", "arc", "out"}, ParseResult::Run, 1},
      {{"x", "arc", "A", "B"}, ParseResult::ExtraArguments, 2},
      {{"X", "-v", "arc", "A", "B", "C"}, ParseResult::ExtraArguments, 3},
      {{"t", "arc"}, ParseResult::Run, 0},
      {{"t", "arc", "f.txt"}, ParseResult::Run, 1},
      {{"l", "arc", "*.h", "*.cpp", "x"}, ParseResult::Run, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    Parsed r = Parse(c.args);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.line.ArgCount, c.argCount);
  }
  EXPECT_EQ(Parse({"q"}).result, ParseResult::InvalidCommand);
  EXPECT_EQ(Parse({"-help"}).result, ParseResult::Usage);
  Parsed lone = Parse({"a", "-"});
  EXPECT_EQ(lone.result, ParseResult::UnknownSwitch);
  EXPECT_EQ(lone.offending, 0);
}

// ---------------------------------------------------------------- the binary

struct Result {
  std::string out;  // standard output, with standard error unless Launch::separateErr
  int status;
  std::string err;  // standard error when Launch::separateErr
};

// How vexlor is started: optionally with a file size limit, under which a
// write past the limit fails as on a full disk, and optionally as an
// unprivileged user, so that file permissions hold even when the tests run
// as root.
struct Launch {
  long fileSizeLimit = -1;
  bool unprivileged = false;
  bool separateErr = false;
  // Standard output elsewhere: a file opened for writing (/dev/full), or a
  // pipe whose reader is gone, with SIGPIPE ignored as a parent may leave it.
  const char* stdoutPath = nullptr;
  bool stdoutToGoneReader = false;
};

constexpr uid_t NobodyId = 65534;

// Runs vexlor in dir with the given arguments.
Result RunIn(const std::string& dir, std::vector<std::string> args, Launch launch = {}) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  char errPath[] = "/tmp/vexlor-cli-err-XXXXXX";
  int errFd = launch.separateErr ? mkstemp(errPath) : -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(errFd >= 0 ? errFd : pipeFds[1], 2);
    close(pipeFds[0]);
    if (launch.stdoutPath != nullptr) {
      int out = open(launch.stdoutPath, O_WRONLY);
      if (out < 0 || dup2(out, 1) < 0) _exit(127);
    }
    if (launch.stdoutToGoneReader) {
      int gone[2];
      if (pipe(gone) != 0 || close(gone[0]) != 0 || dup2(gone[1], 1) < 0) _exit(127);
      signal(SIGPIPE, SIG_IGN);
    }
    if (launch.unprivileged && geteuid() == 0 && (setgid(NobodyId) != 0 || setuid(NobodyId) != 0)) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (launch.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{rlim_t(launch.fileSizeLimit), rlim_t(launch.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::string binary = VEXLOR_BINARY_DIR "/vexlor";
    std::vector<char*> argv{binary.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  Result r;
  char buf[65536];
  ssize_t k;
  while ((k = read(pipeFds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(k));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (errFd >= 0) {
    close(errFd);
    std::ifstream in(errPath, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    unlink(errPath);
  }
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The words of text, split at any of the separators.
std::vector<std::string> Words(const std::string& text, const char* separators = " ,()[]") {
  std::vector<std::string> words;
  for (size_t at = text.find_first_not_of(separators); at != std::string::npos;) {
    const size_t end = std::min(text.find_first_of(separators, at), text.size());
    words.push_back(text.substr(at, end - at));
    at = text.find_first_not_of(separators, end);
  }
  return words;
}

// Output after the three banner lines.
std::string AfterBanner(const std::string& out) {
  size_t at = 0;
  for (int i = 0; i < 3; i++) at = out.find('\n', at) + 1;
  return out.substr(at);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

int Shell(const std::string& command) { return system(command.c_str()); }

class Cli : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chmod(dir_.c_str(), 0777), 0); }  // the unprivileged runs work here too
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  Result Vexlor(std::vector<std::string> args, Launch launch = {}) { return RunIn(dir_, std::move(args), launch); }
  // Runs as a user without privileges; false when this machine cannot (the
  // binary is out of that user's reach).
  bool Unprivileged(std::vector<std::string> args, Result& result) {
    result = Vexlor(std::move(args), Launch{-1, true});
    return result.status != 126 && result.status != 127;
  }
  TempDir tmp_{"cli"};
  std::string dir_ = tmp_.Path();
};

// The usage text is the only help the program gives: it offers every command
// and switch the parser takes and nothing the parser refuses, names the
// defaults and sizes the program uses, and gives the README's memory figures.
TEST_F(Cli, UsageTextOffersWhatTheParserTakes) {
  Launch apart;
  apart.separateErr = true;
  const Result r = Vexlor({}, apart);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "") << "the usage goes to standard output";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, std::vector<std::string>{"-help", "x"}}) {
    const Result again = Vexlor(args, apart);
    EXPECT_EQ(again.status, 1) << args[0];
    EXPECT_EQ(again.out, r.out) << args[0];
    EXPECT_EQ(again.err, "") << args[0];
  }
  // Scripts skip the banner: three lines, the last one blank, before any output.
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Vexlor ", 0), 0u);
  EXPECT_EQ(lines[2].find_first_not_of(' '), std::string::npos);
  lines = Lines(AfterBanner(r.out));
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);

  // The sections: " a <archive> ...", " -h<0..6> ...", "Vexlor a -r ...".
  std::string commands, switches;
  std::map<char, std::string> values;  // what the usage says a switch takes
  std::vector<std::string> switchLines, examples, requirements;
  std::string section;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '<') {
      section = line;
    } else if (section == "<Commands>" && line.size() > 2) {
      commands += line[1];
    } else if (section == "<Switches>" && line.size() > 3 && line[1] == '-') {
      switches += line[2];
      if (line[3] == '<') values[line[2]] = line.substr(4, line.find('>') - 4);
      switchLines.push_back(line);
    } else if (section == "<System Requirements>") {
      requirements.push_back(line);
    } else if (line.rfind("Vexlor ", 0) == 0) {
      examples.push_back(line);
    }
  }
  auto parse = [](std::vector<std::string> args) {
    args.insert(args.begin(), "a");
    args.push_back("arc");
    return Parse(args);
  };
  const auto lower = [](int c) { return char(std::tolower(c)); };

  // Whatever the parser takes is offered, and the other way round.
  for (int c = '!'; c <= '~'; c++) {
    const std::string letter(1, char(c));
    EXPECT_EQ(Parse({letter, "arc"}).result == ParseResult::Run, commands.find(lower(c)) != std::string::npos)
        << "command " << letter;
    EXPECT_EQ(parse({"-" + letter}).result != ParseResult::UnknownSwitch, switches.find(lower(c)) != std::string::npos)
        << "switch -" << letter;
  }
  // A value the usage gives ("0..6", "0..9|x", a number of "MiB") is taken;
  // any other character after the letter is refused.
  for (char letter : switches) {
    std::vector<std::string> offered;
    const std::string& spec = values[letter];
    for (size_t at = 0; at <= spec.size();) {
      size_t bar = std::min(spec.find('|', at), spec.size());
      offered.push_back(spec.substr(at, bar - at));
      at = bar + 1;
    }
    for (int c = '!'; c <= '~'; c++) {
      bool takes = false;
      for (const std::string& o : offered) {
        if (o.size() == 4 && o.compare(1, 2, "..") == 0) takes |= c >= o[0] && c <= o[3];
        else if (o.size() == 1) takes |= lower(c) == o[0];
        else if (!o.empty()) takes |= std::isdigit(c) != 0;  // a whole number of a unit
      }
      const std::string value = std::string("-") + letter + char(c);
      EXPECT_EQ(parse({value}).result == ParseResult::Run, takes) << value << " against <" << spec << ">";
    }
    EXPECT_EQ(parse({std::string("-") + letter}).result == ParseResult::Run, spec.empty()) << "-" << letter;
  }
  // Every switch written with its value in the text, and every example, runs.
  const auto isSwitch = [](const std::string& w) {
    return w.size() > 1 && w[0] == '-' && std::islower(w[1]) != 0 &&
           std::all_of(w.begin() + 2, w.end(), [](char c) { return std::isdigit(c) != 0 || std::islower(c) != 0; });
  };
  for (const std::string& line : lines) {
    for (const std::string& w : Words(line)) {
      if (isSwitch(w)) {
        EXPECT_EQ(parse({w}).result, ParseResult::Run) << w << " in \"" << line << "\"";
      }
    }
  }
  for (const std::string& example : examples) {
    std::vector<std::string> args = Words(example);
    args.erase(args.begin());
    EXPECT_EQ(Parse(args).result, ParseResult::Run) << example;
  }

  // The defaults and sizes written beside each switch ("[ default -m4 ]",
  // "-h0 64 MiB") are the program's.
  const auto tableBytes = [](const CommandLine& l) {
    return uint64_t(l.BucketDigit < 0 ? CompressSettings{}.BucketTableSize : BucketTableSizeForDigit(l.BucketDigit)) *
           sizeof(MakeEntry(0, 0));
  };
  const CommandLine plain = parse({}).line;
  for (const std::string& line : switchLines) {
    const std::string flag = line.substr(1, 2);
    const size_t at = line.find("[ default ");
    if (at != std::string::npos) {
      std::string value = Words(line.substr(at + 10))[0];
      if (value.rfind(flag, 0) == 0) value.erase(0, 2);
      const CommandLine given = parse({flag + value}).line;
      EXPECT_EQ(given.MethodLevel, plain.MethodLevel) << line;
      EXPECT_EQ(given.WindowLimit, plain.WindowLimit) << line;
      EXPECT_EQ(tableBytes(given), tableBytes(plain)) << line;
    }
    const std::vector<std::string> w = Words(line);
    for (size_t i = 0; i + 2 < w.size(); i++) {
      const int shift = w[i + 2] == "KiB" ? 10 : w[i + 2] == "MiB" ? 20 : w[i + 2] == "GiB" ? 30 : 0;
      if (!isSwitch(w[i]) || shift == 0) continue;
      const CommandLine given = parse({w[i]}).line;
      const uint64_t bytes = w[i][1] == 'h' ? tableBytes(given) : w[i][1] == 'b' ? given.WindowLimit : 0;
      EXPECT_EQ(double(bytes), std::stod(w[i + 1]) * double(uint64_t(1) << shift)) << w[i] << " in \"" << line << "\"";
    }
  }

  // Each memory figure is the README's: "121 MiB (-h0 -b0)" there reads
  // "121 MiB at `-h0 -b0`".
  std::string readme;
  for (const std::string& w : Words(ReadFile(VEXLOR_SOURCE_DIR "/README.md"), " \n")) readme += w + " ";
  int figures = 0;
  for (const std::string& line : requirements) {
    for (size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1), figures++) {
      const std::vector<std::string> before = Words(line.substr(0, open));
      ASSERT_GE(before.size(), 2u) << line;
      const std::string figure = before[before.size() - 2] + " " + before.back();
      const std::string setting = line.substr(open + 1, line.find(')', open) - open - 1);
      EXPECT_TRUE(Contains(readme, figure + " at `" + setting + "`")) << figure << " (" << setting << ") is not in README.md";
    }
  }
  EXPECT_GT(figures, 0) << "the usage text gives no memory figure";
}

TEST_F(Cli, CommandsSwitchesAndExitStatus) {
  WriteFile(Path("f.txt"), "hello\n");
  struct Case {
    std::vector<std::string> args;
    std::string output;  // after the banner
    int status;
  } cases[] = {
      {{"-H"}, "Invalid command:\"-\"\n", 1},
      {{"q"}, "Invalid command:\"q\"\n", 1},
      {{"-x"}, "Invalid command:\"-\"\n", 1},
      {{"a", "-z", "arc", "f.txt"}, " Unknown switch: 'z'\n", 1},
      {{"a", "--", "arc", "f.txt"}, " Unknown switch: '-'\n", 1},
      {{"a", "-5", "arc"}, " Unknown switch: '5'\n", 1},
      {{"a", "-r", "-", "arc"}, " Unknown switch: '-' without a letter\n", 1},
      {{"a", "-m19", "arc", "f.txt"}, " Invalid switch value: -m takes one digit, 0 to 9, or x\n", 1},
      {{"a", "-h7", "arc", "f.txt"}, " Invalid switch value: -h takes one digit, 0 to 6\n", 1},
      {{"a", "-bfoo", "arc", "f.txt"},
       " Invalid switch value: -b takes a whole number of MiB (0 gives 64 KiB, 512 and more give 512 MiB)\n", 1},
      {{"a", "-rm9", "arc", "f.txt"},
       " Invalid switch value: -r takes nothing after its letter; give each switch apart (-r -m9)\n", 1},
      {{"a", "arc"}, "Nothing to add: arc is not created\n", 2},
      {{"add", "arc", "nothing*"}, "nothing*: no file matches it\nNothing to add: arc is not created\n", 2},
      {{"a", "arc", "/proc/self/pagemap"},
       "Cannot read /proc/self/pagemap: Invalid argument; not stored\nNothing was stored: arc is not created\n", 2},
      // An archive path that can never be given is refused before any input
      // is read.
      {{"a", "", "f.txt"}, "Cannot create \"\" (an empty archive path): No such file or directory; nothing was read\n",
       2},
      {{"a", "arc/", "f.txt"}, "Cannot create arc/: Is a directory; nothing was read\n", 2},
      {{"a", "f.txt/arc", "f.txt"}, "Cannot create f.txt/arc: Not a directory; nothing was read\n", 2},
      {{"a", std::string(300, 'n'), "f.txt"},
       "Cannot create " + std::string(300, 'n') + ": File name too long; nothing was read\n", 2},
      {{"x", "missing"}, "Archive is missing \nCannot open missing: No such file or directory\n Error \n", 2},
      {{"t", "missing"}, "Cannot open missing: No such file or directory\n Error \n", 2},
      {{"l", "missing"}, "Cannot open missing: No such file or directory\n", 2},
  };
  for (const Case& c : cases) {
    Result r = Vexlor(c.args);
    EXPECT_EQ(AfterBanner(r.out), c.output) << Joined(c.args);
    EXPECT_EQ(r.status, c.status) << Joined(c.args);
  }
  EXPECT_EQ(Shell("test \"$(ls -A '" + dir_ + "')\" = f.txt"), 0) << "no command above may create anything";
}

// A value stands in the switch's own argument: '-b 64' is a -b without one,
// refused before '64' could be taken for the archive.
TEST_F(Cli, ValuesAreAttachedToTheirSwitch) {
  WriteFile(Path("f.txt"), "hello\n");
  Result r = Vexlor({"a", "-b", "64", "f.txt"}, Launch{-1, false, true});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(AfterBanner(r.out), "");
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(Contains(r.err, "-b takes")) << r.err;
  EXPECT_FALSE(Exists(Path("64")));
}

TEST_F(Cli, WindowLimitReachesTheSegmentHeader) {
  WriteFile(Path("big"), std::string(2 << 20, 'w'));
  struct Case {
    const char* switchText;
    uint32_t window;
  } cases[] = {{"-b1", 0x100000}, {"-b0", 0x10000}, {"-b4096", (2 << 20) + 1024}, {"-b64", (2 << 20) + 1024}};
  for (const Case& c : cases) {
    unlink(Path("arc").c_str());
    ASSERT_EQ(Vexlor({"a", c.switchText, "arc", "big"}).status, 0);
    std::string bytes = ReadFile(Path("arc"));
    ASSERT_GT(bytes.size(), 26u + 28u);
    uint32_t window = 0;
    for (int i = 3; i >= 0; i--) window = window << 8 | uint8_t(bytes[26 + 20 + i]);
    EXPECT_EQ(window, c.window) << c.switchText;
  }
}

TEST_F(Cli, OutputDirectoryIsTheOneArgumentAfterTheArchive) {
  WriteFile(Path("f.txt"), "content");
  ASSERT_EQ(Vexlor({"a", "arc", "f.txt"}).status, 0);
  // Absolute or relative to the current directory, created when missing;
  // '\\' and ':' are plain name characters, not a drive or a separator.
  struct Case {
    std::string argument;
    std::string lands;
  } cases[] = {
      {Path("abs/deep"), Path("abs/deep/f.txt")},
      {"rel/deep", Path("rel/deep/f.txt")},
      {"X:\\out", Path("X:\\out/f.txt")},
  };
  for (const Case& c : cases) {
    Result x = Vexlor({"x", "arc", c.argument});
    EXPECT_EQ(x.status, 0) << c.argument << x.out;
    EXPECT_EQ(ReadFile(c.lands), "content") << c.argument;
  }
  EXPECT_FALSE(Exists(Path("X:")));
  // Without one the current directory is the target; the archive path
  // itself is never the output directory.
  ASSERT_EQ(Shell("mkdir '" + Path("elsewhere") + "'"), 0);
  Result self = RunIn(Path("elsewhere"), {"x", Path("arc")});
  EXPECT_EQ(self.status, 0) << self.out;
  EXPECT_EQ(ReadFile(Path("elsewhere/f.txt")), "content");
  // More than one is refused: the run writes nothing anywhere.
  ASSERT_EQ(Shell("mkdir '" + Path("busy") + "'"), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"x", Path("arc"), "one", "two"},
                                               std::vector<std::string>{"x", Path("arc"), "A", "B", "C"}}) {
    SCOPED_TRACE(Joined(args));
    Result r = RunIn(Path("busy"), args, Launch{-1, false, true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(AfterBanner(r.out), "");
    EXPECT_EQ(r.err, " x takes one argument after the archive at most: the output directory\n");
    EXPECT_EQ(Shell("test -z \"$(ls -A '" + Path("busy") + "')\""), 0) << "nothing was created";
  }
  // An empty one names no directory at all: the message must still show it.
  Result empty = RunIn(Path("busy"), {"x", Path("arc"), ""}, Launch{-1, false, true});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(Lines(empty.err).at(0), "Cannot open the output directory \"\" (an empty path): No such file or directory");
  EXPECT_EQ(Shell("test -z \"$(ls -A '" + Path("busy") + "')\""), 0) << "nothing was created";
}

// ---------------------------------------------------------------- generated data

std::string Le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

std::string Bmp(int w, int h) {
  int row = (w * 3 + 3) & ~3;
  std::string s = "BM" + Le(54 + row * h, 4) + Le(0, 4) + Le(54, 4) + Le(40, 4) + Le(w, 4) + Le(h, 4) + Le(1, 2) +
                  Le(24, 2) + Le(0, 4) + Le(row * h, 4) + Le(2835, 4) + Le(2835, 4) + Le(0, 4) + Le(0, 4);
  std::mt19937 rng(1);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      s += char(x + (rng() & 3));
      s += char(y * 2 + (rng() & 3));
      s += char((x + y) / 2);
    }
    s.append(size_t(row - w * 3), '\0');
  }
  return s;
}

std::string Pnm(bool colour, int w, int h) {
  std::string s = std::string(colour ? "P6" : "P5") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::mt19937 rng(2);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < (colour ? 3 : 1); c++) s += char(int(128 + 100 * std::sin((x + 3 * c) * 0.05) * std::cos(y * 0.03)) + (rng() & 7));
  return s;
}

std::string Wav(int frames) {
  std::string pcm;
  std::mt19937 rng(3);
  for (int i = 0; i < frames; i++) {
    pcm += Le(uint32_t(int16_t(8000 * std::sin(i * 0.031) + (rng() & 63))), 2);
    pcm += Le(uint32_t(int16_t(6000 * std::sin(i * 0.017))), 2);
  }
  return "RIFF" + Le(36 + uint32_t(pcm.size()), 4) + "WAVEfmt " + Le(16, 4) + Le(1, 2) + Le(2, 2) + Le(44100, 4) +
         Le(44100 * 4, 4) + Le(4, 2) + Le(16, 2) + "data" + Le(uint32_t(pcm.size()), 4) + pcm;
}

std::string Dna(size_t n) {
  std::mt19937 rng(4);
  std::string s = ">chr1 generated\n";
  std::string motif = "ACGTTGCAAGGCTTAACG";
  for (size_t i = 0; i < n; i++) {
    s += (rng() % 4 == 0) ? "ACGT"[rng() % 4] : motif[i % motif.size()];
    if (i % 60 == 59) s += '\n';
  }
  return s;
}

std::string Records(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += Le(uint32_t(i * 3), 4) + Le(uint32_t(1000 + i / 7), 4) + Le(uint32_t(i % 13), 4);
  return s;
}

std::string Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, ' ');
  for (char& c : s) c = char(rng());
  return s;
}

// A tree of real and generated files of every kind the coder treats apart.
void MakeTree(const std::string& root) {
  std::string src = VEXLOR_SOURCE_DIR;
  ASSERT_EQ(Shell("mkdir -p '" + root + "/media/deep/er' '" + root + "/empty-dir' && cp -r '" + src + "/archive' '" +
                  src + "/engine' '" + src + "/blocks' '" + src + "/README.md' '" + root + "/'"),
            0);
  ASSERT_EQ(Shell("cp '" VEXLOR_BINARY_DIR "/vexlor' '" + root + "/program.x86'"), 0);
  WriteFile(root + "/media/picture.bmp", Bmp(200, 150));
  WriteFile(root + "/media/grey.pgm", Pnm(false, 256, 200));
  WriteFile(root + "/media/colour.ppm", Pnm(true, 160, 120));
  WriteFile(root + "/media/deep/er/sound.wav", Wav(60000));
  WriteFile(root + "/genome.fa", Dna(150000));
  WriteFile(root + "/table.bin", Records(20000));
  WriteFile(root + "/noise.dat", Random(70000, 5));
  WriteFile(root + "/empty", "");
  WriteFile(root + "/media/also-empty.txt", "");
}

TEST_F(Cli, RoundTripsOfARealTreeAtSeveralLevels) {
  MakeTree(Path("tree"));
  for (const char* level : {"-m0", "-m4", "-m9", "-mx"}) {
    SCOPED_TRACE(level);
    std::string archive = std::string("tree") + level + ".vx";
    Result add = Vexlor({"a", "-r", level, archive, "tree"});
    ASSERT_EQ(add.status, 0) << add.out;
    EXPECT_TRUE(Contains(add.out, "Final compress... ")) << add.out;
    EXPECT_TRUE(Contains(add.out, "Compressed ")) << add.out;

    Result test = Vexlor({"t", archive});
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_TRUE(Contains(test.out, "Tested ")) << test.out;

    std::string out = Path(std::string("out") + level);
    Result extract = Vexlor({"x", archive, out});
    EXPECT_EQ(extract.status, 0) << extract.out;
    EXPECT_EQ(Shell("diff -r -x empty-dir '" + Path("tree") + "' '" + out + "/tree'"), 0);
  }
  Result listed = Vexlor({"l", "tree-m4.vx", "*.bmp", "tree/*.fa", "*/sound.???", "*.bmp"});
  EXPECT_EQ(Lines(AfterBanner(listed.out)),
            (std::vector<std::string>{"tree/media/picture.bmp", "tree/genome.fa", "tree/media/deep/er/sound.wav",
                                      "3 files in archive."}));
}

TEST_F(Cli, VerboseLinesAndTwoAddsOnOneArchive) {
  ASSERT_EQ(Shell("mkdir -p '" + Path("one") + "' '" + Path("two") + "'"), 0);
  WriteFile(Path("one/a.txt"), std::string(50000, 'a'));
  WriteFile(Path("one/empty.txt"), "");
  WriteFile(Path("two/b.bin"), Random(1000, 9));
  Result first = Vexlor({"a", "-v", "arc", "one/*"});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(Contains(first.out, "Compress... one/a.txt  50000 to ")) << first.out;
  EXPECT_TRUE(Contains(first.out, "Compress... one/empty.txt  0 to ")) << first.out;
  EXPECT_TRUE(Contains(first.out, "Compress ... one/a.txt  - 99 %\r")) << first.out;
  Result second = Vexlor({"a", "-r", "arc", "two"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(Contains(second.out, "Compressed 1 files, Time: ")) << second.out;

  Result list = Vexlor({"l", "arc"});
  std::vector<std::string> names = Lines(AfterBanner(list.out));
  ASSERT_EQ(names.size(), 4u) << list.out;
  EXPECT_EQ(names[2], "two/b.bin");
  EXPECT_EQ(names[3], "3 files in archive.");

  Result test = Vexlor({"t", "-v", "arc"});
  EXPECT_EQ(test.status, 0) << test.out;
  EXPECT_TRUE(Contains(test.out, "one/a.txt  -- OK!\n")) << test.out;
  EXPECT_TRUE(Contains(test.out, "two/b.bin  -- OK!\n")) << test.out;
  EXPECT_TRUE(Contains(test.out, "Tested 3 file(s).")) << test.out;

  // Relative last argument: extraction below it, nothing in the current directory.
  ASSERT_EQ(Shell("mkdir '" + Path("here") + "' && mv '" + Path("arc") + "' '" + Path("here") + "/'"), 0);
  Result extract = RunIn(Path("here"), {"x", "-v", "arc", "relative-out"});
  EXPECT_EQ(extract.status, 0) << extract.out;
  EXPECT_TRUE(Contains(extract.out, "relative-out/two/b.bin  -- OK!\n")) << extract.out;
  EXPECT_TRUE(Contains(extract.out, "Extracted 3 file(s).")) << extract.out;
  EXPECT_EQ(ReadFile(Path("here/relative-out/one/a.txt")), ReadFile(Path("one/a.txt")));
  EXPECT_EQ(ReadFile(Path("here/relative-out/two/b.bin")), ReadFile(Path("two/b.bin")));
  EXPECT_TRUE(Exists(Path("here/relative-out/one/empty.txt")));
  EXPECT_FALSE(Exists(Path("here/one")));
}

// A file that cannot be read gets no record: an empty one would later
// replace the user's real file on extraction.
TEST_F(Cli, UnreadableInputIsNotStoredAndNeverReplacesTheFile) {
  WriteFile(Path("ok.txt"), "fine");
  WriteFile(Path("locked.txt"), "secret");
  ASSERT_EQ(chmod(Path("locked.txt").c_str(), 0), 0);
  Result add;
  if (!Unprivileged({"a", "arc", "*.txt"}, add)) GTEST_SKIP() << "cannot run vexlor unprivileged here";
  EXPECT_EQ(add.status, 2) << add.out;
  EXPECT_TRUE(Contains(add.out, "Cannot open locked.txt: Permission denied; not stored")) << add.out;
  EXPECT_TRUE(Contains(add.out, "Compressed 1 files")) << add.out;
  EXPECT_EQ(Lines(AfterBanner(Vexlor({"l", "arc"}).out)), (std::vector<std::string>{"ok.txt", "1 files in archive."}));
  Result x = Vexlor({"x", "arc"});
  EXPECT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(ReadFile(Path("locked.txt")), "secret");
  EXPECT_EQ(ReadFile(Path("ok.txt")), "fine");
}

TEST_F(Cli, OverlongNamesAreRefusedAndTheRestIsStored) {
  std::string deep = "d";
  for (int i = 0; i < 6; i++) deep += "/" + std::string(50, char('a' + i));
  ASSERT_EQ(Shell("mkdir -p '" + Path(deep) + "'"), 0);
  WriteFile(Path(deep + "/file"), "x");
  WriteFile(Path("short"), "y");
  Result add = Vexlor({"a", "-r", "arc", "d", "short"});
  EXPECT_EQ(add.status, 2) << add.out;
  EXPECT_TRUE(Contains(add.out, "not stored: d/aaaa")) << add.out;
  EXPECT_EQ(Lines(AfterBanner(Vexlor({"l", "arc"}).out)), (std::vector<std::string>{"short", "1 files in archive."}));
}

// ---------------------------------------------------------------- what `a` reports

// The stored names, or nothing when the archive does not exist.
std::vector<std::string> Listed(const std::string& dir, const std::string& archive) {
  if (!Exists(dir + "/" + archive)) return {};
  std::vector<std::string> names = Lines(AfterBanner(RunIn(dir, {"l", archive}).out));
  if (!names.empty()) names.pop_back();  // the count line
  std::sort(names.begin(), names.end());
  return names;
}

// Every argument that stores nothing is named on stderr and fails the
// command; the rest is stored all the same, and with nothing left to store
// no archive is created or changed.
TEST_F(Cli, EveryNamedInputIsStoredOrReported) {
  WriteFile(Path("kept.txt"), "kept");
  WriteFile(Path("other.bin"), Random(5000, 21));
  ASSERT_EQ(Shell("mkdir -p '" + Path("dir/sub") + "' '" + Path("empty") + "' && mkfifo '" + Path("pipe") + "'"), 0);
  WriteFile(Path("dir/inner.txt"), "inner");
  WriteFile(Path("dir/sub/deep.txt"), "deep");
  ASSERT_EQ(Vexlor({"a", "old", "other.bin"}).status, 0);
  const std::string old = ReadFile(Path("old"));
  const std::vector<std::string> oldNames{"other.bin"};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> mentions;  // on stderr
    std::vector<std::string> stored;    // names in the archive afterwards, sorted; empty: none created
  } cases[] = {
      {{"a", "arc", "missing.txt"}, 2, {"missing.txt: no such file", "Nothing to add"}, {}},
      {{"a", "arc", "missing.txt", "kept.txt"}, 2, {"missing.txt: no such file"}, {"kept.txt"}},
      {{"a", "arc", "kept.txt", "gone/missing.txt"}, 2, {"gone/missing.txt: no such file"}, {"kept.txt"}},
      {{"a", "arc", "dir"}, 2, {"dir is a directory, not stored; -r stores what it holds", "Nothing to add"}, {}},
      {{"a", "arc", "dir", "kept.txt"}, 2, {"dir is a directory, not stored; -r stores what it holds"}, {"kept.txt"}},
      {{"a", "-r", "arc", "dir", "kept.txt"}, 0, {}, {"dir/inner.txt", "dir/sub/deep.txt", "kept.txt"}},
      {{"a", "arc", "*.none", "kept.txt"}, 2, {"*.none: no file matches it"}, {"kept.txt"}},
      {{"a", "arc", "nodir/*.txt"}, 2, {"nodir/*.txt: no file matches it", "Nothing to add"}, {}},
      {{"a", "arc", "empty/"}, 2, {"empty/: no file matches it"}, {}},
      {{"a", "-r", "arc", "empty"}, 2, {"Nothing to add"}, {}},
      {{"a", "arc", "pipe", "kept.txt"}, 2, {"pipe is not a regular file, not stored"}, {"kept.txt"}},
      {{"a", "arc"}, 2, {"Nothing to add"}, {}},
      {{"a", "old", "missing.txt"}, 2, {"missing.txt: no such file", "old is left as it was"}, oldNames},
      {{"a", "old", "dir", "missing.txt"}, 2, {"dir is a directory", "missing.txt: no such file"}, oldNames},
      {{"a", "old", "missing.txt", "kept.txt"}, 2, {"missing.txt: no such file"}, {"kept.txt", "other.bin"}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    unlink(Path("arc").c_str());
    WriteFile(Path("old"), old);
    Result r = Vexlor(c.args, Launch{-1, false, true});
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& m : c.mentions) EXPECT_TRUE(Contains(r.err, m)) << m << "\n" << r.err;
    if (c.mentions.empty()) {
      EXPECT_EQ(r.err, "");
    }
    const std::string archive = c.args[c.args[1] == "-r" ? 2 : 1];
    EXPECT_EQ(Listed(dir_, archive), c.stored);
    if (c.stored == oldNames) {
      EXPECT_EQ(ReadFile(Path("old")), old) << "the archive is left byte for byte";
    }
    if (!c.stored.empty()) {
      EXPECT_EQ(Vexlor({"t", archive}).status, 0);
    }
  }
}

// Makes a chain of directories below dir whose path passes PATH_MAX; only a
// walk through descriptors (as rm -rf makes) removes it, not one by paths.
void MakeOverlongPath(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'n');
  for (int depth = 0; depth < 24; depth++) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
}

void MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// Every kind of entry `a` meets in a directory, without and with -r: stored,
// or named on its own line with the reason. The archive holds regular files
// only, so what holds no data to store is a notice and the command succeeds;
// what might hold data and cannot be read fails it, as does an argument that
// stores nothing. Runs without privileges, so that what cannot be read
// really cannot.
TEST_F(Cli, EveryKindOfInputIsStoredOrNamed) {
  WriteFile(Path("kept.txt"), "kept");
  const std::vector<std::string> kinds{"file",   "subdir", "link",   "dangling", "fifo",
                                       "socket", "closed", "locked", "long",     "kernel"};
  for (const std::string& kind : kinds) ASSERT_EQ(Shell("mkdir -p '" + Path("walk/" + kind) + "'"), 0);
  for (const std::string& kind : kinds) WriteFile(Path("walk/" + kind + "/ok.txt"), kind);
  ASSERT_EQ(Shell("cd '" + dir_ + "' && mkdir -p dirA dirB walk/subdir/sub walk/closed/shut empty && mkfifo pipe "
                  "walk/fifo/p && ln -s dirA linked && ln -s ../../dirA walk/link/up && "
                  "ln -s nowhere walk/dangling/gone && ln -s /proc/version walk/kernel/version"),
            0);
  WriteFile(Path("dirA/a.txt"), "a");
  WriteFile(Path("dirB/b.txt"), "b");
  WriteFile(Path("walk/file/more.txt"), "more");
  WriteFile(Path("walk/subdir/sub/in.txt"), "in");
  WriteFile(Path("walk/closed/shut/hidden.txt"), "hidden");
  WriteFile(Path("walk/locked/locked.txt"), "secret");
  ASSERT_EQ(chmod(Path("walk/locked/locked.txt").c_str(), 0), 0);
  MakeSocket(Path("sock"));
  MakeSocket(Path("walk/socket/s"));
  ASSERT_EQ(chmod(Path("walk/closed/shut").c_str(), 0), 0);
  struct RemovedByRm {
    std::string path;
    ~RemovedByRm() { Shell("rm -rf '" + path + "'"); }
  } overlong{Path("walk/long")};
  MakeOverlongPath(Path("walk/long"));
  const std::string overlongTop = "walk/long/" + std::string(200, 'n');

  struct Outcome {
    int status;
    std::vector<std::string> stored;  // sorted
    std::vector<std::string> lines;   // on stderr, one each, in order: a part of each line
  };
  auto run = [&](const std::vector<std::string>& args, const Outcome& expected) {
    SCOPED_TRACE(Joined(args));
    unlink(Path("arc").c_str());
    Result r = Vexlor(args, Launch{-1, true, true});
    if (r.status == 126 || r.status == 127) return false;
    EXPECT_EQ(r.status, expected.status) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    EXPECT_EQ(lines.size(), expected.lines.size()) << r.err;
    for (size_t i = 0; i < std::min(lines.size(), expected.lines.size()); i++)
      EXPECT_TRUE(Contains(lines[i], expected.lines[i])) << expected.lines[i] << "\n" << r.err;
    EXPECT_EQ(Listed(dir_, "arc"), expected.stored);
    return true;
  };

  // A directory holding ok.txt and one entry of a kind, given as "walk/KIND/".
  const std::string leftOut = " is a directory, not stored; -r stores what it holds";
  struct Kind {
    std::string kind;
    Outcome plain, recursive;  // without and with -r
  } table[] = {
      {"file", {0, {"walk/file/more.txt", "walk/file/ok.txt"}, {}},
       {0, {"walk/file/more.txt", "walk/file/ok.txt"}, {}}},
      {"subdir", {0, {"walk/subdir/ok.txt"}, {"walk/subdir/sub" + leftOut}},
       {0, {"walk/subdir/ok.txt", "walk/subdir/sub/in.txt"}, {}}},
      {"link", {0, {"walk/link/ok.txt"}, {"walk/link/up" + leftOut}},
       {0, {"walk/link/ok.txt"}, {"walk/link/up is a link to a directory, not followed"}}},
      {"dangling", {0, {"walk/dangling/ok.txt"}, {"walk/dangling/gone is a dangling link, not stored"}},
       {0, {"walk/dangling/ok.txt"}, {"walk/dangling/gone is a dangling link, not stored"}}},
      {"fifo", {0, {"walk/fifo/ok.txt"}, {"walk/fifo/p is not a regular file, not stored"}},
       {0, {"walk/fifo/ok.txt"}, {"walk/fifo/p is not a regular file, not stored"}}},
      {"socket", {0, {"walk/socket/ok.txt"}, {"walk/socket/s is not a regular file, not stored"}},
       {0, {"walk/socket/ok.txt"}, {"walk/socket/s is not a regular file, not stored"}}},
      {"closed", {0, {"walk/closed/ok.txt"}, {"walk/closed/shut" + leftOut}},
       {2, {"walk/closed/ok.txt"},
        {"walk/closed/shut is a directory that cannot be read (Permission denied); nothing in it is stored"}}},
      {"locked", {2, {"walk/locked/ok.txt"}, {"Cannot open walk/locked/locked.txt: Permission denied; not stored"}},
       {2, {"walk/locked/ok.txt"}, {"Cannot open walk/locked/locked.txt: Permission denied; not stored"}}},
      {"long", {0, {"walk/long/ok.txt"}, {overlongTop + leftOut}},
       {2, {"walk/long/ok.txt"}, {"is a directory that cannot be read (File name too long); nothing in it is stored"}}},
      // A link to a kernel file, as /etc/mtab is: stored whole, though its
      // listed size is 0.
      {"kernel", {0, {"walk/kernel/ok.txt", "walk/kernel/version"}, {}},
       {0, {"walk/kernel/ok.txt", "walk/kernel/version"}, {}}},
  };
  for (const Kind& k : table) {
    if (!run({"a", "arc", "walk/" + k.kind + "/"}, k.plain)) GTEST_SKIP() << "cannot run vexlor unprivileged here";
    run({"a", "-r", "arc", "walk/" + k.kind + "/"}, k.recursive);
  }

  // Arguments: what is named and stores nothing fails the command.
  const std::string nothing = "names no file that can be stored; nothing is stored from it";
  struct Named {
    std::vector<std::string> args;
    Outcome outcome;
  };
  std::vector<Named> named{
      {{"a", "arc", "kept.txt"}, {0, {"kept.txt"}, {}}},
      {{"a", "arc", "pipe", "kept.txt"}, {2, {"kept.txt"}, {"pipe is not a regular file, not stored"}}},
      {{"a", "arc", "sock", "kept.txt"}, {2, {"kept.txt"}, {"sock is not a regular file, not stored"}}},
      {{"a", "arc", "walk/dangling/gone", "kept.txt"},
       {2, {"kept.txt"}, {"walk/dangling/gone is a dangling link, not stored"}}},
      {{"a", "arc", "/proc/self/pagemap", "kept.txt"}, {2, {"kept.txt"}, {"Cannot read /proc/self/pagemap: "}}},
      {{"a", "arc", "walk/fifo/p*", "kept.txt"},
       {2, {"kept.txt"}, {"walk/fifo/p is not a regular file", "walk/fifo/p* " + nothing}}},
      {{"a", "-r", "arc", "empty", "kept.txt"}, {2, {"kept.txt"}, {"empty " + nothing}}},
      {{"a", "arc", "walk/subdir"}, {2, {}, {"walk/subdir" + leftOut, "Nothing to add: arc is not created"}}},
      {{"a", "-r", "arc", "linked"}, {0, {"linked/a.txt"}, {}}},
      {{"a", "arc", "", "kept.txt"}, {2, {"kept.txt"}, {"\"\" (an empty argument): no such file"}}},
      {{"a", "arc", "dir*", "kept.txt"},
       {2, {"kept.txt"}, {"dir* matches only directories, none stored; -r stores what they hold"}}},
      {{"a", "-r", "arc", "dir*"}, {0, {"dirA/a.txt", "dirB/b.txt"}, {}}},
      // "." and ".." at the end name the directory they lead to; stored
      // names hold neither.
      {{"a", "-r", "arc", "walk/subdir/."}, {0, {"walk/subdir/ok.txt", "walk/subdir/sub/in.txt"}, {}}},
      {{"a", "-r", "arc", "walk/subdir/sub/.."}, {0, {"walk/subdir/ok.txt", "walk/subdir/sub/in.txt"}, {}}},
      {{"a", "arc", "walk/subdir/sub/.."}, {0, {"walk/subdir/ok.txt"}, {"walk/subdir/sub" + leftOut}}},
      {{"a", "-r", "arc", "walk/link/up/.."},
       {2, {}, {"walk/link/up/.. leads elsewhere than its text says", "Nothing to add"}}},
      // Kernel files list a size that is not their length: each is read to
      // its end at its check and stored whole.
      {{"a", "arc", "/proc/self/cmdline"}, {0, {"proc/self/cmdline"}, {}}},
  };
  const std::string cpus = "/sys/devices/system/cpu/online";
  if (Exists(cpus)) named.push_back({{"a", "arc", cpus}, {0, {cpus.substr(1)}, {}}});
  for (const Named& n : named) run(n.args, n.outcome);

  // What x gives back of a kernel file is the file, not its listed 0 bytes.
  run({"a", "arc", "walk/kernel/"}, {0, {"walk/kernel/ok.txt", "walk/kernel/version"}, {}});
  ASSERT_EQ(Vexlor({"x", "arc", "out"}).status, 0);
  EXPECT_EQ(ReadFile(Path("out/walk/kernel/version")), ReadFile("/proc/version"));

  // The read-ahead store grows with what it holds: a file of a few bytes
  // adds within the memory an add needed before there was a store.
  if (AddressSpaceCanBeLimited()) {
    WriteFile(Path("six.txt"), "6bytes");
    unlink(Path("arc").c_str());
    EXPECT_EQ(Shell("cd '" + dir_ + "' && ulimit -v 70000 && exec '" VEXLOR_BINARY_DIR
                    "/vexlor' a arc six.txt > six.out 2>&1"),
              0)
        << ReadFile(Path("six.out"));
  }
}

TEST_F(Cli, EveryCommandWithoutAnArchivePrintsTheUsage) {
  WriteFile(Path("f.txt"), "hello\n");
  const std::string usage = Vexlor({}).out;
  for (const char* command : {"a", "x", "t", "l"}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{command},
                                                 std::vector<std::string>{command, "-m4"},
                                                 std::vector<std::string>{command, "-r", "-v", "-b64"}}) {
      SCOPED_TRACE(args.back());
      Result r = Vexlor(args);
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_EQ(r.out, usage) << command;
    }
  }
  EXPECT_EQ(Shell("test \"$(ls -A '" + dir_ + "')\" = f.txt"), 0) << "nothing was created";
}

// An add over a tree that holds its own archive must not store a partial
// copy of the archive in itself, however the path reaches it.
TEST_F(Cli, ArchiveIsNeverStoredInItself) {
  ASSERT_EQ(Shell("mkdir -p '" + Path("tree/sub") + "'"), 0);
  WriteFile(Path("tree/a.txt"), Dna(30000));
  WriteFile(Path("tree/sub/b.bin"), Random(20000, 23));
  for (int run = 1; run <= 2; run++) {
    SCOPED_TRACE(run);
    Result r = RunIn(Path("tree"), {"a", "-r", "arc.vx", "."}, Launch{-1, false, true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Contains(r.err, "./arc.vx is the archive arc.vx itself, not stored in it"), run == 2) << r.err;
  }
  EXPECT_EQ(Listed(Path("tree"), "arc.vx"),
            (std::vector<std::string>{"./a.txt", "./a.txt", "./sub/b.bin", "./sub/b.bin"}));
  // From above the tree, and through a hard link: the same file.
  ASSERT_EQ(link(Path("tree/arc.vx").c_str(), Path("tree/sub/alias").c_str()), 0);
  Result above = Vexlor({"a", "-r", "tree/arc.vx", "tree"}, Launch{-1, false, true});
  EXPECT_EQ(above.status, 0) << above.err;
  EXPECT_TRUE(Contains(above.err, "tree/arc.vx is the archive")) << above.err;
  EXPECT_TRUE(Contains(above.err, "tree/sub/alias is the archive")) << above.err;
  std::vector<std::string> names = Listed(Path("tree"), "arc.vx");
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tree/sub/alias"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tree/arc.vx"), 0);
  Result test = RunIn(Path("tree"), {"t", "arc.vx"});
  EXPECT_EQ(test.status, 0) << test.out;
  // Naming nothing but the archive leaves nothing to store.
  const std::string before = ReadFile(Path("tree/arc.vx"));
  Result self = Vexlor({"a", "tree/arc.vx", "tree/sub/alias"}, Launch{-1, false, true});
  EXPECT_EQ(self.status, 2) << self.err;
  EXPECT_TRUE(Contains(self.err, "Nothing to add")) << self.err;
  EXPECT_EQ(ReadFile(Path("tree/arc.vx")), before);
}

// ---------------------------------------------------------------- failures

class CliArchive : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    WriteFile(Path("text.txt"), Dna(20000) + std::string(3000, 'z'));
    WriteFile(Path("noise.bin"), Random(40000, 11));
    Result add = Vexlor({"a", "arc", "text.txt", "noise.bin"});
    ASSERT_EQ(add.status, 0) << add.out;
    archive_ = ReadFile(Path("arc"));
  }
  std::string archive_;
};

TEST_F(CliArchive, FlippedStreamByteFailsTheTest) {
  std::string damaged = archive_;
  damaged[damaged.size() * 2 / 3] ^= 0x10;
  WriteFile(Path("arc"), damaged);
  Result test = Vexlor({"t", "arc"});
  EXPECT_EQ(test.status, 2) << test.out;
  EXPECT_TRUE(Contains(test.out, " Error \n")) << test.out;
  EXPECT_EQ(Vexlor({"x", "arc", Path("out")}).status, 2);
}

// A record is part of a file's data: a size that is not what decodes is
// damage, named as such, though the checksum matches and the segment's and
// the archive's totals agree with the record.
TEST_F(CliArchive, RecordSizeThatDiffersFromTheDataIsDamage) {
  // The table's first record is noise.bin's (sorted by extension); its size
  // is the 8 bytes behind the archive and segment headers.
  const size_t at = 26 + 28;
  auto get = [&](size_t field) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) value = value << 8 | uint8_t(archive_[field + size_t(i)]);
    return value;
  };
  auto put = [](std::string& bytes, size_t field, uint64_t value) {
    for (int i = 0; i < 8; i++) bytes[field + size_t(i)] = char(value >> (8 * i));
  };
  const uint64_t size = get(at);
  ASSERT_EQ(size, 40000u);
  for (uint64_t wrong : {size - 1, size + 1, uint64_t(0)}) {
    SCOPED_TRACE(wrong);
    std::string damaged = archive_;
    put(damaged, at, wrong);
    put(damaged, 26 + 8, get(26 + 8) - size + wrong);
    put(damaged, 15, get(15) - size + wrong);
    WriteFile(Path("arc"), damaged);
    Result test = Vexlor({"t", "arc"}, Launch{-1, false, true});
    EXPECT_EQ(test.status, 2) << test.err;
    EXPECT_TRUE(Contains(test.err, "noise.bin is damaged")) << test.err;
    Result x = Vexlor({"x", "arc", Path("out")}, Launch{-1, false, true});
    EXPECT_EQ(x.status, 2) << x.err;
    EXPECT_TRUE(Contains(x.err, "noise.bin is damaged")) << x.err;
  }
}

TEST_F(CliArchive, TruncatedArchiveIsAnErrorForEveryReader) {
  for (size_t cut : {size_t(20), size_t(30), size_t(60), archive_.size() / 2, archive_.size() - 1}) {
    SCOPED_TRACE(cut);
    WriteFile(Path("arc"), archive_.substr(0, cut));
    Result test = Vexlor({"t", "arc"});
    EXPECT_EQ(test.status, 2) << test.out;
    EXPECT_EQ(Vexlor({"x", "arc", Path("out")}).status, 2);
    if (cut > 26) {
      Result list = Vexlor({"l", "arc"});
      EXPECT_EQ(list.status, 2) << list.out;
      EXPECT_TRUE(Contains(list.out, "damaged")) << list.out;
    }
  }
}

TEST_F(CliArchive, ForeignFileNamedAsTheArchiveIsLeftUntouched) {
  struct Case {
    std::string bytes;
    bool refused;  // not taken for an archive at all; otherwise found damaged
  } cases[] = {
      {"my notes, not an archive: do not overwrite them\n", true},
      {"short", true},
      {"", true},
      {archive_.substr(0, 3) + '\2' + archive_.substr(4), true},
      {"VXL\x01 these notes look like an archive header", false},
      {archive_.substr(0, 21), false},
  };
  for (const Case& c : cases) {
    WriteFile(Path("notes"), c.bytes);
    Result add = Vexlor({"a", "notes", "text.txt"});
    EXPECT_EQ(add.status, 2) << add.out;
    EXPECT_TRUE(Contains(add.out, c.refused ? "not a Vexlor archive" : "damaged")) << add.out;
    EXPECT_EQ(ReadFile(Path("notes")), c.bytes);
    for (const char* command : {"l", "t", "x"}) EXPECT_EQ(Vexlor({command, "notes"}).status, 2) << command;
  }
}

TEST_F(CliArchive, LeftoverBytesBehindTheLastSegmentAreNotedThenDropped) {
  // What a power cut during an add can leave: the file's new length reached
  // the disk and none of its blocks did.
  std::string garbage(5000, '\0');
  WriteFile(Path("arc"), archive_ + garbage);
  Result leftover = Vexlor({"t", "arc"}, Launch{-1, false, true});
  EXPECT_EQ(leftover.status, 0) << leftover.err;
  EXPECT_TRUE(Contains(leftover.err, "5000 byte(s) behind the last segment are what an interrupted add left"))
      << leftover.err;
  EXPECT_EQ(Vexlor({"l", "arc"}).status, 0);
  WriteFile(Path("late.txt"), "added after an interrupted run");
  ASSERT_EQ(Vexlor({"a", "arc", "late.txt"}).status, 0);
  std::string after = ReadFile(Path("arc"));
  EXPECT_EQ(after.compare(26, archive_.size() - 26, archive_, 26), 0) << "the first segment stays in place";
  EXPECT_FALSE(Contains(after, garbage));
  Result test = Vexlor({"t", "arc"});
  EXPECT_EQ(test.status, 0) << test.out;
  EXPECT_TRUE(Contains(test.out, "Tested 3 file(s).")) << test.out;
}

TEST_F(CliArchive, ReadOnlyArchiveCanBeReadButNotAddedTo) {
  ASSERT_EQ(chmod(Path("arc").c_str(), 0444), 0);
  Result r;
  if (!Unprivileged({"l", "arc"}, r)) GTEST_SKIP() << "cannot run vexlor unprivileged here";
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(Unprivileged({"t", "arc"}, r));
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(Unprivileged({"x", "arc", Path("out")}, r));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(Path("out/noise.bin")), ReadFile(Path("noise.bin")));
  ASSERT_TRUE(Unprivileged({"a", "arc", "text.txt"}, r));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(Contains(r.out, "Cannot open arc: Permission denied")) << r.out;
  EXPECT_TRUE(Contains(r.out, " no files processed ! ")) << r.out;
  EXPECT_EQ(ReadFile(Path("arc")), archive_);
}

// What stands at the archive's path and is no archive is refused at once
// with the reason: a FIFO is not waited on (a plain open would block until a
// writer came), and nothing is created or written.
TEST_F(CliArchive, ArchivePathThatCannotServeIsNamedWithTheReason) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0777), 0);
  ASSERT_EQ(symlink("gone", Path("dangling").c_str()), 0);
  struct Case {
    const char* command;
    const char* archive;
    std::string error;  // empty: a creates the archive there, which is another story
  } cases[] = {
      {"l", "fifo", "fifo is not a regular file"},
      {"t", "fifo", "fifo is not a regular file"},
      {"x", "fifo", "fifo is not a regular file"},
      {"a", "fifo", "fifo is not a regular file"},
      {"l", "dir", "dir is not a regular file"},
      {"t", "dir", "dir is not a regular file"},
      {"x", "dir", "dir is not a regular file"},
      {"a", "dir", "Cannot open dir: Is a directory"},
      {"l", "nope.vx", "Cannot open nope.vx: No such file or directory"},
      {"t", "nope.vx", "Cannot open nope.vx: No such file or directory"},
      {"x", "nope.vx", "Cannot open nope.vx: No such file or directory"},
      {"l", "nodir/arc", "Cannot open nodir/arc: No such file or directory"},
      {"t", "nodir/arc", "Cannot open nodir/arc: No such file or directory"},
      {"x", "nodir/arc", "Cannot open nodir/arc: No such file or directory"},
      {"a", "nodir/arc", ""},
      {"l", "dangling", "Cannot open dangling: No such file or directory"},
      {"a", "dangling", "Cannot open dangling: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.archive);
    std::vector<std::string> args{c.command, c.archive};
    args.push_back(*c.command == 'a' ? "text.txt" : *c.command == 'x' ? "out" : "*");
    VexlorLimits limits;
    limits.TimeoutSeconds = 20;
    VexlorRun r = RunVexlor(dir_, args, limits);
    EXPECT_EQ(r.Status, 2) << r.Out;
    EXPECT_TRUE(Contains(r.Out, c.error)) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "files in archive.")) << r.Out;
  }
  struct stat info;
  EXPECT_TRUE(lstat(Path("fifo").c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
  EXPECT_EQ(Shell("test -z \"$(ls -A '" + Path("dir") + "')\""), 0) << "nothing was written into dir";
  EXPECT_FALSE(Exists(Path("gone")));
  EXPECT_FALSE(Exists(Path("nodir")));
  EXPECT_FALSE(Exists(Path("out")));
}

TEST_F(CliArchive, FailedAddLeavesTheArchiveAsItWas) {
  WriteFile(Path("more.bin"), Random(300000, 17));
  // Limits that cut the new segment's table, its streams and its last bytes.
  for (long room : {10L, 2000L, 100000L, 290000L}) {
    SCOPED_TRACE(room);
    Result add = Vexlor({"a", "arc", "more.bin"}, Launch{long(archive_.size()) + room});
    EXPECT_EQ(add.status, 2) << add.out;
    EXPECT_TRUE(Contains(add.out, " no files processed ! ")) << add.out;
    EXPECT_EQ(ReadFile(Path("arc")), archive_);
  }
  Result fresh = Vexlor({"a", "new", "more.bin"}, Launch{5000});
  EXPECT_EQ(fresh.status, 2) << fresh.out;
  EXPECT_FALSE(Exists(Path("new"))) << "a new archive that got no segment is removed";
}

// Output that never reaches its reader fails every command, named once on
// standard error; what the command did to files stays done (the archive
// that `a` made is whole, and only its report was lost).
TEST_F(CliArchive, StandardOutputThatCannotBeWrittenFailsEveryCommand) {
  WriteFile(Path("more.txt"), Dna(5000));
  const struct {
    std::vector<std::string> Args;
    bool GoneReader;  // else /dev/full
    const char* Error;
  } cases[] = {
      {{"a", "arc", "more.txt"}, false, "No space left on device"},
      {{"l", "arc"}, false, "No space left on device"},
      {{"t", "arc"}, false, "No space left on device"},
      {{"x", "arc", "out"}, false, "No space left on device"},
      {{"l", "arc"}, true, "Broken pipe"},
      // The usage text, which once ended the program before the check.
      {{"-help"}, false, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + (c.GoneReader ? ", a reader gone" : ", /dev/full"));
    Launch launch;
    launch.separateErr = true;
    launch.stdoutPath = c.GoneReader ? nullptr : "/dev/full";
    launch.stdoutToGoneReader = c.GoneReader;
    Result r = Vexlor(c.Args, launch);
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string said = std::string("Cannot write standard output: ") + c.Error + "\n";
    EXPECT_TRUE(Contains(r.err, said)) << r.err;
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "named once: " << r.err;
  }
  Result list = Vexlor({"l", "arc"});
  EXPECT_TRUE(Contains(list.out, "more.txt\n")) << list.out;
  EXPECT_EQ(Vexlor({"t", "arc"}).status, 0);
  EXPECT_EQ(ReadFile(Path("out/more.txt")), Dna(5000));
}

TEST_F(CliArchive, ArchiveInAnUnwritableDirectoryIsNotCreated) {
  ASSERT_EQ(Shell("mkdir '" + Path("ro") + "' && chmod 0555 '" + Path("ro") + "'"), 0);
  Result add;
  if (!Unprivileged({"a", "ro/arc", "text.txt"}, add)) GTEST_SKIP() << "cannot run vexlor unprivileged here";
  EXPECT_EQ(add.status, 2) << add.out;
  EXPECT_TRUE(Contains(add.out, " no files processed ! ")) << add.out;
  EXPECT_FALSE(Exists(Path("ro/arc")));
}

// Renames stored names in place: each pattern must occur once in the file
// table and keep its length.
std::string Rename(std::string archive, const std::vector<std::pair<std::string, std::string>>& renames) {
  for (const auto& [from, to] : renames) {
    size_t at = archive.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) archive.replace(at, from.size(), to);
  }
  return archive;
}

TEST_F(Cli, MaliciousNamesStayInsideTheTarget) {
  ASSERT_EQ(Shell("mkdir -p '" + Path("src/zz") + "' '" + Path("src/q/ww/ww") + "' '" + Path("src/Zetc") + "'"), 0);
  WriteFile(Path("src/zz/escape1"), "one");
  WriteFile(Path("src/q/ww/ww/escape2"), "two");
  WriteFile(Path("src/Zetc/hosts-evil"), "three");
  WriteFile(Path("src/plain"), "four");
  ASSERT_EQ(RunIn(Path("src"), {"a", "-r", Path("arc"), "zz", "q", "Zetc", "plain"}).status, 0);
  // The add stores zz/escape1, q/ww/ww/escape2, Zetc/hosts-evil and plain;
  // each differs from its predecessor's prefix so the names are whole in the table.
  std::string crafted = Rename(ReadFile(Path("arc")), {{"zz/escape1", "../escape1"},
                                                       {"q/ww/ww/escape2", "q/../../escape2"},
                                                       {"Zetc/hosts-evil", "/etc/hosts-evil"}});
  WriteFile(Path("evil"), crafted);
  ASSERT_EQ(Shell("mkdir -p '" + Path("target/inner") + "'"), 0);

  Result x = Vexlor({"x", "evil", Path("target/inner")});
  EXPECT_EQ(x.status, 2) << x.out;
  EXPECT_TRUE(Contains(x.out, "Unsafe name, not extracted: q/../../escape2")) << x.out;
  EXPECT_TRUE(Contains(x.out, "../escape1 is extracted as escape1")) << x.out;
  EXPECT_TRUE(Contains(x.out, "/etc/hosts-evil is extracted as etc/hosts-evil")) << x.out;
  EXPECT_EQ(ReadFile(Path("target/inner/escape1")), "one");
  EXPECT_EQ(ReadFile(Path("target/inner/etc/hosts-evil")), "three");
  EXPECT_EQ(ReadFile(Path("target/inner/plain")), "four");
  EXPECT_FALSE(Exists(Path("target/escape1")));
  EXPECT_FALSE(Exists(Path("escape2")));
  EXPECT_FALSE(Exists(Path("target/escape2")));
  EXPECT_FALSE(Exists("/etc/hosts-evil"));

  // Without an output directory the current directory is the target.
  ASSERT_EQ(Shell("mkdir -p '" + Path("cwd/inner") + "'"), 0);
  Result here = RunIn(Path("cwd/inner"), {"x", Path("evil")});
  EXPECT_EQ(here.status, 2) << here.out;
  EXPECT_EQ(ReadFile(Path("cwd/inner/escape1")), "one");
  EXPECT_FALSE(Exists(Path("cwd/escape1")));

  // Testing decodes and checks every file; nothing is written.
  Result t = Vexlor({"t", "evil"});
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_TRUE(Contains(t.out, "Tested 4 file(s).")) << t.out;
}

// A stored name can name the archive itself (an add over '*' run twice stores
// the archive). Writing that file would truncate the archive while it is read.
TEST_F(Cli, ExtractNeverWritesOverTheArchiveBeingRead) {
  ASSERT_EQ(Shell("mkdir '" + Path("src") + "'"), 0);
  WriteFile(Path("src/arc"), Random(300000, 5));
  WriteFile(Path("src/other.txt"), "kept");
  ASSERT_EQ(RunIn(Path("src"), {"a", Path("arc"), "arc", "other.txt"}).status, 0);
  std::string archive = ReadFile(Path("arc"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"x", "arc"},
                                               std::vector<std::string>{"x", "arc", dir_}}) {
    Result x = Vexlor(args);
    EXPECT_EQ(x.status, 2) << x.out;
    EXPECT_TRUE(Contains(x.out, "is the archive itself, not extracted")) << x.out;
    EXPECT_TRUE(ReadFile(Path("arc")) == archive) << "the archive was overwritten";
    EXPECT_EQ(ReadFile(Path("other.txt")), "kept");
  }
}

}  // namespace
