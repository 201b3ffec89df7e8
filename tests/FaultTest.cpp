// Faults from outside the archive, through the built vexlor program: a disk
// that fills up during `a` and `x`, input files that change while they are
// read, and an `a` killed mid-way. In every case the archive must stay
// usable and the program must not report a failure as success.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/RunVexlor.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Text-like bytes that code quickly at level 0, so a read of many MB takes
// long enough to be interrupted, and noise that does not compress.
std::string Lines(size_t size, uint32_t salt) {
  std::string s;
  s.reserve(size + 64);
  for (uint32_t i = 0; s.size() < size; ++i) s += "record " + std::to_string(i * 2654435761u ^ salt) + " of the log\n";
  s.resize(size);
  return s;
}

std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

class Fault : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexlor-fault-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Path(const std::string& name) const { return (Dir / name).string(); }
  VexlorRun Vexlor(const std::vector<std::string>& args) { return RunVexlor(Dir.string(), args); }

  fs::path Dir;
};

// Runs a shell script in a private mount namespace where `$M` is a fresh
// tmpfs of the given size; false when this machine does not allow it.
bool InSmallDisk(const fs::path& dir, const std::string& size, const std::string& script) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) return false;
  fs::create_directories(dir / "mnt");
  WriteFile(dir / "script.sh", "set -u\nM='" + (dir / "mnt").string() + "'\nmount -t tmpfs -o size=" + size +
                                   " tmpfs \"$M\" || exit 97\ncd '" + dir.string() + "'\n" + script);
  int r = std::system(("unshare -rm sh '" + (dir / "script.sh").string() + "'").c_str());
  return !(WIFEXITED(r) && WEXITSTATUS(r) == 97);
}

TEST_F(Fault, FullDiskDuringAddLeavesTheArchiveAsItWas) {
  WriteFile(Path("small.txt"), Lines(3000, 1));
  WriteFile(Path("big.bin"), Noise(3 << 20, 2));
  const std::string vexlor = VEXLOR_BINARY_DIR "/vexlor";
  // The tmpfs holds the first archive but not the second add's segment;
  // a new archive that cannot be completed must not be left behind either.
  const std::string script = "V='" + vexlor + "'\n" +
                             "\"$V\" a \"$M/arc\" small.txt > first.out; echo $? > first.status\n"
                             "cp \"$M/arc\" before.vx\n"
                             "\"$V\" a \"$M/arc\" big.bin > add.out 2> add.err; echo $? > add.status\n"
                             "cp \"$M/arc\" after.vx\n"
                             "rm -f \"$M/arc\"\n"
                             "\"$V\" a \"$M/new\" big.bin > new.out; echo $? > new.status\n"
                             "test -e \"$M/new\"; echo $? > new.missing\n";
  if (!InSmallDisk(Dir, "1M", script)) GTEST_SKIP() << "no private mount namespace with tmpfs here (unshare -rm)";
  ASSERT_EQ(ReadFile(Path("first.status")), "0\n") << ReadFile(Path("first.out"));
  EXPECT_EQ(ReadFile(Path("add.status")), "2\n") << ReadFile(Path("add.out"));
  EXPECT_TRUE(Contains(ReadFile(Path("add.err")), " no files processed ! ")) << ReadFile(Path("add.err"));
  EXPECT_TRUE(Contains(ReadFile(Path("add.err")), "Cannot write the archive: No space left on device"))
      << ReadFile(Path("add.err"));
  EXPECT_EQ(ReadFile(Path("after.vx")), ReadFile(Path("before.vx")));
  EXPECT_EQ(ReadFile(Path("new.status")), "2\n") << ReadFile(Path("new.out"));
  EXPECT_EQ(ReadFile(Path("new.missing")), "1\n") << "a new archive without a segment is removed";
  VexlorRun test = Vexlor({"t", "after.vx"});
  EXPECT_EQ(test.Status, 0) << test.Out;
}

TEST_F(Fault, FullDiskDuringExtractIsAnError) {
  WriteFile(Path("big.bin"), Noise(3 << 20, 3));
  WriteFile(Path("small.txt"), Lines(3000, 4));
  ASSERT_EQ(Vexlor({"a", "arc", "small.txt", "big.bin"}).Status, 0);
  const std::string script = "\"" VEXLOR_BINARY_DIR "/vexlor\" x arc \"$M/out\" > x.out 2> x.err; echo $? > x.status\n";
  if (!InSmallDisk(Dir, "1M", script)) GTEST_SKIP() << "no private mount namespace with tmpfs here (unshare -rm)";
  EXPECT_EQ(ReadFile(Path("x.status")), "2\n") << ReadFile(Path("x.out"));
  EXPECT_TRUE(Contains(ReadFile(Path("x.err")), "No space left on device")) << ReadFile(Path("x.err"));
  // Files that could not be written are counted apart, never as extracted.
  EXPECT_FALSE(Contains(ReadFile(Path("x.out")), "Extracted 2 file(s).")) << ReadFile(Path("x.out"));
  EXPECT_TRUE(Contains(ReadFile(Path("x.err")), "file(s) not extracted.")) << ReadFile(Path("x.err"));
}

// Changes an input file while `a` reads it, then checks that what was stored
// passes its own checksum and is a state the file really had.
TEST_F(Fault, FileChangingWhileReadIsStoredConsistently) {
  const size_t size = 32 << 20;
  const std::string original = Lines(size, 5);
  enum Change { Shrink, Grow, Rewrite };
  for (Change change : {Shrink, Grow, Rewrite}) {
    SCOPED_TRACE(change == Shrink ? "shrinks" : change == Grow ? "grows" : "is rewritten");
    fs::remove(Path("arc"));
    fs::remove_all(Path("out"));
    WriteFile(Path("moving.txt"), original);
    VexlorProcess add = StartVexlor(Dir.string(), {"a", "-m0", "arc", "moving.txt"});
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    int fd = open(Path("moving.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (change == Shrink) {
      ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    } else if (change == Grow) {
      std::string more = Lines(8 << 20, 6);
      ASSERT_EQ(pwrite(fd, more.data(), more.size(), off_t(size)), ssize_t(more.size()));
    } else {
      std::string other = Lines(size, 7);
      for (size_t at = 0; at < size; at += 1 << 20) ASSERT_EQ(pwrite(fd, other.data() + at, 1 << 20, off_t(at)), 1 << 20);
    }
    close(fd);
    VexlorRun done = FinishVexlor(add);
    ASSERT_TRUE(done.Status == 0 || done.Status == 2) << done.Out;
    VexlorRun test = Vexlor({"t", "arc"});
    EXPECT_EQ(test.Status, 0) << test.Out;
    ASSERT_EQ(Vexlor({"x", "arc", Path("out")}).Status, 0);
    std::string stored = ReadFile(Path("out/moving.txt"));
    if (change == Shrink) {
      EXPECT_LE(stored.size(), size);
      EXPECT_EQ(stored, original.substr(0, stored.size())) << "a prefix of what the file held";
    } else if (change == Grow) {
      EXPECT_EQ(stored, original) << "the size found when the list was made";
    } else {
      EXPECT_EQ(stored.size(), size);
    }
  }
}

TEST_F(Fault, AddKilledMidwayThenAddAgainKeepsEveryEarlierFile) {
  WriteFile(Path("early1.txt"), Lines(20000, 8));
  WriteFile(Path("early2.bin"), Noise(30000, 9));
  ASSERT_EQ(Vexlor({"a", "arc", "early1.txt", "early2.bin"}).Status, 0);
  WriteFile(Path("big.txt"), Lines(48 << 20, 10));
  int round = 0;
  // Kills early (file table, first chunks), in the middle and late.
  for (int delay : {5, 60, 250, 700}) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    VexlorProcess add = StartVexlor(Dir.string(), {"a", "-m0", "arc", "big.txt"});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    kill(add.Pid, SIGKILL);
    FinishVexlor(add);
    std::string late = "late" + std::to_string(round++) + ".txt";
    WriteFile(Path(late), Lines(5000, uint32_t(delay)));
    VexlorRun again = Vexlor({"a", "arc", late});
    EXPECT_EQ(again.Status, 0) << again.Out;
    VexlorRun test = Vexlor({"t", "arc"});
    EXPECT_EQ(test.Status, 0) << test.Out;
    fs::remove_all(Path("out"));
    ASSERT_EQ(Vexlor({"x", "arc", Path("out")}).Status, 0);
    EXPECT_EQ(ReadFile(Path("out/early1.txt")), ReadFile(Path("early1.txt")));
    EXPECT_EQ(ReadFile(Path("out/early2.bin")), ReadFile(Path("early2.bin")));
    EXPECT_EQ(ReadFile(Path("out/" + late)), ReadFile(Path(late)));
  }
}

}  // namespace
