// The add, extract and list drivers in process: the segment layout an add
// writes (window rule, header bookkeeping, stored names) and what the readers
// make of it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveRecords.h"
#include "archive/Interrupt.h"
#include "engine/Errors.h"
#include "engine/LittleEndian.h"
#include "support/TempFiles.h"

// Calls of an add's undo made to fail as NFS or FUSE can make them: with
// EINTR although no handler is left to run, the signal that stopped the add
// being recorded already. Defined here, they stand in for the C library's
// in this test program; unarmed, they are the C library's.
namespace undo_hook {
bool SignalAtFlush = false;  // the next fdatasync: a SIGUSR1 arrives and cuts it short
int TruncatesCutShort = 0;   // so many ftruncate calls fail with EINTR first
int Truncates = 0;           // ftruncate calls made
bool HeldAtEveryTruncate = true;
int FlushesBeforeAFailure = -1;  // at 0, the next fdatasync fails with EIO
int Flushes = 0;                 // fdatasync calls made
}  // namespace undo_hook

#if __SIZEOF_LONG__ == 8  // a 32-bit build calls ftruncate64
extern "C" int ftruncate(int fd, off_t length) {
  static auto real = reinterpret_cast<int (*)(int, off_t)>(dlsym(RTLD_NEXT, "ftruncate"));
  undo_hook::Truncates++;
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  if (!sigismember(&mask, SIGUSR1) || !sigismember(&mask, SIGINT)) undo_hook::HeldAtEveryTruncate = false;
  if (undo_hook::TruncatesCutShort > 0) {
    undo_hook::TruncatesCutShort--;
    errno = EINTR;
    return -1;
  }
  return real(fd, length);
}

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  undo_hook::Flushes++;
  if (undo_hook::FlushesBeforeAFailure >= 0 && undo_hook::FlushesBeforeAFailure-- == 0) {
    errno = EIO;
    return -1;
  }
  if (undo_hook::SignalAtFlush) {
    undo_hook::SignalAtFlush = false;
    raise(SIGUSR1);
    errno = EINTR;
    return -1;
  }
  return real(fd);
}
#endif

namespace {

// The check that keeps the result codes apart would catch two that meet
// (engine/Errors.h holds it over the real table).
constexpr int TwoMeet[] = {ErrNone, ErrInterrupted, ErrInputLost, -14};
static_assert(!DistinctCodes(TwoMeet));

class ArchiveDriver : public ::testing::Test {
 protected:

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  FileEntry File(const std::string& name, const std::string& data) {
    std::ofstream(Path(name), std::ios::binary) << data;
    return FileEntry{Path(name), int64_t(data.size())};
  }
  std::string Bytes() const {
    std::ifstream in(Path("arc"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // One add command on the archive "arc" with the given window limit.
  int Add(const std::vector<FileEntry>& list, uint32_t windowLimit) {
    auto archive = std::make_unique<Archive>();
    archive->Init();
    archive->SetMethod(windowLimit, 4);
    if (archive->Open(Path("arc").c_str()) != 0) archive->Create(Path("arc").c_str(), NewArchiveChunkSize);
    int r = archive->Add(list).Status;
    CloseFd(archive->Fd);
    archive->Close();
    return r;
  }
  static uint64_t Le(const std::string& bytes, size_t at, int n) {
    return uint64_t(GetLE(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n));
  }
  TempDir tmp_{"driver"};
  std::string dir_ = tmp_.Path();
};

TEST_F(ArchiveDriver, WindowIsTheInputSizePlus1024WithinTheLimit) {
  struct Case {
    uint32_t limit;
    uint32_t window;
  } cases[] = {{3000 + 1024, 3000 + 1024}, {3000 + 1023, 3000 + 1023}, {0x10000, 3000 + 1024}};
  for (const Case& c : cases) {
    unlink(Path("arc").c_str());
    ASSERT_EQ(Add({File("a", std::string(1000, 'a')), File("b", std::string(2000, 'b'))}, c.limit), 2);
    std::string bytes = Bytes();
    EXPECT_EQ(Le(bytes, 26 + 20, 4), c.window) << c.limit;
    EXPECT_EQ(Le(bytes, 26 + 8, 8), 3000u);
  }
  unlink(Path("arc").c_str());
  ASSERT_EQ(Add({File("e1", ""), File("e2", "")}, 0x10000), 2);
  EXPECT_EQ(Le(Bytes(), 26 + 20, 4), 1024u);
}

TEST_F(ArchiveDriver, SecondAddAppendsASegmentAndUpdatesTheHeader) {
  ASSERT_EQ(Add({File("one.txt", "first file"), File("two.txt", "")}, 0x10000), 2);
  std::string first = Bytes();
  uint64_t body = Le(first, 26, 8);
  EXPECT_EQ(first.size(), 26 + 28 + body);
  ASSERT_EQ(Add({File("three.bin", std::string(5000, 'x'))}, 0x10000), 1);
  std::string both = Bytes();
  EXPECT_EQ(both.compare(26, first.size() - 26, first, 26), 0);
  EXPECT_EQ(Le(both, 4, 4), 2u);                // segments
  EXPECT_EQ(Le(both, 8, 4), 3u);                // files
  EXPECT_EQ(Le(both, 15, 8), 10u + 5000u);      // total size
  EXPECT_EQ(Le(both, first.size() + 16, 4), 1u);  // second segment's file count

  auto archive = std::make_unique<Archive>();
  archive->Init();
  ASSERT_EQ(archive->Open(Path("arc").c_str(), true), 0);
  std::vector<std::string> names;
  EXPECT_EQ(archive->List(0, nullptr, names), 3);
  // Names are stored from the root on, without the leading '/'.
  std::string stem = Path("").substr(1);
  EXPECT_EQ(names, (std::vector<std::string>{stem + "one.txt", stem + "two.txt", stem + "three.bin"}));
  names.clear();
  char* patterns[] = {const_cast<char*>("*.bin"), const_cast<char*>("*e.*")};
  EXPECT_EQ(archive->List(2, patterns, names), 3);
  EXPECT_EQ(names, (std::vector<std::string>{stem + "one.txt", stem + "three.bin"}));
  EXPECT_EQ(archive->Extract(1, nullptr, 1).Status, 3);
  EXPECT_EQ(archive->Extract(0, nullptr, 1).Status, 0);
  CloseFd(archive->Fd);
  archive->Close();
}

TEST_F(ArchiveDriver, FileThatShrankIsStoredAsReadAndPassesItsCheck) {
  FileEntry entry = File("shrinks", std::string(4000, 's'));
  entry.Size = 9000;  // recorded larger than what is left to read
  ASSERT_EQ(Add({entry}, 0x10000), 1);
  auto archive = std::make_unique<Archive>();
  archive->Init();
  ASSERT_EQ(archive->Open(Path("arc").c_str(), true), 0);
  EXPECT_EQ(archive->Extract(1, nullptr, 1).Status, 1);
  CloseFd(archive->Fd);
  archive->Close();
}

// A signal cuts the add's flush short; the undo's cut then meets EINTR
// twice more (signals are held, so only a file system can return it). The
// undo goes on until the cut is done, under held signals, and the archive
// is byte for byte as it was. Run in a child: the signal stays recorded.
TEST_F(ArchiveDriver, AnEintrDuringTheUndoDoesNotAbandonIt) {
#if __SIZEOF_LONG__ != 8
  GTEST_SKIP() << "the hook stands in for ftruncate, not ftruncate64";
#endif
  ASSERT_EQ(Add({File("one.txt", std::string(3000, 'o'))}, 0x10000), 1);
  const std::string before = Bytes();
  const FileEntry more = File("two.txt", std::string(50000, 't'));
  EXPECT_EXIT(
      {
        signal(SIGUSR1, SIG_DFL);
        CatchInterrupts();
        auto archive = std::make_unique<Archive>();
        archive->Init();
        archive->SetMethod(0x10000, 4);
        if (archive->Open(Path("arc").c_str()) != 0) _exit(10);
        undo_hook::SignalAtFlush = true;
        undo_hook::TruncatesCutShort = 2;
        undo_hook::Truncates = 0;
        DriverResult result = archive->Add({more});
        archive->CloseAfterAdd(result);
        if (result.Status != ErrInterrupted) _exit(11);
        if (undo_hook::Truncates != 3) _exit(12);
        if (!undo_hook::HeldAtEveryTruncate) _exit(13);
        if (result.LeftBehind != 0 || result.HeaderInDoubt) _exit(14);
        if (Bytes() != before) _exit(15);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// An add to an existing archive flushes three times: the segment's head
// before its data, the segment before the header that counts it, and that
// header, so that an add that said it stored its files still counts them
// after a power cut. A failure of the last flush is a failed add: the old
// header goes back and the segment is cut, byte for byte as it was.
TEST_F(ArchiveDriver, TheHeaderThatCountsTheSegmentIsFlushedBeforeTheAddSucceeds) {
#if __SIZEOF_LONG__ != 8
  GTEST_SKIP() << "the hook stands in for ftruncate, not ftruncate64";
#endif
  ASSERT_EQ(Add({File("one.txt", std::string(3000, 'o'))}, 0x10000), 1);
  const std::string before = Bytes();
  const FileEntry more = File("two.txt", std::string(50000, 't'));
  undo_hook::Flushes = 0;
  ASSERT_EQ(Add({more}, 0x10000), 1);
  EXPECT_EQ(undo_hook::Flushes, 3);
  const std::string two = Bytes();
  undo_hook::Flushes = 0;
  undo_hook::FlushesBeforeAFailure = 2;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Add({more}, 0x10000), ErrArchive);
  const std::string said = testing::internal::GetCapturedStderr();
  undo_hook::FlushesBeforeAFailure = -1;
  EXPECT_NE(said.find("Input/output error"), std::string::npos) << said;
  EXPECT_TRUE(Bytes() == two) << "the archive as it was before the failed add";
  EXPECT_NE(before, two);
}

}  // namespace
