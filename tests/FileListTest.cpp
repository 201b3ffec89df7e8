// The add command's file list: argument splitting, both wildcard matchers,
// the directory walk over a real temporary tree and the order by extension.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/FileList.h"
#include "archive/InputFile.h"
#include "archive/Paths.h"
#include "archive/Wildcard.h"
#include "support/TempFiles.h"

// A directory swapped for a link while the walk is inside the tree, as a
// racing process would swap it: defined here, closedir stands in for the C
// library's in this test program, and once armed, runs the swap as the walk
// closes the directory that is to be swapped (having read it to its end,
// before it enters what it found there). Unarmed, it is the C library's.
namespace walk_hook {
struct stat Watched;
bool Armed = false;
const char* SwapPath = nullptr;  // renamed to SwapPath + ".real", and a link put in its place
const char* LinkTo = nullptr;
}  // namespace walk_hook

extern "C" int closedir(DIR* dir) {
  static auto real = reinterpret_cast<int (*)(DIR*)>(dlsym(RTLD_NEXT, "closedir"));
  struct stat info;
  if (walk_hook::Armed && fstat(dirfd(dir), &info) == 0 && info.st_dev == walk_hook::Watched.st_dev &&
      info.st_ino == walk_hook::Watched.st_ino) {
    walk_hook::Armed = false;
    const std::string real_path = std::string(walk_hook::SwapPath) + ".real";
    if (rename(walk_hook::SwapPath, real_path.c_str()) != 0 || symlink(walk_hook::LinkTo, walk_hook::SwapPath) != 0)
      abort();
  }
  return real(dir);
}

namespace {

TEST(SplitFileArg, EveryFormOfArgument) {
  struct Case {
    const char* arg;
    const char* directory;
    const char* pattern;
  } cases[] = {
      {"*.txt", "", "*.txt"},        {"dir/sub/*.c", "dir/sub", "*.c"}, {"dir\\sub\\name", "", "dir\\sub\\name"},
      {"dir/", "dir", "*"},          {"/x", "/", "x"},                  {"/", "/", "*"},
      {".", ".", "*"},               {"..", "..", "*"},                 {"./x", ".", "x"},
      {"X:", "", "X:"},              {"X:name", "", "X:name"},          {"X:/name", "X:", "name"},
      {"a\\b/c:d", "a\\b", "c:d"},  {"", "", "*"},
  };
  for (const Case& c : cases) {
    FileSpec spec = SplitFileArg(c.arg);
    EXPECT_EQ(spec.Directory, c.directory) << "argument '" << c.arg << "'";
    EXPECT_EQ(spec.Pattern, c.pattern) << "argument '" << c.arg << "'";
  }
}

TEST(Wildcards, WildCompareRules) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"*", "", true},          {"*", "anything", true}, {"**", "", false},     {"**", "x", true},
      {"a**", "a", false},      {"a**", "ab", true},     {"*.*", "abc", false}, {"*.*", "a.c", true},
      {"?", "", false},         {"?", "a", true},        {"a?c", "abc", true},  {"a?c", "ac", false},
      {"*.TXT", "a.txt", false}, {"a/b", "a\\b", false}, {"abc", "ab", false},  {"ab", "abc", false},
      {"*x*y", "axbxcy", true}, {"?:*", "X:", true},     {"?:*", "X", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildCompare(c.pattern, c.text) == 0, c.matches) << c.pattern << " vs '" << c.text << "'";
}

// The straightforward recursive matcher, tried split by split; exponential on
// patterns with many '*', kept as the reference for WildCompare's results.
int RecursiveWildCompare(const char* pattern, const char* text) {
  for (;;) {
    if (*pattern == '*') {
      const char* rest = pattern + 1;
      for (; *text != 0; text++)
        if (RecursiveWildCompare(rest, text) == 0) return 0;
      return *rest == 0 ? 0 : 1;
    }
    if (*text == 0) return *pattern == 0 ? 0 : 1;
    if (*pattern != '?' && *pattern != *text) return 1;
    pattern++;
    text++;
  }
}

TEST(Wildcards, WildCompareAgreesWithRecursiveMatcher) {
  // A small alphabet makes matches and near misses common; names may hold
  // '*', '?' and '.' themselves.
  std::mt19937 rng(104);
  const char alphabet[] = "ab.*?";
  auto randomText = [&](size_t maxLength) {
    std::string s(rng() % (maxLength + 1), ' ');
    for (char& c : s) c = alphabet[rng() % 5];
    return s;
  };
  int matches = 0;
  for (int i = 0; i < 5000; i++) {
    std::string pattern = randomText(i % 2 ? 10 : 4);
    std::string text = randomText(i % 3 ? 12 : 3);
    for (char& c : text)
      if (rng() % 2) c = "ab."[rng() % 3];
    int expected = RecursiveWildCompare(pattern.c_str(), text.c_str());
    ASSERT_EQ(WildCompare(pattern.c_str(), text.c_str()), expected) << pattern << " vs '" << text << "'";
    matches += expected == 0;
  }
  EXPECT_GT(matches, 500);  // both outcomes well exercised
}

TEST(Wildcards, WildCompareManyStarsOnLongNames) {
  const std::string as(100, 'a');
  EXPECT_NE(WildCompare("*a*a*a*a*a*a*b", as.c_str()), 0);
  EXPECT_EQ(WildCompare("*a*a*a*a*a*a*b", (as + "b").c_str()), 0);
  EXPECT_EQ(WildCompare("*a*a*a*a*a*a*", as.c_str()), 0);
  EXPECT_NE(WildCompare("*a*a*a*a*a*a**", std::string(6, 'a').c_str()), 0);
  const std::string longName(4000, 'a');
  EXPECT_NE(WildCompare("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", longName.c_str()), 0);
  EXPECT_NE(WildCompare("a?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*.", longName.c_str()), 0);
}

TEST(Wildcards, WildMatchRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.txt", "dir/a.txt", true}, {"dir\\*.txt", "dir/a.txt", false}, {"dir/*.txt", "dir\\a.txt", false},
      {"dir\\*", "dir\\a.txt", true},
      {"a?c", "abc", true},         {"a?c", "ac", false},               {"*", "", true},
      {"**", "", true},             {"abc", "abcd", false},             {"abc", "abc", true},
      {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},         {"*a", "banana", true},
      {"A*", "abc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildMatch(c.pattern, c.name), c.matches ? 1 : 0) << c.pattern << " vs '" << c.name << "'";
}

TEST(FileEntryOrder, KeyIsTheTextAfterTheLastDot) {
  auto before = [](const char* a, const char* b) { return FileEntry{a, 0} < FileEntry{b, 0}; };
  EXPECT_TRUE(before("x.tar.gz", "a.txt"));       // gz < txt
  EXPECT_TRUE(before("a.TXT", "B.txt"));          // TXT < txt
  EXPECT_FALSE(before("B.txt", "a.TXT"));
  EXPECT_TRUE(before("old.dir/Makefile", "x.e"));  // key 'dir/Makefile'
  EXPECT_TRUE(before("README", "a.c"));            // 'README' < 'c'
  EXPECT_TRUE(before("a.c", "b.cc"));              // prefix orders first
  EXPECT_TRUE(before("z.a", "a.\xE9"));            // bytes compare unsigned
  EXPECT_FALSE(before("a.c", "b.c"));
  EXPECT_FALSE(before("b.c", "a.c"));
}

TEST(Paths, SkipRootDropsLeadingSlashesOnly) {
  struct Case {
    const char* path;
    const char* rest;
  } cases[] = {{"X:/a/b", "X:/a/b"}, {"//srv/x", "srv/x"}, {"X:a", "X:a"},
               {"./a", "./a"},       {"\\\\a", "\\\\a"},   {"/", ""}};
  for (const Case& c : cases) EXPECT_STREQ(c.path + SkipRoot(c.path), c.rest) << c.path;
}

TEST(Paths, SafeOutputNameKeepsExtractionBelowTheTarget) {
  struct Case {
    const char* stored;
    NameSafety safety;
    const char* output;
  } cases[] = {
      {"a/b.txt", NameSafety::Safe, "a/b.txt"},
      {"./a", NameSafety::Safe, "./a"},
      {"a..b/c..", NameSafety::Safe, "a..b/c.."},
      {"/etc/passwd", NameSafety::Stripped, "etc/passwd"},
      {"\\\\srv\\x", NameSafety::Safe, "\\\\srv\\x"},  // one name: '\\' is no separator
      {"C:/win", NameSafety::Safe, "C:/win"},
      {"../../x", NameSafety::Stripped, "x"},
      {"..\\x", NameSafety::Safe, "..\\x"},
      {"a/..\\x", NameSafety::Safe, "a/..\\x"},
      {"/../x", NameSafety::Stripped, "x"},
      {"a/../../x", NameSafety::Refused, ""},
      {"a/..", NameSafety::Refused, ""},
      {"..", NameSafety::Refused, ""},
      {"/", NameSafety::Refused, ""},
      {"", NameSafety::Refused, ""},
  };
  for (const Case& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(SafeOutputName(c.stored, out), c.safety) << c.stored;
    EXPECT_EQ(out, c.output) << c.stored;
  }
}

// A temporary tree, entered as the current directory for the scan.
class FileScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    Write("a.txt", 3);
    Write("b.c", 5);
    Write("dir/c.txt", 7);
    Write("dir/sub/d.bin", 11);
    Write("dir.txt/e.c", 13);
    Write("dir.txt/f", 1);
    Write("loop/g.txt", 2);
    ASSERT_EQ(symlink("..", "loop/up"), 0);        // a cycle through a link
    ASSERT_EQ(symlink("a.txt", "link.txt"), 0);    // a link to a file counts as the file
  }
  void TearDown() override { ASSERT_EQ(chdir(oldCwd_), 0); }
  void Write(const std::string& path, size_t size) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) MakePath(path.substr(0, slash).c_str());
    std::ofstream(path) << std::string(size, 'x');
  }
  static FileScan Expand(const std::vector<std::string>& args, bool recurse) {
    FileScan scan;
    scan.Recurse = recurse;
    return ExpandFileArgs(args.begin(), args.end(), scan);
  }
  // The paths found in scan order.
  static std::vector<std::string> Found(const std::vector<std::string>& args, bool recurse) {
    std::vector<std::string> paths;
    for (const FileEntry& e : Expand(args, recurse).Found) paths.push_back(e.Path);
    return paths;
  }
  // The paths found, sorted, each with the size of the file it leads to,
  // which tells the fixture's files apart.
  static std::vector<std::string> Scan(const std::vector<std::string>& args, bool recurse) {
    std::vector<std::string> paths;
    for (const FileEntry& e : Expand(args, recurse).Found) {
      struct stat info;
      int64_t size = stat(e.Path.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
      paths.push_back(e.Path + ":" + std::to_string(size));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Everything the scan leaves for the caller to report, sorted.
  static std::vector<std::string> Reported(const std::vector<std::string>& args, bool recurse) {
    FileScan scan = Expand(args, recurse);
    std::vector<std::string> lines;
    for (const std::string& arg : scan.Unmatched) lines.push_back("'" + arg + "' unmatched");
    for (const std::string& path : scan.Directories) lines.push_back(path + " directory");
    for (const SkippedInput& s : scan.Skipped) lines.push_back(s.Path + " " + s.Reason + (s.Notice ? " (notice)" : ""));
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  using List = std::vector<std::string>;
  TempDir tmp_{"filelist"};
  std::string root_ = tmp_.Path();
  char oldCwd_[4096];
};

TEST_F(FileScanTest, ArgumentsAndRecursion) {
  EXPECT_EQ(Scan({"*"}, false), (List{"a.txt:3", "b.c:5", "link.txt:3"}));
  EXPECT_EQ(Scan({""}, true), List{});
  EXPECT_EQ(Scan({"."}, false), (List{"./a.txt:3", "./b.c:5", "./link.txt:3"}));
  EXPECT_EQ(Scan({"dir"}, false), List{});
  EXPECT_EQ(Scan({"dir"}, true), (List{"dir/c.txt:7", "dir/sub/d.bin:11"}));
  EXPECT_EQ(Scan({"dir/"}, false), (List{"dir/c.txt:7"}));
  EXPECT_EQ(Scan({"dir/*"}, true), (List{"dir/c.txt:7", "dir/sub/d.bin:11"}));
  // "." and "name/.." name the directory they lead to, as its text does.
  EXPECT_EQ(Scan({"dir/."}, true), (List{"dir/c.txt:7", "dir/sub/d.bin:11"}));
  EXPECT_EQ(Scan({"dir/sub/.."}, false), (List{"dir/c.txt:7"}));
  EXPECT_EQ(Scan({"dir/sub/../c.txt", "./dir/./sub//d.bin"}, false), (List{"./dir/sub/d.bin:11", "dir/c.txt:7"}));
  EXPECT_EQ(Scan({"dir/.."}, false), (List{"./a.txt:3", "./b.c:5", "./link.txt:3"}));
  EXPECT_EQ(Scan({"dir/missing/.."}, true), List{});
  EXPECT_EQ(Scan({"*.TXT"}, true), List{});
  EXPECT_EQ(Scan({"a.txt", "a.txt"}, false), (List{"a.txt:3", "a.txt:3"}));
  // Only the argument's own directory is filtered: dir.txt is taken whole.
  EXPECT_EQ(Scan({"*.txt"}, true), (List{"a.txt:3", "dir.txt/e.c:13", "dir.txt/f:1", "link.txt:3"}));
  EXPECT_EQ(Scan({"missing/*", "d?r/x"}, true), List{});
}

TEST_F(FileScanTest, LinkLoopEndsAndLinkedDirectoryIsNotEntered) {
  EXPECT_EQ(Scan({"loop"}, true), (List{"loop/g.txt:2"}));
  EXPECT_EQ(Reported({"loop"}, true), List{"loop/up is a link to a directory, not followed (notice)"});
  List all = Scan({"*"}, true);
  EXPECT_EQ(all.size(), 8u);
  // Named, the link is the user's choice and is walked; the links below it
  // are not.
  EXPECT_EQ(Scan({"loop/up"}, true).size(), 8u);
  EXPECT_EQ(Reported({"loop/up"}, true), List{"loop/up/loop/up is a link to a directory, not followed (notice)"});
}

// Every argument and every entry met that adds nothing is reported with its
// reason. What a pattern or a walk meets that holds no data to store is a
// notice; an argument that stores nothing, and what might hold data, is an
// error.
TEST_F(FileScanTest, WhatIsNotTakenIsReported) {
  ASSERT_EQ(mkfifo("dir/pipe", 0600), 0);
  ASSERT_EQ(symlink("nowhere", "dir/dangling"), 0);
  ASSERT_EQ(symlink("../../loop", "dir/sub/looplink"), 0);
  ASSERT_EQ(symlink("self", "dir/self"), 0);
  ASSERT_EQ(mkdir("empty", 0700), 0);
  const std::string walkTo = "dir/sub/looplink is a link to a directory, not followed (notice)";
  const std::string dangling = "dir/dangling is a dangling link, not stored (notice)";
  const std::string pipe = "dir/pipe is not a regular file, not stored (notice)";
  const std::string loop = "dir/self is a link that leads to no file (Too many levels of symbolic links), not stored";
  const std::string leftOut = " is a directory, not stored; -r stores what it holds (notice)";
  struct Case {
    std::vector<std::string> args;
    bool recurse;
    List reported;
  } cases[] = {
      {{""}, false, {"'' unmatched"}},
      {{"missing", "dir/missing", "a.txt/x", "*.none", "missing/*"}, false,
       {"'*.none' unmatched", "'a.txt/x' unmatched", "'dir/missing' unmatched", "'missing' unmatched",
        "'missing/*' unmatched"}},
      {{"dir"}, false, {"dir directory"}},
      {{"d*"}, false, {"d* matches only directories, none stored; -r stores what they hold"}},
      {{"*"}, false, {"dir" + leftOut, "dir.txt" + leftOut, "empty" + leftOut, "loop" + leftOut}},
      {{"dir/*"}, false, {dangling, pipe, loop + " (notice)", "dir/sub" + leftOut}},
      {{"dir/"}, false, {dangling, pipe, loop + " (notice)", "dir/sub" + leftOut}},
      {{"dir/pipe", "dir/dangling", "dir/self"}, false,
       {"dir/dangling is a dangling link, not stored", "dir/pipe is not a regular file, not stored", loop}},
      {{"dir/pi*"}, false, {"dir/pi* names no file that can be stored; nothing is stored from it", pipe}},
      {{"d*"}, true, {dangling, pipe, loop + " (notice)", walkTo}},
      {{"dir", "dir.txt"}, true, {dangling, pipe, loop + " (notice)", walkTo}},
      {{"empty", "a.txt"}, true, {"empty names no file that can be stored; nothing is stored from it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.recurse ? " -r" : ""));
    EXPECT_EQ(Reported(c.args, c.recurse), c.reported);
  }
  EXPECT_EQ(Scan({"d*"}, true), (List{"dir.txt/e.c:13", "dir.txt/f:1", "dir/c.txt:7", "dir/sub/d.bin:11"}));
}

// Names given one by one are looked up, not matched against their
// directory's listing, yet list as a pattern does when given in its order:
// the archive of a list depends on its order.
TEST_F(FileScanTest, NamedFilesListAsThePatternDoes) {
  for (int i = 0; i < 40; i++) Write("many/" + std::to_string(i * 7919 % 40) + (i % 3 ? ".c" : ".txt"), size_t(i));
  List byPattern = Found({"many/*"}, false);
  ASSERT_EQ(byPattern.size(), 40u);
  EXPECT_EQ(Found(byPattern, false), byPattern);
  List reversed(byPattern.rbegin(), byPattern.rend());
  EXPECT_EQ(Found(reversed, false), reversed);
}

// The walk keeps no directory open while it descends, so a tree deeper than
// the descriptor limit is listed whole.
TEST_F(FileScanTest, DeepTreeUnderALowDescriptorLimit) {
  std::string deep = "deep";
  for (int i = 0; i < 60; i++) deep += "/d";
  Write(deep + "/bottom.txt", 6);
  Write("deep/top.txt", 4);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{12, 12};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(99);
    _exit(Scan({"deep"}, true) == List{deep + "/bottom.txt:6", "deep/top.txt:4"} && Reported({"deep"}, true).empty()
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileScanTest, UnreadableDirectoryAddsNothingAndIsReported) {
  Write("locked/h.txt", 4);
  Write("open/i.txt", 5);
  Write("searchable/j.txt", 6);
  ASSERT_EQ(chmod("locked", 0), 0);
  ASSERT_EQ(chmod("searchable", 0111), 0);
  // Root reads every directory: the scan then runs in a child process that
  // has given up its privileges, and reports through its exit status.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (chmod(root_.c_str(), 0755) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    const std::string unreadable = " is a directory that cannot be read (Permission denied); nothing in it is stored";
    bool ok = Scan({"locked"}, true).empty() && Reported({"locked"}, true) == List{"locked" + unreadable} &&
              Scan({"locked/*"}, false).empty() && Reported({"locked/*"}, false) == List{"locked" + unreadable} &&
              Scan({"*"}, true) == List{"a.txt:3", "b.c:5", "dir.txt/e.c:13", "dir.txt/f:1", "dir/c.txt:7",
                                        "dir/sub/d.bin:11", "link.txt:3", "loop/g.txt:2", "open/i.txt:5"} &&
              // A name is looked up, so a directory that can be searched but
              // not listed still yields it.
              Scan({"searchable/j.txt"}, false) == List{"searchable/j.txt:6"};
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot give up privileges here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileScanTest, LargeSizesAreKeptWhole) {
  int fd = open("big", O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 0x80000005ll), 0);  // sparse: no disk used
  close(fd);
  EXPECT_EQ(Scan({"big"}, false), List{"big:2147483653"});
  // Looked up by the scan, the size is the whole 64-bit one.
  FileScan scan = Expand({"big"}, false);
  ASSERT_EQ(scan.Found.size(), 1u);
  EXPECT_EQ(scan.Found[0].Size, 0x80000005ll);
  EXPECT_EQ(FileSizeOf("big"), 0x80000005ll);
  EXPECT_EQ(FileSizeOf("missing"), 0);
}

// What the scan met is what the add stores. An entry, or a directory, that
// another process replaces between the scan and the add's check is named
// and not stored, and the add fails as it does for a file that changed:
// nothing from where a link now leads is stored under the name the scan
// met. The test stands between the two itself, as a racing process would.
TEST_F(FileScanTest, WhatIsReplacedAfterTheScanIsNamedAndNotStored) {
  Write("elsewhere/sub/d.bin", 17);
  Write("elsewhere/c.txt", 19);
  struct Case {
    std::vector<std::string> args;
    const char* swap;  // run in the tree after the scan
    const char* named;
    List stored;
  } cases[] = {
      // A walked directory swapped for a link to another one.
      {{"t0"}, "mv t0/sub t0/old && ln -s ../elsewhere/sub t0/sub", "t0/sub/d.bin", {"t0/c.txt"}},
      // A walked file swapped for a link.
      {{"t1"}, "mv t1/c.txt t1/old && ln -s ../elsewhere/c.txt t1/c.txt", "t1/c.txt", {"t1/sub/d.bin"}},
      // A link the scan followed, pointed elsewhere.
      {{"t2/c.txt", "t2/link"}, "ln -sfn ../elsewhere/c.txt t2/link", "t2/link", {"t2/c.txt"}},
      // The directory named, moved away and replaced by another.
      {{"t3/sub/*"}, "mv t3/sub t3/old && cp -r elsewhere/sub t3/sub", "t3/sub/d.bin", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.swap);
    const std::string top = c.args[0].substr(0, 2);
    Write(top + "/c.txt", 7);
    Write(top + "/sub/d.bin", 11);
    if (top == "t2") {
      ASSERT_EQ(symlink("c.txt", "t2/link"), 0);
    }
    FileScan scan = Expand(c.args, true);
    ASSERT_EQ(system(c.swap), 0);

    auto archive = std::make_unique<Archive>();
    archive->Init();
    archive->SetMethod(0x10000, 0);
    const std::string path = top + ".vx";
    testing::internal::CaptureStderr();
    const DriverResult r = archive->AddToNew(path.c_str(), scan.Found);
    const std::string said = testing::internal::GetCapturedStderr();
    CloseFd(archive->Fd);
    archive->Close();
    EXPECT_EQ(r.Status, int(c.stored.size()));
    EXPECT_EQ(r.FilesFailed, 1u);
    EXPECT_NE(said.find(std::string(c.named) + " was replaced after it was listed"), std::string::npos) << said;
    if (c.stored.empty()) continue;  // nothing to store: no archive is made
    auto reader = std::make_unique<Archive>();
    reader->Init();
    ASSERT_EQ(reader->Open(path.c_str(), true), 0);
    List names;
    EXPECT_EQ(reader->List(0, nullptr, names), int(c.stored.size()));
    EXPECT_EQ(names, c.stored);
    CloseFd(reader->Fd);
    reader->Close();
  }
}

// The walk opens a directory it met by its path, which goes through every
// directory above it: one of those swapped for a link after the walk read
// it would lead the walk elsewhere, and what it found there would be stored
// under the names of the tree. A directory whose ".." is not the one the
// walk read it from is named and not read. At each depth of the tree below
// the swapped directory.
TEST_F(FileScanTest, ADirectorySwappedForALinkDuringTheWalkIsNotEntered) {
  Write("s/a/mine.txt", 3);
  Write("s/a/b/file.txt", 4);
  Write("s/a/b/c/deep.txt", 5);
  Write("other/b/file.txt", 6);
  Write("other/b/c/deep.txt", 7);
  struct Case {
    const char* watched;  // the swap comes as the walk closes it
    List found;
    const char* named;
  } cases[] = {
      // Read s/a, then swapped: s/a/b would be other/b.
      {"s/a", {"s/a/mine.txt"}, "s/a/b"},
      // Read s/a/b, then s/a swapped: s/a/b/c would be other/b/c.
      {"s/a/b", {"s/a/b/file.txt", "s/a/mine.txt"}, "s/a/b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.watched);
    if (access("s/a.real", F_OK) == 0) {
      ASSERT_EQ(unlink("s/a"), 0);
      ASSERT_EQ(rename("s/a.real", "s/a"), 0);
    }
    ASSERT_EQ(stat(c.watched, &walk_hook::Watched), 0);
    walk_hook::SwapPath = "s/a";
    walk_hook::LinkTo = "../other";
    walk_hook::Armed = true;
    FileScan scan = Expand({"s"}, true);
    ASSERT_FALSE(walk_hook::Armed) << "the walk never closed " << c.watched;
    // Each taken from the directory it lies in within the tree, now s/a.real.
    List found;
    for (const FileEntry& e : scan.Found) {
      struct stat directory;
      const std::string in = "s/a.real" + e.Path.substr(3, e.NameAt - 3);
      found.push_back(e.Path + (stat(in.c_str(), &directory) == 0 && e.Directory.Is(directory) ? "" : " from elsewhere"));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found);
    ASSERT_EQ(scan.Skipped.size(), 1u);
    EXPECT_EQ(scan.Skipped[0].Path, c.named);
    EXPECT_FALSE(scan.Skipped[0].Notice);
    EXPECT_NE(scan.Skipped[0].Reason.find("is no longer below the directory the walk read it from"), std::string::npos)
        << scan.Skipped[0].Reason;
  }
}

// A kernel file is read whole at its check into the read-ahead store, the
// only place it can be read from: small files met before it, which fill the
// store, leave it room. Here they would fill it to its last byte.
TEST_F(FileScanTest, AKernelFileMetAfterAFullStoreIsStillReadWhole) {
  std::vector<FileEntry> files;
  for (int i = 0; i < 2048; i++) {
    const std::string path = "fill/" + std::to_string(i);
    Write(path, i < 2047 ? 16 << 10 : (16 << 10) - 1);
    files.push_back({path, -1});
  }
  files.push_back({"/proc/version", -1});
  std::ifstream version("/proc/version");
  const std::string text((std::istreambuf_iterator<char>(version)), std::istreambuf_iterator<char>());
  ASSERT_GT(text.size(), 1u);
  uint32_t errors = 0;
  testing::internal::CaptureStderr();
  AddInputs inputs(files, nullptr, errors);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, 0u) << said;
  ASSERT_EQ(files.size(), 2049u);
  EXPECT_EQ(files.back().Size, int64_t(text.size()));
  int error = 0;
  CheckedInput* input = inputs.Ready(files.size() - 1, error);
  ASSERT_NE(input, nullptr);
  std::string read(text.size() + 1, '\0');
  EXPECT_EQ(input->Read(read.data(), read.size()), ssize_t(text.size()));
  EXPECT_EQ(read.substr(0, text.size()), text);
}

// Past the descriptor budget an input is closed after its check and opened
// again at its turn, where it must still be the file its check found: one
// replaced by another file is lost (the add is then undone), never read in
// its place. One whose directory was swapped for a link is opened in the
// directory its check met, if that is still at hand, or else lost.
TEST_F(FileScanTest, InputOpenedAgainAtItsTurnMustBeTheOneChecked) {
  const std::string checked(40 << 10, 'x');  // too large to be read at its check
  for (const char* path : {"u/keep/x.bin", "u/file/x.bin", "u/dir/x.bin"}) Write(path, checked.size());
  for (const char* path : {"other/x.bin", "other/y.bin"}) Write(path, checked.size() - 1);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // No descriptor to spare for holding an input.
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(99);
    std::vector<FileEntry> files = Expand({"u"}, true).Found;
    uint32_t errors = 0;
    AddInputs inputs(files, nullptr, errors);
    if (errors != 0 || inputs.Size() != 3) _exit(2);
    if (rename("other/y.bin", "u/file/x.bin") != 0 || rename("u/dir", "u/old") != 0 ||
        symlink("../other", "u/dir") != 0)
      _exit(99);
    int wrong = 0;
    for (size_t i = 0; i < files.size(); i++) {
      int error = 0;
      CheckedInput* input = inputs.Ready(i, error);
      std::string read(checked.size() + 1, '\0');
      const bool whole = input != nullptr && input->Read(read.data(), read.size()) == ssize_t(checked.size()) &&
                         read.compare(0, checked.size(), checked) == 0;
      const bool lost = input == nullptr && error == ErrInputLost;
      if (files[i].Path == "u/keep/x.bin")
        wrong += !whole;
      else if (files[i].Path == "u/file/x.bin")
        wrong += !lost;
      else
        wrong += !whole && !lost;
    }
    _exit(wrong == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
