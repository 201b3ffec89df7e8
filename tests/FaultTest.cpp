// Faults from outside the archive, through the built vexlor program: a disk
// that fills up during `a` and `x`, input files that change while they are
// read, two adds on one archive, memory that runs out, and an `a` killed
// mid-way. In every case the archive must stay usable and the program must
// not report a failure as success.
//
// Changes "while a file is read" are made when inotify reports the first
// read of it: the add reads 0x7FFFFF bytes and codes them before it reads
// again, so the change lands in the middle of the file's reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FileFaults.h"
#include "support/RunVexlor.h"
#include "support/TempFiles.h"

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Little-endian field of an archive's bytes.
uint64_t Field(const std::string& bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
  return v;
}

class Fault : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (Dir / name).string(); }
  VexlorRun Vexlor(const std::vector<std::string>& args) { return RunVexlor(Dir.string(), args); }

  TempDir Tmp{"fault"};
  fs::path Dir = Tmp.Path();
};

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
// passes its own checksum, is a state the file really had, and is what its
// record, the segment's and the archive's totals say; every change is
// reported and fails the command, a rewrite that keeps the length too.
TEST_F(Fault, FileChangingWhileReadIsStoredAsRecorded) {
  const size_t size = 32 << 20;
  const std::string original = Lines(size, 5);
  enum Change { Shrink, Grow, Rewrite };
  for (Change change : {Shrink, Grow, Rewrite}) {
    SCOPED_TRACE(change == Shrink ? "shrinks" : change == Grow ? "grows" : "is rewritten");
    fs::remove(Path("arc"));
    fs::remove_all(Path("out"));
    WriteFile(Path("moving.txt"), original);
    FileWatch watch(Path("moving.txt"));
    VexlorProcess add = StartVexlor(Dir.string(), {"a", "-m0", "arc", "moving.txt"});
    ASSERT_TRUE(watch.Wait()) << "the add never read the file";
    int fd = open(Path("moving.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (change == Shrink) {
      ASSERT_EQ(ftruncate(fd, 12 << 20), 0);
    } else if (change == Grow) {
      std::string more = Lines(8 << 20, 6);
      ASSERT_EQ(pwrite(fd, more.data(), more.size(), off_t(size)), ssize_t(more.size()));
    } else {
      std::string other = Lines(size, 7);
      for (size_t at = 0; at < size; at += 1 << 20) ASSERT_EQ(pwrite(fd, other.data() + at, 1 << 20, off_t(at)), 1 << 20);
    }
    close(fd);
    VexlorRun done = FinishVexlor(add);
    if (change == Shrink) {
      EXPECT_EQ(done.Status, 2) << done.Out;
      EXPECT_TRUE(Contains(done.Out, "moving.txt shrank while it was read")) << done.Out;
    } else if (change == Grow) {
      EXPECT_EQ(done.Status, 2) << done.Out;
      EXPECT_TRUE(Contains(done.Out, "moving.txt grew while it was read")) << done.Out;
    } else {
      EXPECT_EQ(done.Status, 2) << done.Out;
      EXPECT_TRUE(Contains(done.Out, "moving.txt changed while it was read")) << done.Out;
    }
    VexlorRun test = Vexlor({"t", "arc"});
    EXPECT_EQ(test.Status, 0) << test.Out;
    ASSERT_EQ(Vexlor({"x", "arc", Path("out")}).Status, 0);
    std::string stored = ReadFile(Path("out/moving.txt"));
    const std::string archive = ReadFile(Path("arc"));
    EXPECT_EQ(Field(archive, 26 + 28, 8), stored.size()) << "the file's record";
    EXPECT_EQ(Field(archive, 26 + 8, 8), stored.size()) << "the segment's total";
    EXPECT_EQ(Field(archive, 15, 8), stored.size()) << "the archive's total";
    EXPECT_TRUE(Contains(done.Out, ("Final compress... " + std::to_string(stored.size()) + " to ").c_str())) << done.Out;
    if (change == Shrink) {
      EXPECT_GE(stored.size(), size_t(0x7FFFFF)) << "the first read is kept";
      EXPECT_LT(stored.size(), size);
      EXPECT_EQ(stored, original.substr(0, stored.size())) << "a prefix of what the file held";
    } else if (change == Grow) {
      EXPECT_EQ(stored, original) << "the size found when the list was made";
    } else {
      EXPECT_EQ(stored.size(), size);
    }
  }
}

// What the scan found can change before the add opens it. Here another add
// creates the archive, which did not exist when this add looked it up, so
// the scan meets it as a plain file; and a listed file is replaced by a
// FIFO, whose open would wait for a writer while the add holds the
// archive's lock. The FIFO is caught through its descriptor; the other
// archive is found when this add's new archive would take its name, and
// this add stores nothing rather than replace it.
TEST_F(Fault, InputsChangedAfterTheScanAreCheckedThroughTheirDescriptor) {
  fs::create_directories(Dir / "many");
  fs::create_directories(Dir / "late");
  for (int i = 0; i < 20000; i++) WriteFile(Dir / "many" / std::to_string(i), "");
  WriteFile(Path("late/kept.txt"), Lines(3000, 18));
  WriteFile(Path("seed.txt"), Lines(2000, 19));
  WriteFile(Path("victim.txt"), Lines(1000, 20));
  // Held still once it opens "many", whose 20,000 entries it then reads and
  // examines, the add has looked for the archive and examined victim.txt,
  // but not yet listed "late".
  FileWatch listed(Path("many"), IN_OPEN);
  VexlorLimits quick;
  quick.TimeoutSeconds = 30;  // an add blocked on the FIFO would hang here
  VexlorProcess add = StartVexlor(Dir.string(), {"a", "-m0", "late/arc.vx", "victim.txt", "many/*", "late/*"}, quick);
  ASSERT_TRUE(listed.Wait()) << "the add never listed many/";
  ASSERT_EQ(kill(add.Pid, SIGSTOP), 0);
  VexlorRun other = Vexlor({"a", "late/arc.vx", "seed.txt"});
  fs::remove(Path("victim.txt"));
  int made = mkfifo(Path("victim.txt").c_str(), 0600);
  ASSERT_EQ(kill(add.Pid, SIGCONT), 0);
  ASSERT_EQ(other.Status, 0) << other.Out;
  ASSERT_EQ(made, 0);
  VexlorRun done = FinishVexlor(add, quick);
  EXPECT_EQ(done.Status, 2) << done.Out;
  EXPECT_TRUE(Contains(done.Out, "late/arc.vx was created by another process meanwhile; nothing was stored in it"))
      << done.Out;
  EXPECT_TRUE(Contains(done.Out, "victim.txt is not a regular file, not stored")) << done.Out;
  VexlorRun list = Vexlor({"l", "late/arc.vx"});
  EXPECT_TRUE(Contains(list.Out, "seed.txt\n1 files in archive.")) << list.Out;
  EXPECT_EQ(Vexlor({"t", "late/arc.vx"}).Status, 0);
}

// An add holds every checked input open until it is read; under a low
// descriptor limit the inputs beyond it are opened again at their turn, and
// the archive is the same.
TEST_F(Fault, LowDescriptorLimitGivesTheSameArchive) {
  fs::create_directories(Dir / "in");
  for (int i = 0; i < 120; i++)
    WriteFile(Dir / "in" / (std::to_string(i) + (i % 2 ? ".txt" : ".bin")), Lines(500 + 37 * size_t(i), uint32_t(i)));
  ASSERT_EQ(Vexlor({"a", "free.vx", "in/*"}).Status, 0);
  const std::string command = "cd '" + Dir.string() + "' && ulimit -n 40 && exec '" VEXLOR_BINARY_DIR
                              "/vexlor' a limited.vx 'in/*' > limited.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(Path("limited.out"));
  EXPECT_TRUE(ReadFile(Path("limited.vx")) == ReadFile(Path("free.vx")));
}

// Small files are read whole at their check into a store of bounded size;
// larger ones, and small ones past the store's end, are held or opened again
// at their turn. Mixed in one list, under a limit that holds only a few,
// every file must still be read as itself and the archive be the same.
TEST_F(Fault, SmallFilesReadAtTheirCheckMixWithHeldAndReopenedOnes) {
  fs::create_directories(Dir / "in");
  std::vector<std::pair<std::string, std::string>> written;
  // 2,100 files of 16 KiB fill the store and go past it; every 40th file is
  // larger and waits with its descriptor.
  for (int i = 0; i < 2100; i++) {
    const std::string name = "in/" + std::to_string(10000 + i) + ".txt";
    const std::string content = i % 40 == 7 ? Lines((20 << 10) + 13 * size_t(i), uint32_t(i))
                                            : Lines(16 << 10, uint32_t(i));
    WriteFile(Path(name), content);
    written.emplace_back(name, content);
  }
  ASSERT_EQ(Vexlor({"a", "-m0", "free.vx", "in/*"}).Status, 0);
  const std::string command = "cd '" + Dir.string() + "' && ulimit -n 40 && exec '" VEXLOR_BINARY_DIR
                              "/vexlor' a -m0 limited.vx 'in/*' > limited.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(Path("limited.out"));
  EXPECT_TRUE(ReadFile(Path("limited.vx")) == ReadFile(Path("free.vx")));
  ASSERT_EQ(Vexlor({"x", "limited.vx", Path("out")}).Status, 0);
  for (const auto& [name, content] : written) ASSERT_TRUE(ReadFile(Path("out/" + name)) == content) << name;
}

// Past the descriptor budget a listed file is opened again at its turn. One
// removed in between already has its record in the segment's table, which
// cannot shrink: the add is undone rather than leave an empty record that x
// would put in place of the real file.
TEST_F(Fault, InputRemovedBeforeItsTurnPastTheDescriptorBudgetUndoesTheAdd) {
  WriteFile(Path("seed.txt"), Lines(2000, 21));
  ASSERT_EQ(Vexlor({"a", "arc", "seed.txt"}).Status, 0);
  const std::string before = ReadFile(Path("arc"));
  WriteFile(Path("first.bin"), Noise(4 << 20, 22));  // read before victim.txt: sorted by extension
  // Large enough not to be read whole at its check.
  WriteFile(Path("victim.txt"), Lines(64 << 10, 23));
  // Every input is checked, then closed: 20 descriptors leave no budget to
  // hold one. Once victim.txt is closed, the add codes first.bin before it
  // comes back to it.
  FileWatch checked(Path("victim.txt"), IN_CLOSE_NOWRITE);
  const std::string command = "ulimit -n 20 && exec '" VEXLOR_BINARY_DIR "/vexlor' a -m0 arc first.bin victim.txt";
  VexlorProcess add = StartProgram("/bin/sh", Dir.string(), {"-c", command}, {});
  ASSERT_TRUE(checked.Wait()) << "the add never checked victim.txt";
  fs::remove(Path("victim.txt"));
  VexlorRun done = FinishVexlor(add);
  EXPECT_EQ(done.Status, 2) << done.Out;
  EXPECT_TRUE(Contains(done.Out, "Cannot open victim.txt again at its turn (No such file or directory)")) << done.Out;
  EXPECT_TRUE(Contains(done.Out, "arc is left as it was")) << done.Out;
  EXPECT_TRUE(ReadFile(Path("arc")) == before) << "the archive is as it was";
  // So x has no record to put in place of the file once it is back.
  WriteFile(Path("victim.txt"), "the user's real file");
  EXPECT_EQ(Vexlor({"x", "arc"}).Status, 0);
  EXPECT_EQ(ReadFile(Path("victim.txt")), "the user's real file");
}

// A second add on an archive that another process is writing is refused at
// once and leaves it alone; readers are never held up.
TEST_F(Fault, AddOnALockedArchiveIsRefusedAtOnce) {
  WriteFile(Path("small.txt"), Lines(3000, 11));
  WriteFile(Path("more.txt"), Lines(4000, 12));
  ASSERT_EQ(Vexlor({"a", "arc", "small.txt"}).Status, 0);
  const std::string before = ReadFile(Path("arc"));
  int held = open(Path("arc").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  VexlorLimits quick;
  quick.TimeoutSeconds = 20;  // a writer that waited for the lock would hang here
  VexlorRun add = RunVexlor(Dir.string(), {"a", "arc", "more.txt"}, quick);
  EXPECT_EQ(add.Status, 2) << add.Out;
  EXPECT_TRUE(Contains(add.Out, "arc is being written by another process")) << add.Out;
  EXPECT_EQ(ReadFile(Path("arc")), before);
  EXPECT_EQ(Vexlor({"t", "arc"}).Status, 0);
  EXPECT_EQ(Vexlor({"l", "arc"}).Status, 0);
  ASSERT_EQ(Vexlor({"x", "arc", Path("out")}).Status, 0);
  EXPECT_EQ(ReadFile(Path("out/small.txt")), ReadFile(Path("small.txt")));
  close(held);
  VexlorRun after = Vexlor({"a", "arc", "more.txt"});
  EXPECT_EQ(after.Status, 0) << after.Out;
}

TEST_F(Fault, TwoAddsAtOnceStoreOneAndRefuseTheOther) {
  WriteFile(Path("small.txt"), Lines(3000, 13));
  WriteFile(Path("big.txt"), Lines(24 << 20, 14));
  WriteFile(Path("late.txt"), Lines(3000, 15));
  ASSERT_EQ(Vexlor({"a", "arc", "small.txt"}).Status, 0);
  FileWatch watch(Path("big.txt"));
  VexlorProcess first = StartVexlor(Dir.string(), {"a", "-m0", "arc", "big.txt"});
  ASSERT_TRUE(watch.Wait()) << "the first add never read its file";
  // Held still in the middle of its work, so the second one surely meets it.
  ASSERT_EQ(kill(first.Pid, SIGSTOP), 0);
  int probe = open(Path("arc").c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the first add holds the archive";
  close(probe);
  VexlorRun second = Vexlor({"a", "arc", "late.txt"});
  EXPECT_EQ(second.Status, 2) << second.Out;
  EXPECT_TRUE(Contains(second.Out, "arc is being written by another process")) << second.Out;
  ASSERT_EQ(kill(first.Pid, SIGCONT), 0);
  VexlorRun done = FinishVexlor(first);
  EXPECT_EQ(done.Status, 0) << done.Out;
  VexlorRun test = Vexlor({"t", "arc"});
  EXPECT_EQ(test.Status, 0) << test.Out;
  EXPECT_TRUE(Contains(test.Out, "Tested 2 file(s).")) << test.Out;
  ASSERT_EQ(Vexlor({"x", "arc", Path("out")}).Status, 0);
  EXPECT_EQ(ReadFile(Path("out/big.txt")), ReadFile(Path("big.txt")));
  EXPECT_FALSE(fs::exists(Path("out/late.txt")));
}

// Whether a process waits for an open-file-description or POSIX lock on the
// file (a "->" line of /proc/locks names its inode), polled until one does
// (30 s at most).
bool SomeoneWaitsToLock(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  for (int i = 0; i < 3000; i++) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Takes an open file description lock from `from` to the end of the file
// (exclusive or shared), as an add or a reader holds it; false where the
// file system keeps none.
bool LockFrom(int fd, off_t from, bool exclusive) {
  struct flock range {};
  range.l_type = short(exclusive ? F_WRLCK : F_RDLCK);
  range.l_whence = SEEK_SET;
  range.l_start = from;
  return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// A reader judges what lies behind the counted segments only once no add is
// changing it. Here the test plays the add: holding its lock (past the
// archive header, which the reader has read), it drops a leftover larger
// than the segment it then writes and counts; t and x find a sound archive,
// their own segment checked and no damage, where before they judged the old
// length against the new bytes.
TEST_F(Fault, AReaderBesideAnAddNeverReportsItsWorkAsDamage) {
  WriteFile(Path("a.txt"), Lines(3000, 31));
  WriteFile(Path("b.txt"), Lines(2000, 32));
  WriteFile(Path("big.bin"), Noise(300000, 33));
  ASSERT_EQ(Vexlor({"a", "arc", "a.txt"}).Status, 0);
  const std::string base = ReadFile(Path("arc"));
  // The leftover: an add of big.bin killed halfway, its BodyLength still 0.
  WriteFile(Path("big.vx"), base);
  ASSERT_EQ(Vexlor({"a", "-m0", "big.vx", "big.bin"}).Status, 0);
  std::string leftover = ReadFile(Path("big.vx")).substr(base.size());
  leftover = std::string(8, '\0') + leftover.substr(8, leftover.size() / 2);
  // What the add leaves: b.txt in a segment of its own.
  WriteFile(Path("next.vx"), base);
  ASSERT_EQ(Vexlor({"a", "next.vx", "b.txt"}).Status, 0);
  const std::string next = ReadFile(Path("next.vx"));
  ASSERT_LT(next.size(), base.size() + leftover.size());
  for (const char* command : {"t", "x"}) {
    SCOPED_TRACE(command);
    WriteFile(Path("arc"), base + leftover);
    int fd = open(Path("arc").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (!LockFrom(fd, 26, true) || !fs::exists("/proc/locks")) GTEST_SKIP() << "no open file description locks here";
    fs::remove_all(Path("out"));
    VexlorProcess reader = StartVexlor(Dir.string(), {command, "arc", Path("out")});
    EXPECT_TRUE(SomeoneWaitsToLock(Path("arc"))) << "the reader judged the tail without the lock";
    ASSERT_EQ(ftruncate(fd, off_t(base.size())), 0);
    ASSERT_EQ(pwrite(fd, next.data() + base.size(), next.size() - base.size(), off_t(base.size())),
              ssize_t(next.size() - base.size()));
    ASSERT_EQ(pwrite(fd, next.data(), 26, 0), 26);
    close(fd);
    VexlorRun run = FinishVexlor(reader);
    EXPECT_EQ(run.Status, 0) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "ed 1 file(s).")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "damaged")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "interrupted add")) << run.Out;
  }
}

// An add waits for a reader that is judging the tail before it drops the
// leftover there, and before it counts its segment, and changes no byte
// meanwhile. A stop while it waits ends it there. Before the drop, the
// archive is as it was, the leftover in place. At the commit, the undo does
// not wait for the reader, which may never let go, with the signals held:
// it leaves the segment behind, says so, and the next add drops it.
TEST_F(Fault, AnAddWaitsForAReaderBeforeItDropsALeftover) {
  WriteFile(Path("a.txt"), Lines(3000, 34));
  WriteFile(Path("b.txt"), Lines(2000, 35));
  WriteFile(Path("c.txt"), Lines(1000, 36));
  ASSERT_EQ(Vexlor({"a", "arc", "a.txt"}).Status, 0);
  const std::string base = ReadFile(Path("arc"));
  const struct {
    const char* What;
    bool Leftover;  // else the add waits at its commit
    bool Stopped;
  } rows[] = {
      {"the reader lets go", true, false},
      {"stopped while it waits to drop the leftover", true, true},
      {"stopped while it waits to count its segment", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    // What a power cut during an add can leave: its length, not its blocks.
    const std::string archive = base + std::string(row.Leftover ? 5000 : 0, '\0');
    WriteFile(Path("arc"), archive);
    // Not inherited by the add: the lock goes with the last descriptor.
    int fd = open(Path("arc").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (!LockFrom(fd, 0, false) || !fs::exists("/proc/locks")) GTEST_SKIP() << "no open file description locks here";
    VexlorProcess add = StartVexlor(Dir.string(), {"a", "arc", "b.txt"});
    EXPECT_TRUE(SomeoneWaitsToLock(Path("arc"))) << "the add did not wait for the reader";
    if (row.Leftover) {
      EXPECT_TRUE(ReadFile(Path("arc")) == archive);
    }
    // Stopped, the add ends while the reader still holds the archive (else
    // it is ended when the run's time is up, and its status tells).
    if (row.Stopped) {
      ASSERT_EQ(kill(add.Pid, SIGTERM), 0);
    }
    VexlorRun run = row.Stopped ? FinishVexlor(add) : VexlorRun{};
    close(fd);
    if (!row.Stopped) run = FinishVexlor(add);
    if (row.Stopped && row.Leftover) {
      EXPECT_EQ(run.Status, 128 + SIGTERM) << run.Out;
      EXPECT_TRUE(Contains(run.Out, "Interrupted by SIGTERM: arc is left as it was\n")) << run.Out;
      EXPECT_TRUE(ReadFile(Path("arc")) == archive) << "the leftover is in place";
      continue;
    }
    if (row.Stopped) {
      EXPECT_EQ(run.Status, 128 + SIGTERM) << run.Out;
      EXPECT_TRUE(Contains(run.Out, "Another process is reading the archive: the new segment is not cut off\n"))
          << run.Out;
      EXPECT_TRUE(Contains(run.Out, "Interrupted by SIGTERM: arc keeps every file it held\n")) << run.Out;
      EXPECT_TRUE(Contains(run.Out, "stays behind the last counted segment of arc, not counted; the next add drops it"))
          << run.Out;
      const std::string after = ReadFile(Path("arc"));
      EXPECT_TRUE(after.size() > base.size() && after.compare(0, base.size(), base) == 0);
      ASSERT_EQ(Vexlor({"a", "arc", "c.txt"}).Status, 0);
    } else {
      EXPECT_EQ(run.Status, 0) << run.Out;
    }
    VexlorRun test = Vexlor({"t", "arc"});
    EXPECT_EQ(test.Status, 0) << test.Out;
    EXPECT_TRUE(Contains(test.Out, "Tested 2 file(s).")) << test.Out;
  }
}

// The undo of an add that failed on its own (a flush) holds the signals
// while it runs; its message that the segment stays, because a reader holds
// the archive, then meets a full pipe (`2>&1 | less` waiting for a key). A
// SIGTERM must still end the wait: the message is dropped and the add ends
// by the signal, instead of waiting with the signal held for a reader of
// the pipe that may never come.
TEST_F(Fault, AFullPipeDoesNotHoldTheUndoWithItsSignalsHeld) {
  WriteFile(Path("a.txt"), Lines(3000, 38));
  WriteFile(Path("more.txt"), Lines(40000, 39));
  ASSERT_EQ(Vexlor({"a", "arc", "a.txt"}).Status, 0);
  const std::string base = ReadFile(Path("arc"));
  int reader = open(Path("arc").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  if (!LockFrom(reader, 0, false)) GTEST_SKIP() << "no open file description locks here";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int filler = open(("/proc/self/fd/" + std::to_string(out[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  VexlorLimits limits;
  limits.StdoutFd = out[1];
  limits.StderrToStdoutFd = true;
  limits.FailingCalls = Flushes;
  limits.TimeoutSeconds = 20;  // generous: the stop takes a fraction of a second
  // The pipe's sixteen pages: fourteen full, the fifteenth short of the
  // banner's 135 bytes, the last free for the message that names the
  // failure. The undo's message then finds the pipe full.
  if (fcntl(out[1], F_GETPIPE_SZ) != 16 * 4096) GTEST_SKIP() << "pipes are not 64 KiB here";
  const std::string block(4096, 'f');
  for (int page = 0; page < 14; page++) ASSERT_EQ(write(filler, block.data(), block.size()), 4096);
  ASSERT_EQ(write(filler, block.data(), 4096 - 135), 4096 - 135);
  VexlorProcess add = StartVexlor(Dir.string(), {"a", "arc", "more.txt"}, limits);
  // Waiting for room in the pipe, the undo done but for its message.
  const std::string calls = "/proc/" + std::to_string(add.Pid) + "/syscall";
  bool waits = false;
  for (int look = 0; look < 30000 && !waits; look++) {
    waits = atol(ReadFile(calls).c_str()) == SYS_ppoll;
    if (!waits) usleep(1000);
  }
  kill(add.Pid, SIGTERM);
  VexlorRun run = FinishVexlor(add, limits);
  close(filler);
  close(out[0]);
  close(out[1]);
  close(reader);
  if (run.Status == 125) GTEST_SKIP() << "seccomp filters are not allowed here";
  ASSERT_TRUE(waits) << "the add never waited for the pipe";
  EXPECT_EQ(run.Status, 128 + SIGTERM) << "the wait held the signal";
  const std::string after = ReadFile(Path("arc"));
  EXPECT_TRUE(after.size() > base.size() && after.compare(0, base.size(), base) == 0);
  EXPECT_EQ(Vexlor({"a", "arc", "a.txt"}).Status, 0);
  VexlorRun test = Vexlor({"t", "arc"});
  EXPECT_EQ(test.Status, 0) << test.Out;
  EXPECT_TRUE(Contains(test.Out, "Tested 2 file(s).")) << test.Out;
}

// Standard output that the parent left non-blocking (a shell after a
// program that set it so on the shared pipe or terminal): a write that meets
// a full pipe is tried again once there is room, as a blocking one would
// wait, and the listing comes whole; before, it was cut at the first full
// pipe and the command failed.
TEST_F(Fault, ANonBlockingStandardOutputGetsTheWholeListing) {
  for (int i = 0; i < 300; i++) WriteFile(Path("f" + std::to_string(i)), "");
  std::vector<std::string> add{"a", "arc"};
  for (int i = 0; i < 300; i++) add.push_back("f" + std::to_string(i));
  ASSERT_EQ(Vexlor(add).Status, 0);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int filler = open(("/proc/self/fd/" + std::to_string(out[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  ASSERT_EQ(fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
  // Full: the banner meets EAGAIN.
  const std::string block(4096, 'f');
  size_t filled = 0;
  for (ssize_t k; (k = write(filler, block.data(), block.size())) > 0;) filled += size_t(k);
  for (ssize_t k; (k = write(filler, "f", 1)) > 0;) filled += size_t(k);
  close(filler);
  VexlorLimits limits;
  limits.StdoutFd = out[1];
  limits.TimeoutSeconds = 20;
  VexlorProcess list = StartVexlor(Dir.string(), {"l", "arc"}, limits);
  close(out[1]);
  // Ended, or waiting for room.
  const std::string pid = "/proc/" + std::to_string(list.Pid);
  for (int look = 0; look < 30000; look++) {
    const std::string stat = ReadFile(pid + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') break;
    const long call = atol(ReadFile(pid + "/syscall").c_str());
#ifdef SYS_poll
    if (call == SYS_poll) break;
#endif
    if (call == SYS_ppoll) break;
    usleep(1000);
  }
  std::string got;
  char buffer[65536];
  for (ssize_t k; (k = read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(k));
  close(out[0]);
  VexlorRun run = FinishVexlor(list, limits);
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_FALSE(Contains(run.Out, "Cannot write standard output")) << run.Out;
  ASSERT_GE(got.size(), filled);
  got.erase(0, filled);
  EXPECT_TRUE(Contains(got, "Vexlor 1.0")) << got;
  EXPECT_TRUE(Contains(got, "\nf99\n")) << got;
  EXPECT_TRUE(Contains(got, "\n300 files in archive.\n")) << got;
}

// A reader holds no lock while it decodes: an add stores and counts its
// segment while an extraction is held still in the middle, and the
// extraction then ends sound, stepping over the segment counted meanwhile.
TEST_F(Fault, AnExtractionHoldsNoLockWhileItDecodes) {
  WriteFile(Path("big.txt"), Lines(48 << 20, 36));
  WriteFile(Path("late.txt"), Lines(3000, 37));
  ASSERT_EQ(Vexlor({"a", "-m0", "arc", "big.txt"}).Status, 0);
  fs::create_directories(Path("out"));
  FileWatch created(Path("out"), IN_CREATE);
  VexlorProcess extract = StartVexlor(Dir.string(), {"x", "arc", Path("out")});
  ASSERT_TRUE(created.Wait()) << "the extraction never began writing";
  ASSERT_EQ(kill(extract.Pid, SIGSTOP), 0);
  VexlorLimits quick;
  quick.TimeoutSeconds = 20;  // an add that waited for the extraction would hang here
  VexlorRun add = RunVexlor(Dir.string(), {"a", "arc", "late.txt"}, quick);
  EXPECT_EQ(add.Status, 0) << add.Out;
  ASSERT_EQ(kill(extract.Pid, SIGCONT), 0);
  VexlorRun run = FinishVexlor(extract);
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "Extracted 1 file(s).")) << run.Out;
  EXPECT_EQ(ReadFile(Path("out/big.txt")), ReadFile(Path("big.txt")));
}

// The dense bucket table of -h6 takes 4 GiB: under a smaller address-space
// limit the add must fail cleanly, leaving no trace.
TEST_F(Fault, NoMemoryDuringAddLeavesTheArchiveAsItWas) {
  if (!AddressSpaceCanBeLimited()) GTEST_SKIP() << "the sanitizer needs an unlimited address space";
  WriteFile(Path("small.txt"), Lines(3000, 16));
  WriteFile(Path("big.bin"), Noise((2 << 20) + 1, 17));  // a window too large for the sparse store
  VexlorRun fresh = Vexlor({"a", "-h6", "new", "big.bin"});
  EXPECT_EQ(fresh.Status, 2) << fresh.Out;
  EXPECT_TRUE(Contains(fresh.Out, "No memory ")) << fresh.Out;
  EXPECT_FALSE(fs::exists(Path("new"))) << "a new archive is removed";
  ASSERT_EQ(Vexlor({"a", "old", "small.txt"}).Status, 0);
  const std::string before = ReadFile(Path("old"));
  VexlorRun add = Vexlor({"a", "-h6", "old", "big.bin"});
  EXPECT_EQ(add.Status, 2) << add.Out;
  EXPECT_TRUE(Contains(add.Out, "No memory ")) << add.Out;
  EXPECT_EQ(ReadFile(Path("old")), before);
  EXPECT_EQ(Vexlor({"t", "old"}).Status, 0);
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

// The surroundings a program can be started in, each once: a hang-up left
// ignored (nohup), standard output closed (`>&-`), a disk too full for even
// a new archive's header, and seeks that fail.
TEST_F(Fault, AHangUpTheParentIgnoredStaysIgnored) {
  WriteFile(Path("big.txt"), Lines(24 << 20, 21));
  FileWatch read(Path("big.txt"));
  VexlorLimits nohup;
  nohup.IgnoredSignal = SIGHUP;
  VexlorProcess add = StartVexlor(Dir.string(), {"a", "-m0", "new.vx", "big.txt"}, nohup);
  ASSERT_TRUE(read.Wait());
  kill(add.Pid, SIGHUP);
  VexlorRun done = FinishVexlor(add, nohup);
  EXPECT_EQ(done.Status, 0) << done.Out;
  ASSERT_EQ(Vexlor({"x", "new.vx", Path("out")}).Status, 0);
  EXPECT_TRUE(ReadFile(Path("out/big.txt")) == ReadFile(Path("big.txt")));
}

TEST_F(Fault, AClosedStandardOutputIsNeverTakenByTheArchive) {
  WriteFile(Path("a.txt"), Lines(50000, 22));
  WriteFile(Path("b.txt"), Lines(60000, 23));
  ASSERT_EQ(Vexlor({"a", "arc", "a.txt"}).Status, 0);
  VexlorLimits closed;
  closed.CloseStdout = true;
  // -v writes progress lines, which would land in the archive had it taken
  // descriptor 1.
  VexlorRun add = RunVexlor(Dir.string(), {"a", "-v", "arc", "b.txt"}, closed);
  EXPECT_EQ(add.Status, 0) << add.Out;
  VexlorRun fresh = RunVexlor(Dir.string(), {"a", "-v", "new.vx", "a.txt", "b.txt"}, closed);
  EXPECT_EQ(fresh.Status, 0) << fresh.Out;
  for (const char* archive : {"arc", "new.vx"}) {
    SCOPED_TRACE(archive);
    VexlorRun test = Vexlor({"t", archive});
    EXPECT_EQ(test.Status, 0) << test.Out;
    EXPECT_TRUE(Contains(test.Out, "Tested 2 file(s).")) << test.Out;
  }
}

TEST_F(Fault, ANewArchiveWhoseHeaderCannotBeWrittenIsRemoved) {
  WriteFile(Path("small.txt"), Lines(3000, 24));
  const std::string script = "head -c 2M /dev/zero > \"$M/filler\" 2>/dev/null\n"
                             "\"" VEXLOR_BINARY_DIR "/vexlor\" a \"$M/new.vx\" small.txt > a.out 2>&1; echo $? > a.status\n"
                             "ls -A \"$M\" > left.txt\n";
  if (!InSmallDisk(Dir, "1M", script)) GTEST_SKIP() << "no private mount namespace with tmpfs here (unshare -rm)";
  EXPECT_EQ(ReadFile(Path("a.status")), "2\n") << ReadFile(Path("a.out"));
  EXPECT_TRUE(Contains(ReadFile(Path("a.out")), "new.vx: No space left on device")) << ReadFile(Path("a.out"));
  EXPECT_EQ(ReadFile(Path("left.txt")), "filler\n") << "neither the archive nor its temporary is left";
}

// A call on the archive fails as a failing disk makes it fail. The message
// names the cause and says what became of the archive: "left as it was"
// only when it is byte for byte as it was; otherwise what stays behind, which
// the next add drops. The archive keeps every file it held either way.
TEST_F(Fault, AFailingCallIsNamedAndTheMessageSaysWhatBecameOfTheArchive) {
  WriteFile(Path("small.txt"), Lines(3000, 25));
  WriteFile(Path("more.txt"), Lines(40000, 26));
  WriteFile(Path("late.txt"), Lines(2000, 27));
  ASSERT_EQ(Vexlor({"a", "arc", "small.txt"}).Status, 0);
  const std::string before = ReadFile(Path("arc"));
  const struct {
    const char* What;
    bool Seeks;
    unsigned Calls;
    std::vector<std::string> Said;
    bool SegmentBehind;  // else the archive is as it was
    bool OverLeftover = false;  // the archive has a whole uncounted segment behind its counted one
    // What stays behind is the add's whole segment, else the part it wrote
    // before the failure (every flush failing, the first one fails: the
    // one after the segment's table).
    bool WholeBehind = true;
    // The earlier add's leftover is cut off, though the add then fails: the
    // archive is as it was before that add.
    bool LeftoverCut = false;
  } rows[] = {
      {"a seek", true, 0, {"Cannot write the archive: Input/output error\n", "arc is left as it was\n"}, false},
      {"the header write, and the undo's",
       false,
       HeaderWrites,
       {"Cannot write the archive: Input/output error\n",
        " bytes) stays behind the last counted segment of arc, flushed; whether the archive header counts it is not "
        "known, since writing the header failed: if it does not, the next add drops it\n",
        "arc keeps every file it held\n"},
       true},
      {"the flush, and the undo's cut",
       false,
       Flushes | Truncates,
       {"Cannot write the archive: Input/output error\n",
        " bytes) stays behind the last counted segment of arc, not counted; the next add drops it\n",
        "arc keeps every file it held\n"},
       true,
       false,
       false},
      {"a read of the archive in the add's walk",
       false,
       SegmentHeaderReads,
       {"Cannot read arc: Input/output error\n", "arc is left as it was\n"},
       false},
      {"the cut that would drop an earlier add's leftover",
       false,
       Truncates,
       {"Cannot write the archive: Input/output error\n", "arc is left as it was\n"},
       false,
       true},
      {"the flush of the cut that drops an earlier add's leftover",
       false,
       Flushes,
       {"Cannot write the archive: Input/output error\n",
        "byte(s) an earlier interrupted add had left behind the last segment of arc are dropped\n",
        "arc keeps every file it held\n"},
       false,
       true,
       true,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    WriteFile(Path("arc"), before);
    if (row.OverLeftover) {
      VexlorLimits header;
      header.FailingCalls = HeaderWrites;
      ASSERT_EQ(RunVexlor(Dir.string(), {"a", "arc", "more.txt"}, header).Status, 2);
      ASSERT_GT(ReadFile(Path("arc")).size(), before.size());
    }
    const std::string start = ReadFile(Path("arc"));
    VexlorLimits faults;
    faults.FailSeeks = row.Seeks;
    faults.FailingCalls = row.Calls;
    VexlorRun add = RunVexlor(Dir.string(), {"a", "arc", "more.txt"}, faults);
    if (add.Status == 125) GTEST_SKIP() << "seccomp filters are not allowed here";
    EXPECT_EQ(add.Status, 2) << add.Out;
    for (const std::string& said : row.Said) EXPECT_TRUE(Contains(add.Out, said.c_str())) << said << add.Out;
    EXPECT_FALSE(Contains(add.Out, "damaged")) << add.Out;
    const std::string after = ReadFile(Path("arc"));
    if (row.SegmentBehind) {
      ASSERT_GT(after.size(), start.size());
      EXPECT_TRUE(after.compare(0, start.size(), start) == 0) << "what was there is as it was";
      EXPECT_TRUE(Contains(add.Out, ((row.WholeBehind ? "The whole new segment (" : "The part of the new segment written (") +
                                     std::to_string(after.size() - start.size()) + " bytes) stays behind")
                                        .c_str()))
          << add.Out;
      EXPECT_FALSE(Contains(add.Out, "left as it was")) << add.Out;
    } else if (row.LeftoverCut) {
      EXPECT_TRUE(after == before) << "the leftover is cut off";
      EXPECT_FALSE(Contains(add.Out, "left as it was")) << add.Out;
    } else {
      EXPECT_TRUE(after == start) << "the archive is as it was";
    }
    EXPECT_EQ(Vexlor({"t", "arc"}).Status, 0);
    // The next add drops what stayed behind, and the archive holds what the
    // adds that succeeded stored.
    VexlorRun next = Vexlor({"a", "arc", "late.txt"});
    EXPECT_EQ(next.Status, 0) << next.Out;
    VexlorRun list = Vexlor({"l", "arc"});
    EXPECT_TRUE(Contains(list.Out, "small.txt\nlate.txt\n2 files in archive.")) << list.Out;
    VexlorRun test = Vexlor({"t", "arc"});
    EXPECT_EQ(test.Status, 0) << test.Out;
    EXPECT_TRUE(Contains(test.Out, "Tested 2 file(s).")) << test.Out;
  }
  // The readers name a read error as one too.
  for (const char* command : {"t", "l", "x"}) {
    SCOPED_TRACE(command);
    VexlorLimits faults;
    faults.FailingCalls = SegmentHeaderReads;
    std::vector<std::string> args{command, "arc"};
    if (*command == 'x') args.push_back(Path("out"));
    VexlorRun read = RunVexlor(Dir.string(), args, faults);
    EXPECT_EQ(read.Status, 2) << read.Out;
    EXPECT_TRUE(Contains(read.Out, "Cannot read the archive: Input/output error\n")) << read.Out;
    EXPECT_FALSE(Contains(read.Out, "damaged")) << read.Out;
  }
}

}  // namespace
