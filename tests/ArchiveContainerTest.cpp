// The archive object: creating and opening archive files, refusing files
// that are not archives, and the method settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "engine/Errors.h"
#include "support/TempFiles.h"

namespace {

class ArchiveContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = std::make_unique<Archive>();
    archive_->Init();
  }
  void TearDown() override {
    // CloseFd sets the descriptor to -1 and returns 0 when handed -1, as the CloseFd test shows,
    // so this is harmless after a test has already closed Fd itself.
    CloseFd(archive_->Fd);
    archive_->Close();
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }
  TempDir tmp_{"container"};
  // dir_ is built from tmp_, so tmp_ must stay declared above it: members are initialized in
  // declaration order.
  std::string dir_ = tmp_.Path();
  std::unique_ptr<Archive> archive_;  // the engine is too large for the stack
};

TEST_F(ArchiveContainer, CreateWritesAFreshHeaderWithTheClampedChunkSize) {
  struct Case {
    uint32_t requested;
    std::string sizeBytes;
  } cases[] = {{0x40000, std::string("\x00\x00\x04", 3)},
               {100, std::string("\x00\x10\x00", 3)},
               {0x800001, std::string("\x00\x00\x80", 3)}};
  for (const Case& c : cases) {
    unlink(Path("new").c_str());
    ASSERT_EQ(archive_->Create(Path("new").c_str(), c.requested), 0);
    CloseFd(archive_->Fd);
    // 26 bytes: signature and version, 8 zero bytes of segment and file counts, the 3-byte chunk
    // size at offset 12, 8 zero bytes of total size at 15, then three bytes of 1.
    std::string expected = std::string("VXL\x01", 4) + std::string(8, '\0') + c.sizeBytes + std::string(8, '\0') +
                           std::string("\x01\x01\x01", 3);
    EXPECT_EQ(Read(Path("new")), expected) << c.requested;
    struct stat info;
    ASSERT_EQ(stat(Path("new").c_str(), &info), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask) << "a new archive is 0666 under the umask";
  }
  // A path whose directory does not exist fails with ErrCreate.
  EXPECT_EQ(archive_->Create(Path("no/such/dir").c_str(), 0x40000), ErrCreate);
  // A file that appeared since the add looked (another add's new archive)
  // is never truncated.
  const std::string before = Read(Path("new"));
  // Create on an existing path fails with ErrExists, leaves Fd negative and does not touch the
  // file.
  EXPECT_EQ(archive_->Create(Path("new").c_str(), 0x40000), ErrExists);
  EXPECT_LT(archive_->Fd, 0);
  EXPECT_EQ(Read(Path("new")), before);
}

// One writer at a time; readers never wait.
TEST_F(ArchiveContainer, WritersExcludeEachOtherAndReadersAreNotHeldUp) {
  ASSERT_EQ(archive_->Create(Path("arc").c_str(), 0x40000), 0);
  const std::string bytes = Read(Path("arc"));
  auto other = std::make_unique<Archive>();
  other->Init();
  // Open without the second argument takes the writer lock, and the creator still holds it through
  // its open Fd.
  EXPECT_EQ(other->Open(Path("arc").c_str()), ErrLocked) << "the creator holds the lock";
  EXPECT_LT(other->Fd, 0);
  // With true the open does not ask for the lock, so it succeeds while a writer holds it.
  EXPECT_EQ(other->Open(Path("arc").c_str(), true), 0);
  CloseFd(other->Fd);
  // Closing the creator's descriptor releases its lock, so the next writer open succeeds.
  CloseFd(archive_->Fd);
  ASSERT_EQ(other->Open(Path("arc").c_str()), 0);
  EXPECT_EQ(archive_->Open(Path("arc").c_str()), ErrLocked) << "an opened archive holds it too";
  CloseFd(other->Fd);
  EXPECT_EQ(archive_->Open(Path("arc").c_str()), 0);
  CloseFd(archive_->Fd);
  // None of these opens, whether they failed or succeeded, changed the file's bytes.
  EXPECT_EQ(Read(Path("arc")), bytes);
  other->Close();
}

TEST_F(ArchiveContainer, OpenTakesTheChunkSizeFromTheHeader) {
  // 0x12345 lies between 0x1000 and 0x800000, so it is stored unclamped, and Open copies it to
  // both Settings.ChunkSize and Io.ChunkLength.
  ASSERT_EQ(archive_->Create(Path("arc").c_str(), 0x12345), 0);
  CloseFd(archive_->Fd);
  auto other = std::make_unique<Archive>();
  other->Init();
  ASSERT_EQ(other->Open(Path("arc").c_str(), true), 0);
  EXPECT_GT(other->Fd, 0);
  EXPECT_EQ(other->Settings.ChunkSize, 0x12345u);
  EXPECT_EQ(other->Io.ChunkLength, 0x12345u);
  std::vector<std::string> names;
  // A fresh archive has no files: List returns 0 and leaves names empty, and Extract reports 0.
  EXPECT_EQ(other->List(0, nullptr, names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(other->Extract(1, nullptr, 1).Status, 0);
  CloseFd(other->Fd);
  other->Close();
}

TEST_F(ArchiveContainer, FilesThatAreNotArchivesAreRefusedAndLeftAlone) {
  std::string good = std::string("VXL\x01", 4) + std::string(8, '\0') + std::string("\x00\x00\x04", 3) +
                     std::string(8, '\0') + std::string("\x01\x01\x01", 3);
  // A file that holds the signature and version but ends inside the header
  // is an archive cut short (damaged); one shorter than they are cannot be
  // told from any other file.
  struct Case {
    const char* what;
    std::string bytes;
    // Most cases are refused as foreign. The cases that name a code are files that hold signature
    // and version but are cut short, and they get ErrBadData.
    int code = ErrNotArchive;
  } cases[] = {
      {"empty", ""},
      {"3 bytes", good.substr(0, 3)},
      {"4 bytes", good.substr(0, 4), ErrBadData},
      {"25 bytes", good.substr(0, 25), ErrBadData},
      {"other signature", "VXM" + good.substr(3)},
      {"version 2", good.substr(0, 3) + '\x02' + good.substr(4)},
      {"version 2, 25 bytes", good.substr(0, 3) + '\x02' + good.substr(4, 21)},
      {"chunk size 0", good.substr(0, 12) + std::string(3, '\0') + good.substr(15)},
      {"chunk size above 0x800000", good.substr(0, 12) + std::string("\x01\x00\x80", 3) + good.substr(15)},
      {"text", "This is a plain text file, not an archive at all.\n"},
  };
  // After each refused Open, Fd stays negative, Add, List and Extract all answer ErrArchive, and
  // the foreign file keeps its bytes.
  for (const Case& c : cases) {
    Write(Path("foreign"), c.bytes);
    EXPECT_EQ(archive_->Open(Path("foreign").c_str()), c.code) << c.what;
    EXPECT_LT(archive_->Fd, 0) << c.what;
    EXPECT_EQ(archive_->Add({}).Status, ErrArchive) << c.what;
    std::vector<std::string> names;
    EXPECT_EQ(archive_->List(0, nullptr, names), ErrArchive) << c.what;
    EXPECT_EQ(archive_->Extract(1, nullptr, 1).Status, ErrArchive) << c.what;
    EXPECT_EQ(Read(Path("foreign")), c.bytes) << c.what;
  }
  Write(Path("good"), good);
  // The same object then opens a good archive, so a refused open leaves it usable. A missing path
  // gives ErrOpen.
  EXPECT_EQ(archive_->Open(Path("good").c_str()), 0);
  EXPECT_EQ(archive_->Open(Path("missing").c_str()), ErrOpen);
  EXPECT_LT(archive_->Fd, 0);
}

TEST_F(ArchiveContainer, SetMethodSetsWindowLimitAndLevel) {
  // Level 7 gives bucket depth 8 and parse mode 2. SetAllSettings below takes window, depth and
  // mode directly.
  archive_->SetMethod(0x10000, 7);
  EXPECT_EQ(archive_->Settings.WindowSize, 0x10000u);
  EXPECT_EQ(archive_->WindowLimit, 0x10000u);
  EXPECT_EQ(archive_->Settings.BucketDepth, 8u);
  EXPECT_EQ(archive_->Settings.ParseMode, 2);
  archive_->SetAllSettings(0x20000, 3, 1);
  EXPECT_EQ(archive_->WindowLimit, 0x20000u);
  EXPECT_EQ(archive_->Settings.BucketDepth, 3u);
  EXPECT_EQ(archive_->Settings.ParseMode, 1);
}

// Descriptor 0 is a file like any other: a program started with standard
// input closed gets it from its first open, and must close it too.
TEST(CloseFd, ClosesEveryDescriptorDescriptorZeroIncluded) {
  int fd = open("/dev/null", O_RDONLY);
  // Descriptor 0 is still open at this point, so a fresh open must return a number above it.
  ASSERT_GT(fd, 0);
  EXPECT_EQ(CloseFd(fd), 0);
  EXPECT_EQ(fd, -1);
  // Standard input is saved with dup so that dup2 can put it back on descriptor 0 after the test
  // closes it.
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  int zero = 0;
  CloseFd(zero);
  EXPECT_EQ(zero, -1);
  // fcntl with F_GETFD returns -1 for a descriptor that is not open.
  EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 is closed";
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  int none = -1;
  // On -1, CloseFd closes nothing, returns 0 and leaves the value -1.
  EXPECT_EQ(CloseFd(none), 0);
  EXPECT_EQ(none, -1);
}

}  // namespace
