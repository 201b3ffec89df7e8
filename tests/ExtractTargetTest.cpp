// What `x` does to the file system, end to end through the built program:
// links standing in the target, relative output directories, modes under
// the umask, names that hold any byte but '/', damage named by file, and
// which messages go to standard error.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempFiles.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int Status = -1;
  std::string Out;  // standard output
  std::string Err;  // standard error
};

class ExtractTarget : public ::testing::Test {
 protected:

  // Runs vexlor in dir (relative to Dir) under the shell; prefix may set
  // the umask.
  Outcome Vexlor(const std::vector<std::string>& args, const std::string& dir = ".", const std::string& prefix = "") {
    std::string command = "cd " + Quote((Dir / dir).string()) + " && " + prefix + " " VEXLOR_BINARY_DIR "/vexlor";
    for (const std::string& a : args) command += " " + Quote(a);
    command += " >" + Quote((Dir / "run.out").string()) + " 2>" + Quote((Dir / "run.err").string());
    int r = std::system(command.c_str());
    Outcome run;
    run.Status = WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    run.Out = ReadFile(Dir / "run.out");
    run.Err = ReadFile(Dir / "run.err");
    return run;
  }

  // An archive of src/ holding the given names and contents (names relative
  // to src, directories made as needed).
  void MakeArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(Dir / "src");
    std::vector<std::string> args = {"a", "-r", (Dir / "arc").string()};
    for (const auto& [name, data] : files) {
      fs::create_directories((Dir / "src" / name).parent_path());
      WriteFile(Dir / "src" / name, data);
      std::string top = name.substr(0, name.find('/'));
      if (std::find(args.begin(), args.end(), top) == args.end()) args.push_back(top);
    }
    Outcome add = Vexlor(args, "src");
    ASSERT_EQ(add.Status, 0) << add.Out << add.Err;
  }

  TempDir Tmp{"target"};
  fs::path Dir = Tmp.Path();
};

// Each layout puts links into the target before extracting; nothing outside
// the target may change, whatever the links point at.
TEST_F(ExtractTarget, LinksInTheTargetAreNeverFollowed) {
  struct Case {
    const char* what;
    const char* stored;   // the archive's one file
    const char* link;     // in out/, pointing to outside/<target>
    const char* target;   // "" for a dangling link
    int status;
    const char* message;  // on standard error; "" for none
  } cases[] = {
      {"linked directory component", "sub/r.txt", "sub", "dir", 2, "sub is a symbolic link or not a directory"},
      {"linked final name", "f", "f", "file", 0, ""},
      {"final name linked to a directory", "d", "d", "dir", 0, ""},
      {"dangling final name", "g", "g", "missing", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dir);
    fs::create_directories(Dir / "outside/dir");
    WriteFile(Dir / "outside/file", "outside file");
    WriteFile(Dir / "outside/dir/keep", "kept");
    MakeArchive({{c.stored, "from the archive"}});
    fs::create_directories(Dir / "out");
    fs::create_symlink(Dir / "outside" / c.target, Dir / "out" / c.link);

    Outcome x = Vexlor({"x", "arc", (Dir / "out").string()});
    EXPECT_EQ(x.Status, c.status) << x.Out << x.Err;
    if (*c.message != 0) {
      EXPECT_TRUE(Contains(x.Err, c.message)) << x.Err;
      EXPECT_TRUE(Contains(x.Err, c.stored)) << x.Err;
      EXPECT_TRUE(Contains(x.Out, "Extracted 0 file(s).")) << x.Out;
      EXPECT_TRUE(fs::is_symlink(Dir / "out" / c.link)) << "a refused path leaves the link alone";
    } else {
      EXPECT_EQ(x.Err, "");
      EXPECT_FALSE(fs::is_symlink(Dir / "out" / c.stored));
      EXPECT_EQ(ReadFile(Dir / "out" / c.stored), "from the archive");
    }
    // Outside is exactly as it was.
    EXPECT_EQ(ReadFile(Dir / "outside/file"), "outside file");
    EXPECT_EQ(ReadFile(Dir / "outside/dir/keep"), "kept");
    EXPECT_FALSE(fs::exists(Dir / "outside/missing"));
    EXPECT_FALSE(fs::exists(Dir / "outside/dir/r.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "outside/dir"), {}), 1);
  }
}

TEST_F(ExtractTarget, ExistingFilesAreReplacedNotWrittenThrough) {
  MakeArchive({{"h", "new"}, {"plain/x", "under a file"}, {"taken", "over a directory"}});
  fs::create_directories(Dir / "out/taken");
  WriteFile(Dir / "elsewhere", "hard linked");
  fs::create_hard_link(Dir / "elsewhere", Dir / "out/h");
  WriteFile(Dir / "out/plain", "a file where a directory is wanted");

  Outcome x = Vexlor({"x", "arc", "out"});
  EXPECT_EQ(x.Status, 2) << x.Out << x.Err;
  EXPECT_EQ(ReadFile(Dir / "out/h"), "new");
  EXPECT_EQ(ReadFile(Dir / "elsewhere"), "hard linked") << "a hard link's other name is not written";
  EXPECT_EQ(ReadFile(Dir / "out/plain"), "a file where a directory is wanted");
  EXPECT_TRUE(fs::is_directory(Dir / "out/taken"));
  EXPECT_TRUE(Contains(x.Err, "out/plain/x")) << x.Err;
  // Refused before any byte is written: no temporary, and nothing called a
  // file that was kept.
  EXPECT_TRUE(Contains(x.Err, "Cannot create out/taken: a directory of that name exists, not extracted\n")) << x.Err;
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "out/taken"), {}), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "out"), {}), 3) << "no temporary beside the names";
  EXPECT_TRUE(Contains(x.Out, "Extracted 1 file(s).")) << x.Out;
  EXPECT_TRUE(Contains(x.Err, " 2 file(s) not extracted.")) << x.Err;
}

TEST_F(ExtractTarget, RelativeOutputDirectoryLeavesTheCurrentDirectoryAlone) {
  MakeArchive({{"notes.txt", "archived notes"}});
  fs::create_directories(Dir / "work");
  WriteFile(Dir / "work/notes.txt", "the user's current notes");
  Outcome x = Vexlor({"x", "../arc", "restore"}, "work");
  EXPECT_EQ(x.Status, 0) << x.Out << x.Err;
  EXPECT_EQ(ReadFile(Dir / "work/notes.txt"), "the user's current notes");
  EXPECT_EQ(ReadFile(Dir / "work/restore/notes.txt"), "archived notes");
}

TEST_F(ExtractTarget, ModesFollowTheUmask) {
  MakeArchive({{"d/e/f.txt", "x"}});
  for (auto [mask, file, directory] : {std::tuple{022, 0644, 0755}, std::tuple{077, 0600, 0700}}) {
    SCOPED_TRACE(mask);
    fs::remove_all(Dir / "out");
    fs::remove(Dir / "new.vx");
    std::string umask = "umask " + std::to_string(mask / 8) + std::to_string(mask % 8) + " &&";
    ASSERT_EQ(Vexlor({"x", "arc", "out"}, ".", umask).Status, 0);
    ASSERT_EQ(Vexlor({"a", "new.vx", "src/d/e/f.txt"}, ".", umask).Status, 0);
    auto mode = [](const fs::path& p) {
      struct stat info;
      EXPECT_EQ(stat(p.c_str(), &info), 0) << p;
      return int(info.st_mode & 0777);
    };
    EXPECT_EQ(mode(Dir / "out/d/e/f.txt"), file);
    EXPECT_EQ(mode(Dir / "out/d"), directory);
    EXPECT_EQ(mode(Dir / "out/d/e"), directory);
    EXPECT_EQ(mode(Dir / "new.vx"), file);
  }
}

// The tree is walked by descriptors, not by paths: every name an add
// stores (271 bytes at most) comes back below any output directory, however
// long the two together. Only what the system itself refuses stops a file,
// named with the system's reason: here a component over 255 bytes.
TEST_F(ExtractTarget, EveryStoredNameComesBackBelowAnyOutputDirectory) {
  auto name = [](char c, size_t length) {  // components of 100 bytes
    std::string n;
    while (n.size() + 101 < length) n += std::string(100, c) + "/";
    return n + std::string(length - n.size(), c);
  };
  const std::string n248 = name('a', 248);
  const std::string n271 = name('b', 271);
  MakeArchive({{n248, "248"}, {n271, "271"}});
  fs::rename(Dir / "arc", Dir / "long.vx");
  // An add cannot store a component the system refuses; two joined in the
  // table make one of 261 bytes.
  fs::remove_all(Dir / "src");
  const std::string joined = std::string(130, 'u') + "_" + std::string(130, 'v');
  MakeArchive({{std::string(130, 'u') + "/" + std::string(130, 'v'), "too long a component"}, {"ok.txt", "ok"}});
  std::string table = ReadFile(Dir / "arc");
  size_t at = table.find("u/v");
  ASSERT_NE(at, std::string::npos);
  table[at + 1] = '_';
  WriteFile(Dir / "component.vx", table);

  std::string deep = (Dir / "deep").string();
  for (int i = 0; i < 12; i++) deep += "/" + std::string(60, char('c' + i));
  struct Case {
    const char* what;
    const char* archive;
    std::string out;  // "" for the current directory (here/)
    int status;
  } cases[] = {
      {"a 248-byte name below a nested output directory", "long.vx", "restore/home/user/backups/2026-12-13-nightly", 0},
      {"a 271-byte name in the current directory", "long.vx", "", 0},
      {"a 271-byte name below a 780-byte output directory", "long.vx", deep, 0},
      {"a component over 255 bytes", "component.vx", "out", 2},
      {"a component over 255 bytes, the output directory named with a '/'", "component.vx", "out/", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(Dir / "here");
    Outcome x = c.out.empty() ? Vexlor({"x", "../" + std::string(c.archive)}, "here")
                              : Vexlor({"x", c.archive, c.out});
    EXPECT_EQ(x.Status, c.status) << x.Out << x.Err;
    const fs::path target = c.out.empty() ? Dir / "here" : fs::path(c.out).is_absolute() ? fs::path(c.out) : Dir / c.out;
    if (c.status == 0) {
      EXPECT_EQ(x.Err, "");
      EXPECT_EQ(ReadFile(target / n248), "248");
      EXPECT_EQ(ReadFile(target / n271), "271");
    } else {
      EXPECT_TRUE(Contains(x.Err, "Cannot create out/" + joined + ": File name too long, not extracted\n"))
          << x.Err;
      EXPECT_EQ(ReadFile(target / "ok.txt"), "ok");
      EXPECT_TRUE(Contains(x.Err, " 1 file(s) not extracted.")) << x.Err;
    }
    fs::remove_all(target);
  }
}

// The walk holds the descriptors of a few levels only: a tree far deeper
// than the descriptor limit allows levels is extracted whole, its
// directories entered again where a later file goes back up, and files
// that follow each other deep down (one directory, or siblings) go on from
// the deepest level kept, not from the top.
TEST_F(ExtractTarget, DeepTreeUnderALowDescriptorLimit) {
  std::string deep;
  for (int i = 0; i < 130; i++) deep += "d/";
  const std::vector<std::pair<std::string, std::string>> files = {
      {deep + "bottom", "130 levels down"},
      {deep + "bottom2", "beside it"},
      {deep + "s/g", "below it"},
      {deep + "t/g", "beside that"},
      {deep.substr(0, 2 * 70) + "middle", "70 levels down"},
      {deep.substr(0, 2 * 120) + "e/side", "beside level 121"},
      {"d/top", "one level down"},
  };
  MakeArchive(files);
  Outcome x = Vexlor({"x", "arc", "out"}, ".", "ulimit -n 20 &&");
  EXPECT_EQ(x.Status, 0) << x.Out << x.Err;
  for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(Dir / "out" / name), data) << name.size();
}

// A cut stored name is told once per kind of cut, with how many names it
// took, not once per file.
TEST_F(ExtractTarget, ACutNameIsToldOncePerKindOfCut) {
  MakeArchive({{"Zq/a", "1"}, {"Zq/b", "2"}, {"Zq/c", "3"}, {"Yr/x", "4"}});
  // Front coding shares the first name's "Zq/" with the names after it.
  std::string archive = ReadFile(Dir / "arc");
  for (auto [from, to] : {std::pair{"Zq/", "../"}, std::pair{"Yr/", "/r/"}}) {
    size_t at = archive.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    archive.replace(at, 3, to);
  }
  WriteFile(Dir / "arc", archive);
  Outcome x = Vexlor({"x", "arc", "out"});
  EXPECT_EQ(x.Status, 0) << x.Out << x.Err;
  EXPECT_TRUE(Contains(x.Err, "Stored name ../a is extracted as a, as are 2 more whose names begin with ../\n")) << x.Err;
  EXPECT_TRUE(Contains(x.Err, "Stored name /r/x is extracted as r/x\n")) << x.Err;
  EXPECT_EQ(std::count(x.Err.begin(), x.Err.end(), '\n'), 2) << x.Err;
  for (auto [name, data] : {std::pair{"a", "1"}, std::pair{"b", "2"}, std::pair{"c", "3"}, std::pair{"r/x", "4"}})
    EXPECT_EQ(ReadFile(Dir / "out" / name), data) << name;
}

// Any byte but '/' and NUL is a name character: stored and restored as it
// is, shown escaped so it cannot drive the terminal or forge a listing line,
// and with the escape character escaped too, so that no two names print alike.
TEST_F(ExtractTarget, NamesWithAnyByteRoundTripAndPrintEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"back\\slash.txt", "back\\\\slash.txt"},
      {"a:colon.txt", "a:colon.txt"},
      {"with space.txt", "with space.txt"},
      {"\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"},
      {"new\nline.txt", "new\\nline.txt"},
      {"new\\nline.txt", "new\\\\nline.txt"},
      {"esc\x1b[31m.txt", "esc\\x1b[31m.txt"},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const Case& c : cases) files.push_back({c.name, "content of " + c.name});
  MakeArchive(files);

  Outcome list = Vexlor({"l", "arc"});
  EXPECT_EQ(list.Status, 0) << list.Err;
  EXPECT_TRUE(Contains(list.Out, "7 files in archive.")) << list.Out;
  EXPECT_FALSE(Contains(list.Out, "\x1b")) << "an escape byte reached the terminal";
  for (const Case& c : cases) EXPECT_TRUE(Contains(list.Out, "\n" + c.shown + "\n")) << c.shown << "\n" << list.Out;

  Outcome test = Vexlor({"t", "-v", "arc"});
  EXPECT_EQ(test.Status, 0) << test.Err;
  EXPECT_TRUE(Contains(test.Out, "new\\nline.txt  -- OK!\n")) << test.Out;
  EXPECT_FALSE(Contains(test.Out, "\x1b"));

  Outcome x = Vexlor({"x", "arc", "out"});
  EXPECT_EQ(x.Status, 0) << x.Err;
  for (const Case& c : cases) EXPECT_EQ(ReadFile(Dir / "out" / c.name), "content of " + c.name) << c.shown;
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "out"), {}), 7) << "'\\' and ':' made no directories";
}

// Damage in coded data names the damaged file and the files of its segment
// that depend on it; a later segment (another add) is still extracted.
TEST_F(ExtractTarget, DamageNamesTheFileAndSparesOtherSegments) {
  std::string noise(100000, ' ');
  uint32_t state = 1;
  for (char& c : noise) c = char((state = state * 1103515245u + 12345u) >> 24);
  MakeArchive({{"first.bin", noise}, {"later.txt", "coded after first.bin"}});
  size_t firstSegmentEnd = ReadFile(Dir / "arc").size();
  MakeArchive({{"second.txt", "a segment of its own"}});
  std::string archive = ReadFile(Dir / "arc");
  archive[firstSegmentEnd / 2] ^= 0x20;
  WriteFile(Dir / "arc", archive);
  for (const char* command : {"t", "x"}) {
    SCOPED_TRACE(command);
    Outcome r = Vexlor({command, "arc", "out"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(Contains(r.Err, "first.bin is damaged")) << r.Err;
    EXPECT_TRUE(Contains(r.Err, std::string("later.txt is not ") + (*command == 't' ? "checked" : "extracted") +
                                    ": an earlier file of its segment is damaged\n"))
        << r.Err;
    EXPECT_TRUE(Contains(r.Err, " 2 file(s) ")) << r.Err;
    EXPECT_TRUE(Contains(r.Err, " Error \n")) << r.Err;
    EXPECT_FALSE(Contains(r.Out, "damaged")) << r.Out;
    EXPECT_TRUE(Contains(r.Out, std::string(*command == 't' ? "Tested" : "Extracted") + " 1 file(s).")) << r.Out;
  }
  EXPECT_EQ(ReadFile(Dir / "out/second.txt"), "a segment of its own");
  EXPECT_FALSE(fs::exists(Dir / "out/later.txt"));
}

// A file that both cannot be created and is damaged is one failure, not two:
// the count line tells the user how many files are missing.
TEST_F(ExtractTarget, AFileCountsOnceAmongFailures) {
  std::string noise(100000, ' ');
  uint32_t state = 7;
  for (char& c : noise) c = char((state = state * 1103515245u + 12345u) >> 24);
  MakeArchive({{"first.bin", noise}, {"later.txt", "coded after first.bin"}});
  std::string archive = ReadFile(Dir / "arc");
  archive[archive.size() / 2] ^= 0x20;
  WriteFile(Dir / "arc", archive);
  fs::create_directories(Dir / "out/first.bin");
  Outcome r = Vexlor({"x", "arc", "out"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_TRUE(Contains(r.Err, "first.bin is damaged")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, " 2 file(s) not extracted.")) << r.Err;
  EXPECT_TRUE(fs::is_directory(Dir / "out/first.bin"));
  // Intact, the file is refused only for the directory at its name.
  fs::remove(Dir / "arc");
  MakeArchive({{"first.bin", noise}, {"later.txt", "coded after first.bin"}});
  r = Vexlor({"x", "arc", "out"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_TRUE(Contains(r.Err, "Cannot create out/first.bin: a directory of that name exists")) << r.Err;
  EXPECT_TRUE(Contains(r.Err, " 1 file(s) not extracted.")) << r.Err;
  EXPECT_TRUE(fs::is_directory(Dir / "out/first.bin"));
}

// Errors and notices go to standard error, the banner and listings to
// standard output, for every command.
TEST_F(ExtractTarget, ErrorsGoToStandardError) {
  MakeArchive({{"a.txt", "a"}});
  WriteFile(Dir / "foreign", "not an archive at all, just text");
  std::string archive = ReadFile(Dir / "arc");
  WriteFile(Dir / "cut", archive.substr(0, archive.size() - 5));
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"a", "foreign", "src/a.txt"}, "foreign is not a Vexlor archive"},
      {{"l", "cut"}, "the archive is damaged"},
      {{"t", "cut"}, "Error"},
      {{"x", "cut", "out"}, "Error"},
      {{"a", "-"}, "Unknown switch"},
      {{"q"}, "Invalid command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Outcome r = Vexlor(c.args);
    EXPECT_NE(r.Status, 0);
    EXPECT_TRUE(Contains(r.Err, c.error)) << r.Err;
    EXPECT_FALSE(Contains(r.Out, c.error)) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "Vexlor 1.0")) << r.Out;
  }
}

}  // namespace
