// The add, extract and list drivers in process: the segment layout an add
// writes (window rule, header bookkeeping, stored names) and what the readers
// make of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveRecords.h"
#include "engine/Errors.h"
#include "engine/LittleEndian.h"
#include "support/TempFiles.h"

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

}  // namespace
