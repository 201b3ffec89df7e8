// Memory that a standard container cannot get, at every allocation of an
// add that creates an archive and of an extraction over a file the user
// has: the driver reports ErrNoMemory (never an abort), no archive or
// temporary is left at the new archive's name, and the user's file is kept.
//
// This executable replaces the global operator new with one that fails on a
// chosen call, so the drivers run in this process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "support/FileFaults.h"
#include "support/TempFiles.h"

namespace {

// Allocations left before the failing one; negative: none fails.
long AllocationsBeforeFailure = -1;

void* Allocate(size_t n) {
  if (AllocationsBeforeFailure == 0) {
    AllocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (AllocationsBeforeFailure > 0) AllocationsBeforeFailure--;
  void* p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (d != nullptr) closedir(d);
  return names;
}

class NoMemory : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return Tmp.Path() + "/" + name; }
  FileEntry File(const std::string& name, const std::string& data) {
    std::ofstream(Path(name), std::ios::binary) << data;
    return FileEntry{Path(name), int64_t(data.size())};
  }

  TempDir Tmp{"nomemory"};
};

TEST_F(NoMemory, EveryFailingAllocationOfAFirstAddLeavesNothing) {
  std::vector<FileEntry> list;
  for (int i = 0; i < 6; i++) list.push_back(File("in" + std::to_string(i) + ".txt", std::string(3000 + i, 'a' + i)));
  const std::vector<std::string> before = Entries(Tmp.Path());
  const std::string path = Path("new.vx");
  long failures = 0;
  for (long k = 0;; k++) {
    ASSERT_LT(k, 100000) << "the add never completed";
    auto archive = std::make_unique<Archive>();
    archive->Init();
    archive->SetMethod(0x100000, 0);
    AllocationsBeforeFailure = k;
    int r = archive->AddToNew(path.c_str(), list).Status;
    bool failed = AllocationsBeforeFailure < 0;
    AllocationsBeforeFailure = -1;
    CloseFd(archive->Fd);
    archive->Close();
    if (!failed) {
      EXPECT_EQ(r, int(list.size()));
      EXPECT_GT(failures, 0) << "no allocation was made to fail";
      break;
    }
    failures++;
    SCOPED_TRACE("allocation " + std::to_string(k) + " failed");
    EXPECT_EQ(r, ErrNoMemory);
    EXPECT_EQ(Entries(Tmp.Path()), before) << "no archive and no temporary";
  }
  auto archive = std::make_unique<Archive>();
  archive->Init();
  ASSERT_EQ(archive->Open(Path("new.vx").c_str(), true), 0);
  std::vector<std::string> names;
  EXPECT_EQ(archive->List(0, nullptr, names), int(list.size()));
  CloseFd(archive->Fd);
  archive->Close();
}

TEST_F(NoMemory, EveryFailingAllocationOfAnExtractKeepsTheUserFiles) {
  std::vector<FileEntry> list;
  for (int i = 0; i < 4; i++) list.push_back(File("f" + std::to_string(i) + ".txt", std::string(2000 + i, 'k' + i)));
  {
    auto archive = std::make_unique<Archive>();
    archive->Init();
    archive->SetMethod(0x100000, 0);
    ASSERT_EQ(archive->AddToNew(Path("arc.vx").c_str(), list).Status, int(list.size()));
    CloseFd(archive->Fd);
    archive->Close();
  }
  // The stored names are the full paths below the root: the output holds
  // them under the temporary directory's own path.
  const std::string out = Path("out");
  long failures = 0;
  for (long k = 0;; k++) {
    ASSERT_LT(k, 100000) << "the extraction never completed";
    std::string system = "rm -rf '" + out + "' && mkdir '" + out + "'";
    ASSERT_EQ(std::system(system.c_str()), 0);
    // What the user had at each name.
    for (const FileEntry& e : list) {
      std::string at = out + e.Path;
      std::string mk = "mkdir -p \"$(dirname '" + at + "')\" && printf old > '" + at + "'";
      ASSERT_EQ(std::system(mk.c_str()), 0);
    }
    auto archive = std::make_unique<Archive>();
    archive->Init();
    ASSERT_EQ(archive->Open(Path("arc.vx").c_str(), true), 0);
    AllocationsBeforeFailure = k;
    int r = archive->Extract(1, out.c_str(), 0).Status;
    bool failed = AllocationsBeforeFailure < 0;
    AllocationsBeforeFailure = -1;
    CloseFd(archive->Fd);
    archive->Close();
    SCOPED_TRACE("allocation " + std::to_string(k) + (failed ? " failed" : ": none failed"));
    if (!failed) {
      EXPECT_EQ(r, int(list.size()));
      for (const FileEntry& e : list) EXPECT_EQ(ReadFile(out + e.Path), ReadFile(e.Path));
      EXPECT_GT(failures, 0) << "no allocation was made to fail";
      break;
    }
    failures++;
    EXPECT_EQ(r, ErrNoMemory);
    // Each name holds the old bytes or the whole new file; nothing else is
    // left in its directory.
    for (const FileEntry& e : list) {
      std::string got = ReadFile(out + e.Path);
      EXPECT_TRUE(got == "old" || got == ReadFile(e.Path)) << e.Path;
    }
    const std::string dir = out + Tmp.Path();
    EXPECT_EQ(Entries(dir).size(), list.size()) << "a temporary was left";
  }
}

}  // namespace
