// Nothing the user had is lost, nothing half-made is left: through the built
// program, x replaces a file only by a whole verified one, and a new archive
// appears only whole, whatever goes wrong on the way (damage, a record that
// understates its file, a full disk, a signal, another process).
//
// Signals are sent at a known point: when inotify reports that the program
// created its file (x: at a free name the file itself, else its temporary)
// or first read its input (a), the program is stopped, signalled and
// continued, so the signal lands while the file is still being written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveRecords.h"
#include "archive/OutputTree.h"
#include "support/FileFaults.h"
#include "support/RunVexlor.h"
#include "support/TempFiles.h"

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void PutLittleEndian(std::string& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; i++) bytes[at + size_t(i)] = char(value >> (8 * i));
}

// Names in dir that the program uses for its temporaries.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  if (!fs::exists(dir)) return found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (Contains(name, ".vxpart-") || Contains(name, ".vxnew-")) found.push_back(e.path().string());
  }
  return found;
}

// The process's state letter from /proc (R running, S sleeping, T stopped, ...).
char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Stops the program, sends it the signal (and another, when given) and lets
// it go on: the signals arrive before it can take another step, both
// pending at once, and the kernel delivers the lower number first. The
// stop must have been taken before they are sent: SIGSTOP is pending until
// then, and a signal of a lower number sent meanwhile would be handled
// first, alone.
void Interrupt(pid_t pid, int signal, int another = 0) {
  kill(pid, SIGSTOP);
  for (int look = 0; look < 10000 && ProcessState(pid) != 'T'; look++) usleep(1000);
  if (another != 0) kill(pid, another);
  kill(pid, signal);
  kill(pid, SIGCONT);
}

class WholeOrNothing : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (Dir / name).string(); }
  VexlorRun Vexlor(const std::vector<std::string>& args) { return RunVexlor(Dir.string(), args); }

  TempDir Tmp{"whole"};
  fs::path Dir = Tmp.Path();
};

enum class AtName { Nothing, File, LinkOutside };
enum class Entry { Whole, Damaged, LongerThanRecord };
enum class Fault { None, FullDisk, Signal };

const char* Describe(AtName a) {
  return a == AtName::Nothing ? "nothing at the name" : a == AtName::File ? "a file at the name" : "a link at the name";
}
const char* Describe(Entry e) {
  return e == Entry::Whole ? "whole entry" : e == Entry::Damaged ? "damaged entry" : "entry longer than its record";
}
const char* Describe(Fault f) { return f == Fault::None ? "no fault" : f == Fault::FullDisk ? "full disk" : "SIGINT"; }

// Large enough to span several decoded blocks, so a signal sent when the
// file appears lands mid-file, and to overflow the small disk.
constexpr size_t EntrySize = 12 << 20;
constexpr uint64_t RecordedShort = 1000;

TEST_F(WholeOrNothing, ExtractReplacesAFileOnlyByAWholeVerifiedOne) {
  const std::string content = Noise(EntrySize, 7);
  WriteFile(Path("f.bin"), content);
  ASSERT_EQ(Vexlor({"a", "-m0", "whole.vx", "f.bin"}).Status, 0);
  fs::remove(Path("f.bin"));
  const std::string whole = ReadFile(Path("whole.vx"));
  // A flipped byte late in the file's data: noticed only at its end.
  std::string damaged = whole;
  damaged[damaged.size() - 4096] ^= 0x40;
  WriteFile(Path("damaged.vx"), damaged);
  // The record, the segment's and the archive's totals all say 1000 bytes:
  // every count agrees, only the data is longer.
  std::string longer = whole;
  PutLittleEndian(longer, 15, RecordedShort, 8);
  PutLittleEndian(longer, ArchiveHeaderSize + 8, RecordedShort, 8);
  PutLittleEndian(longer, ArchiveHeaderSize + SegmentHeaderSize, RecordedShort, 8);
  WriteFile(Path("longer.vx"), longer);
  const std::string old = "what the user had\n";
  const std::string outside = Path("outside.txt");

  for (AtName at : {AtName::Nothing, AtName::File, AtName::LinkOutside}) {
    for (Entry entry : {Entry::Whole, Entry::Damaged, Entry::LongerThanRecord}) {
      for (Fault fault : {Fault::None, Fault::FullDisk, Fault::Signal}) {
        SCOPED_TRACE(std::string(Describe(at)) + ", " + Describe(entry) + ", " + Describe(fault));
        const std::string archive =
            entry == Entry::Whole ? "whole.vx" : entry == Entry::Damaged ? "damaged.vx" : "longer.vx";
        // The full disk is a private tmpfs mounted over out/ by the script.
        const fs::path out = fault == Fault::FullDisk ? Dir / "mnt" / "out" : Dir / "out";
        const std::string prepare =
            "rm -rf '" + out.string() + "' && mkdir -p '" + out.string() + "' && " +
            (at == AtName::File ? "printf '%s' '" + old + "' > '" + (out / "f.bin").string() + "' && "
             : at == AtName::LinkOutside ? "ln -s '" + outside + "' '" + (out / "f.bin").string() + "' && "
                                         : std::string()) +
            "true\n";
        WriteFile(outside, old);
        int status = -1;
        std::string messages;
        std::string after;
        bool afterExists = false;
        bool afterIsLink = false;
        std::vector<std::string> left;
        if (fault == Fault::FullDisk) {
          const std::string script =
              prepare + "\"" VEXLOR_BINARY_DIR "/vexlor\" x " + archive + " '" + out.string() +
              "' > x.out 2>&1; echo $? > x.status\n"
              "cat '" + (out / "f.bin").string() + "' > after.bin 2>/dev/null; echo $? > after.missing\n"
              "test -L '" + (out / "f.bin").string() + "'; echo $? > after.link\n"
              "find '" + out.string() + "' -name '*.vxpart-*' > left.txt\n";
          if (!InSmallDisk(Dir, "4M", script)) GTEST_SKIP() << "no private mount namespace with tmpfs here (unshare -rm)";
          status = std::atoi(ReadFile(Path("x.status")).c_str());
          messages = ReadFile(Path("x.out"));
          after = ReadFile(Path("after.bin"));
          afterExists = ReadFile(Path("after.missing")) == "0\n";
          afterIsLink = ReadFile(Path("after.link")) == "0\n";
          if (!ReadFile(Path("left.txt")).empty()) left.push_back(ReadFile(Path("left.txt")));
        } else {
          ASSERT_EQ(std::system(("sh -c \"" + prepare + "\"").c_str()), 0);
          VexlorRun run;
          if (fault == Fault::Signal) {
            FileWatch created(out.string(), IN_CREATE);
            VexlorProcess x = StartVexlor(Dir.string(), {"x", archive, out.string()});
            ASSERT_TRUE(created.Wait());
            Interrupt(x.Pid, SIGINT);
            run = FinishVexlor(x);
          } else {
            run = Vexlor({"x", archive, out.string()});
          }
          status = run.Status;
          messages = run.Out;
          afterExists = fs::exists(fs::symlink_status(out / "f.bin"));
          afterIsLink = fs::is_symlink(out / "f.bin");
          after = afterExists ? ReadFile(out / "f.bin") : std::string();
          left = Temporaries(out);
        }

        EXPECT_TRUE(left.empty()) << "temporaries left: " << left[0];
        EXPECT_EQ(ReadFile(outside), old) << "the link's target is never written";
        const bool succeeds = entry == Entry::Whole && fault == Fault::None;
        if (succeeds) {
          EXPECT_EQ(status, 0) << messages;
          EXPECT_FALSE(afterIsLink);
          EXPECT_TRUE(after == content) << "the new file is whole";
          continue;
        }
        // A signal ends the process by itself once the file is undone (an
        // entry longer than its record may have failed, exit 2, before it).
        if (fault == Fault::Signal && !(entry == Entry::LongerThanRecord && status == 2))
          EXPECT_EQ(status, 128 + SIGINT) << messages;
        else
          EXPECT_EQ(status, 2) << messages;
        EXPECT_TRUE(Contains(messages, "f.bin")) << messages;
        // The name holds exactly what it held before.
        if (at == AtName::Nothing) {
          EXPECT_FALSE(afterExists) << "a partial file stands at the name";
        }
        if (at == AtName::File) {
          EXPECT_EQ(after, old) << messages;
        }
        if (at == AtName::LinkOutside) {
          EXPECT_TRUE(afterIsLink) << messages;
        }
        if (at != AtName::Nothing) {
          EXPECT_TRUE(Contains(messages, "the existing file was kept")) << messages;
        }
        // An entry longer than its record may fail before the signal lands.
        if (fault == Fault::Signal && entry != Entry::LongerThanRecord) {
          EXPECT_TRUE(Contains(messages, "Interrupted by SIGINT")) << messages;
        }
        if (fault == Fault::FullDisk && entry == Entry::Whole) {
          EXPECT_TRUE(Contains(messages, "No space left on device")) << messages;
        }
        if (fault == Fault::None && entry == Entry::LongerThanRecord) {
          EXPECT_TRUE(Contains(messages, "its data runs past its recorded 1000 bytes")) << messages;
        }
      }
    }
  }
}

// Another process puts its own file where x wrote (over the temporary, or
// over the file made at a free name) after the file is decoded and before x
// renames or removes it: x does neither to that file, keeps the user's file,
// and counts the file as not extracted. The hook acts once, in this process,
// at that very point.
std::string Intruder;           // the other process's file, renamed over what x made
std::string IntrudedAt;         // what x had made there
void PutIntruder(int directory, const char* made) {
  if (Intruder.empty()) return;
  if (renameat(AT_FDCWD, Intruder.c_str(), directory, made) == 0) IntrudedAt = made;
  Intruder.clear();
}

// Another process removes what x made.
void RemoveMade(int directory, const char* made) {
  if (!IntrudedAt.empty()) return;
  if (unlinkat(directory, made, 0) == 0) IntrudedAt = made;
}

// A close that fails, as a write-back error on NFS makes it: the hook
// closes x's descriptor of the file first, so x's own close meets EBADF.
void BreakClose(int, const char* made) {
  if (IntrudedAt == made) return;
  IntrudedAt = made;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(e.path(), error);
    if (!error && target.filename() == made) close(std::stoi(e.path().filename().string()));
  }
}

TEST_F(WholeOrNothing, ExtractRenamesOrRemovesOnlyWhatItMade) {
  WriteFile(Path("f.bin"), Noise(300000, 5));
  ASSERT_EQ(Vexlor({"a", "-m0", "whole.vx", "f.bin"}).Status, 0);
  fs::remove(Path("f.bin"));
  std::string damaged = ReadFile(Path("whole.vx"));
  damaged[damaged.size() / 2] ^= 0x40;
  WriteFile(Path("damaged.vx"), damaged);
  const char* replaced = "was replaced by another process meanwhile and is left as it is";
  const char* unknown = "what was written is left at its name: once closed it cannot be told from a file another "
                        "process put there";
  const struct {
    const char* What;
    const char* Archive;
    bool UserFile;      // a file of the user's at the name, so x writes a temporary
    int Result;         // of Extract: files done, or the error
    void (*Hook)(int, const char*);
    const char* Said;   // why the name is left as it is
    const char* Left;   // what is at the name afterwards
    int Entries;        // in the output directory afterwards
  } cases[] = {
      {"temporary replaced before its rename", "whole.vx", true, 0, PutIntruder, replaced, "another process's file", 2},
      {"temporary replaced before its removal", "damaged.vx", true, ErrBadData, PutIntruder, replaced,
       "another process's file", 2},
      {"file at a free name replaced before its removal", "damaged.vx", false, ErrBadData, PutIntruder, replaced,
       "another process's file", 1},
      {"file at a free name whose close fails", "whole.vx", false, 0, BreakClose, unknown, nullptr, 1},
      {"temporary removed before its rename", "whole.vx", true, 0, RemoveMade,
       "was removed by another process meanwhile, not extracted; the existing file was kept", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Path("out"));
    fs::create_directories(Path("out"));
    if (c.UserFile) WriteFile(Path("out/f.bin"), "the user's file");
    WriteFile(Path("intruder"), "another process's file");
    Intruder = Path("intruder");
    IntrudedAt.clear();
    OutputTestHook = c.Hook;
    auto archive = std::make_unique<Archive>();
    archive->Init();
    ASSERT_EQ(archive->Open(Path(c.Archive).c_str(), true), 0);
    testing::internal::CaptureStderr();
    const DriverResult result = archive->Extract(1, Path("out").c_str(), 0);
    EXPECT_EQ(result.Status, c.Result);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(said, "out/f.bin")) << said;
    EXPECT_TRUE(Contains(said, c.Said)) << said;
    EXPECT_FALSE(Contains(said, "the existing file was kept") && !c.UserFile) << said;
    EXPECT_EQ(result.FilesFailed, 1u);
    CloseFd(archive->Fd);
    archive->Close();
    OutputTestHook = nullptr;
    ASSERT_FALSE(IntrudedAt.empty()) << "the hook was not reached";
    EXPECT_EQ(IntrudedAt == "f.bin", !c.UserFile) << IntrudedAt;
    if (c.Left != nullptr) {
      EXPECT_EQ(ReadFile(Path("out/" + IntrudedAt)), c.Left) << "the intruder's file is left";
    }
    if (c.UserFile) {
      EXPECT_EQ(ReadFile(Path("out/f.bin")), "the user's file");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), {}), c.Entries);
  }
}

// t stops at the record just as x does: a record of 1000 bytes never costs
// the decoding of the megabytes behind it.
TEST_F(WholeOrNothing, TestStopsAtTheRecordedSize) {
  WriteFile(Path("a.bin"), Noise(2 << 20, 9));
  WriteFile(Path("b.txt"), Lines(5000, 1));
  ASSERT_EQ(Vexlor({"a", "-m0", "arc", "a.bin", "b.txt"}).Status, 0);
  std::string bytes = ReadFile(Path("arc"));
  // a.bin's record is the first: the list is ordered by extension. The
  // segment's and the archive's totals agree with it, so only the data is
  // longer than the record.
  const uint64_t total = (2 << 20) + Lines(5000, 1).size();
  PutLittleEndian(bytes, ArchiveHeaderSize + SegmentHeaderSize, RecordedShort, 8);
  PutLittleEndian(bytes, ArchiveHeaderSize + 8, total - (2 << 20) + RecordedShort, 8);
  PutLittleEndian(bytes, 15, total - (2 << 20) + RecordedShort, 8);
  WriteFile(Path("arc"), bytes);
  VexlorRun test = Vexlor({"t", "arc"});
  EXPECT_EQ(test.Status, 2) << test.Out;
  EXPECT_TRUE(Contains(test.Out, "a.bin is damaged: its data runs past its recorded 1000 bytes")) << test.Out;
}

// Every signal that ends a process by default, while a writes a new
// archive, adds to an existing one, or x writes a file: afterwards nothing
// half-made is left, what was there is as it was, and the process has ended
// by that very signal (the shell's 128 + n). SIGPIPE comes with standard
// error a closed pipe, so the program's own message about it meets EPIPE
// (and SIGPIPE again) on the way out and must not cut the clean-up short.
TEST_F(WholeOrNothing, ASignalUndoesTheWorkAndEndsTheProcessByItself) {
  WriteFile(Path("big.txt"), Lines(24 << 20, 3));
  WriteFile(Path("small.txt"), Lines(3000, 4));
  ASSERT_EQ(Vexlor({"a", "-m0", "packed.vx", "big.txt"}).Status, 0);
  ASSERT_EQ(Vexlor({"a", "old.vx", "small.txt"}).Status, 0);
  const std::string old = ReadFile(Path("old.vx"));
  enum class Work { NewArchive, ExistingArchive, Extract };
  // The last row sends SIGTERM and SIGINT at once: SIGINT, delivered first,
  // is the one reported and raised again, as SIGTERM's handler may not start
  // inside SIGINT's and record itself first.
  const struct {
    int Signal;
    const char* Name;
    int Also = 0;
  } signals[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
                 {SIGQUIT, "SIGQUIT"}, {SIGXFSZ, "SIGXFSZ"}, {SIGPIPE, "SIGPIPE"},
                 {SIGINT, "SIGINT", SIGTERM}};
  for (const auto& sig : signals) {
    for (Work work : {Work::NewArchive, Work::ExistingArchive, Work::Extract}) {
      SCOPED_TRACE(std::string(sig.Name) + (sig.Also != 0 ? " with SIGTERM" : "") +
                   (work == Work::NewArchive        ? ", a new archive"
                                            : work == Work::ExistingArchive ? ", an existing archive"
                                                                            : ", x"));
      fs::remove(Path("new.vx"));
      fs::remove_all(Path("out"));
      fs::create_directories(Path("out"));
      VexlorLimits limits;
      limits.StderrToClosedPipe = sig.Signal == SIGPIPE;
      // The program has begun to write: it read its input (a) or made the
      // temporary (x).
      FileWatch progress(work == Work::Extract ? Path("out") : Path("big.txt"),
                         work == Work::Extract ? uint32_t(IN_CREATE) : uint32_t(IN_ACCESS));
      std::vector<std::string> args = work == Work::NewArchive        ? std::vector<std::string>{"a", "-m0", "new.vx", "big.txt"}
                                      : work == Work::ExistingArchive ? std::vector<std::string>{"a", "-m0", "old.vx", "big.txt"}
                                                                      : std::vector<std::string>{"x", "packed.vx", "out"};
      VexlorProcess run = StartVexlor(Dir.string(), args, limits);
      ASSERT_TRUE(progress.Wait());
      Interrupt(run.Pid, sig.Signal, sig.Also);
      VexlorRun done = FinishVexlor(run, limits);
      EXPECT_EQ(done.Status, 128 + sig.Signal) << done.Out;
      EXPECT_TRUE(Temporaries(Dir).empty()) << Temporaries(Dir)[0];
      EXPECT_FALSE(fs::exists(Path("new.vx")));
      EXPECT_TRUE(ReadFile(Path("old.vx")) == old) << "the existing archive is as it was";
      EXPECT_FALSE(fs::exists(Path("out/big.txt")));
      const std::string said = work == Work::NewArchive        ? ": new.vx is not created"
                               : work == Work::ExistingArchive ? ": old.vx is left as it was"
                                                               : ": out/big.txt is not extracted";
      if (sig.Signal != SIGPIPE) {
        EXPECT_TRUE(Contains(done.Out, "Interrupted by " + std::string(sig.Name) + said)) << done.Out;
      }
    }
  }
  EXPECT_EQ(Vexlor({"t", "old.vx"}).Status, 0);
}

// `a -v | less` with less waiting for a key: the progress line that meets
// the full pipe must not hold a SIGINT. The add ends by it, undone, while
// the pipe stays full and unread; with `2>&1` the messages about the stop
// meet the full pipe too, and are dropped rather than wait for ever.
TEST_F(WholeOrNothing, AFullOutputPipeDoesNotHoldASignal) {
  WriteFile(Path("big.txt"), Lines(24 << 20, 3));
  WriteFile(Path("small.txt"), Lines(3000, 4));
  ASSERT_EQ(Vexlor({"a", "old.vx", "small.txt"}).Status, 0);
  const std::string old = ReadFile(Path("old.vx"));
  const struct {
    bool Existing;
    bool Messages;  // standard error to the pipe too
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    const bool existing = c.Existing;
    SCOPED_TRACE(std::string(existing ? "an existing archive" : "a new archive") +
                 (c.Messages ? ", messages to the pipe" : ""));
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The test's own way in, apart from the program's, so that filling it
    // without blocking leaves the program's writes blocking.
    const int filler = open(("/proc/self/fd/" + std::to_string(out[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    VexlorLimits limits;
    limits.StdoutFd = out[1];
    limits.StderrToStdoutFd = c.Messages;
    limits.TimeoutSeconds = 20;  // generous: the stop takes a fraction of a second
    FileWatch read(Path("big.txt"), IN_ACCESS);
    const std::string archive = existing ? "old.vx" : "new.vx";
    VexlorProcess run = StartVexlor(Dir.string(), {"a", "-v", "-m0", archive, "big.txt"}, limits);
    ASSERT_TRUE(read.Wait());
    // Full to the last byte: the program's next progress line waits.
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, "f", 1) > 0) {
    }
    // Asleep with input left to code: waiting for the pipe, the only thing
    // it can wait for here. Three looks in a row, so a passing wait (a page
    // of the input) is not taken for it.
    int asleep = 0;
    for (int look = 0; look < 30000 && asleep < 3; look++) {
      asleep = ProcessState(run.Pid) == 'S' ? asleep + 1 : 0;
      usleep(1000);
    }
    EXPECT_EQ(asleep, 3) << "the program never waited for its output";
    kill(run.Pid, SIGINT);
    VexlorRun done = FinishVexlor(run, limits);
    close(filler);
    close(out[0]);
    close(out[1]);
    EXPECT_EQ(done.Status, 128 + SIGINT) << done.Out;
    EXPECT_TRUE(Temporaries(Dir).empty()) << Temporaries(Dir)[0];
    EXPECT_FALSE(fs::exists(Path("new.vx")));
    EXPECT_TRUE(ReadFile(Path("old.vx")) == old) << "the existing archive is as it was";
    if (!c.Messages) {
      EXPECT_TRUE(Contains(done.Out, "Interrupted by SIGINT: " + archive +
                                         (existing ? " is left as it was" : " is not created")))
          << done.Out;
    }
  }
}

// `x -v | head`: the reader goes while the extraction waits for room in the
// pipe. The write then meets EPIPE and SIGPIPE, which stops the extraction
// as any signal does; the stop is named once, as SIGPIPE, and not again as
// standard output that could not be written.
TEST_F(WholeOrNothing, AReaderGoneDuringAnExtractionIsNamedOnce) {
  WriteFile(Path("a.txt"), Lines(3000, 5));
  WriteFile(Path("b.txt"), Lines(3000, 6));
  ASSERT_EQ(Vexlor({"a", "arc", "a.txt", "b.txt"}).Status, 0);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int filler = open(("/proc/self/fd/" + std::to_string(out[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  // Room for the banner and the archive's name (151 bytes, written before
  // the handlers are installed), none for the first file's line.
  if (fcntl(out[1], F_GETPIPE_SZ) != 16 * 4096) GTEST_SKIP() << "pipes are not 64 KiB here";
  const std::string block(4096, 'f');
  for (int page = 0; page < 15; page++) ASSERT_EQ(write(filler, block.data(), block.size()), 4096);
  ASSERT_EQ(write(filler, block.data(), 4096 - 151), 4096 - 151);
  close(filler);
  VexlorLimits limits;
  limits.StdoutFd = out[1];
  limits.TimeoutSeconds = 20;
  VexlorProcess run = StartVexlor(Dir.string(), {"x", "-v", "arc", "out"}, limits);
  const std::string calls = "/proc/" + std::to_string(run.Pid) + "/syscall";
  bool waits = false;
  for (int look = 0; look < 30000 && !waits; look++) {
    waits = atol(ReadFile(calls).c_str()) == SYS_ppoll;
    if (!waits) usleep(1000);
  }
  close(out[0]);
  VexlorRun done = FinishVexlor(run, limits);
  close(out[1]);
  ASSERT_TRUE(waits) << "the extraction never waited for the pipe";
  EXPECT_EQ(done.Status, 128 + SIGPIPE) << done.Out;
  EXPECT_TRUE(Contains(done.Out, "Interrupted by SIGPIPE: out/")) << done.Out;
  EXPECT_FALSE(Contains(done.Out, "Cannot write standard output")) << done.Out;
  EXPECT_TRUE(Temporaries(Dir).empty());
}

// Another add creates the archive while this one is held still: this add
// stores nothing rather than replace it, and leaves no temporary.
TEST_F(WholeOrNothing, ANewArchiveNeverReplacesOneMadeMeanwhile) {
  WriteFile(Path("big.txt"), Lines(24 << 20, 3));
  WriteFile(Path("small.txt"), Lines(3000, 4));
  FileWatch read(Path("big.txt"), IN_ACCESS);
  VexlorProcess add = StartVexlor(Dir.string(), {"a", "-m0", "new.vx", "big.txt"});
  ASSERT_TRUE(read.Wait());
  kill(add.Pid, SIGSTOP);
  VexlorRun first = Vexlor({"a", "new.vx", "small.txt"});
  EXPECT_EQ(first.Status, 0) << first.Out;
  const std::string other = ReadFile(Path("new.vx"));
  kill(add.Pid, SIGCONT);
  VexlorRun run = FinishVexlor(add);
  EXPECT_EQ(run.Status, 2) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "new.vx was created by another process meanwhile; nothing was stored in it")) << run.Out;
  EXPECT_TRUE(Temporaries(Dir).empty());
  EXPECT_EQ(ReadFile(Path("new.vx")), other) << "the other process's archive is untouched";
  EXPECT_EQ(Vexlor({"t", "new.vx"}).Status, 0);
}

// An add stopped once it has dropped the bytes an earlier, killed add left:
// the archive keeps every file, and the message says those bytes are gone.
// The drop is the add's first change to the archive, so the signal is sent
// when the archive is first modified, and lands after the drop. (A signal
// already pending before the drop changes no byte: InterruptTest.)
TEST_F(WholeOrNothing, AnInterruptedAddTellsWhatBecameOfAnEarlierLeftover) {
  WriteFile(Path("big.txt"), Lines(24 << 20, 3));
  WriteFile(Path("small.txt"), Lines(3000, 4));
  ASSERT_EQ(Vexlor({"a", "arc", "small.txt"}).Status, 0);
  const std::string archive = ReadFile(Path("arc"));
  FileWatch wrote(Path("arc"), IN_MODIFY);
  VexlorProcess killed = StartVexlor(Dir.string(), {"a", "-m0", "arc", "big.txt"});
  ASSERT_TRUE(wrote.Wait());
  kill(killed.Pid, SIGKILL);
  FinishVexlor(killed);
  const size_t leftover = ReadFile(Path("arc")).size() - archive.size();
  ASSERT_GT(leftover, 0u) << "the killed add left its first write";
  FileWatch dropped(Path("arc"), IN_MODIFY);
  VexlorProcess add = StartVexlor(Dir.string(), {"a", "-m0", "arc", "big.txt"});
  ASSERT_TRUE(dropped.Wait());
  Interrupt(add.Pid, SIGINT);
  VexlorRun run = FinishVexlor(add);
  EXPECT_EQ(run.Status, 128 + SIGINT) << run.Out;
  EXPECT_TRUE(ReadFile(Path("arc")) == archive) << "the archive without the leftover";
  EXPECT_TRUE(Contains(run.Out, "Interrupted by SIGINT: arc keeps every file it held\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "The " + std::to_string(leftover) +
                                    " byte(s) an earlier interrupted add had left behind the last segment of "
                                    "arc are dropped\n"))
      << run.Out;
  EXPECT_EQ(Vexlor({"t", "arc"}).Status, 0);
}

TEST_F(WholeOrNothing, ANewArchiveOnAFullDiskIsNotLeftBehind) {
  WriteFile(Path("big.bin"), Noise(3 << 20, 2));
  const std::string script = "\"" VEXLOR_BINARY_DIR "/vexlor\" a \"$M/new\" big.bin > a.out 2>&1; echo $? > a.status\n"
                             "ls -A \"$M\" > left.txt\n";
  if (!InSmallDisk(Dir, "1M", script)) GTEST_SKIP() << "no private mount namespace with tmpfs here (unshare -rm)";
  EXPECT_EQ(ReadFile(Path("a.status")), "2\n") << ReadFile(Path("a.out"));
  EXPECT_TRUE(Contains(ReadFile(Path("a.out")), "Cannot write the archive: No space left on device"))
      << ReadFile(Path("a.out"));
  EXPECT_EQ(ReadFile(Path("left.txt")), "") << "neither the archive nor its temporary is left";
}

TEST_F(WholeOrNothing, ANewArchiveInADirectoryThatDoesNotExistIsNamed) {
  WriteFile(Path("small.txt"), Lines(3000, 4));
  VexlorRun add = Vexlor({"a", "nowhere/new.vx", "small.txt"});
  EXPECT_EQ(add.Status, 2) << add.Out;
  EXPECT_TRUE(Contains(add.Out, "Cannot create nowhere/new.vx: No such file or directory")) << add.Out;
}

}  // namespace
