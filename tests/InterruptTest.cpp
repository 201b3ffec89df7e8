// A signal that has already arrived when the drivers run: every file of the
// archive is empty, so no block is decoded and no chunk read, and the
// drivers must still see it between files. The signal is raised once in this
// executable and stays pending for all of its tests, as it would for the
// rest of a command.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/Interrupt.h"
#include "support/FileFaults.h"
#include "support/RunVexlor.h"
#include "support/TempFiles.h"

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

class Interrupted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A runner started in the background may have left SIGINT ignored, and
    // an ignored signal stays ignored.
    signal(SIGINT, SIG_DFL);
    CatchInterrupts();
    raise(SIGINT);
  }
  std::string Path(const std::string& name) const { return Tmp.Path() + "/" + name; }

  TempDir Tmp{"interrupt"};
};

TEST_F(Interrupted, AddOfEmptyFilesCreatesNoArchive) {
  ASSERT_EQ(PendingInterrupt(), SIGINT);
  std::vector<FileEntry> list;
  for (int i = 0; i < 3; i++) {
    WriteFile(Path("e" + std::to_string(i)), "");
    list.push_back(FileEntry{Path("e" + std::to_string(i)), 0});
  }
  auto archive = std::make_unique<Archive>();
  archive->Init();
  archive->SetMethod(0x100000, 0);
  EXPECT_EQ(archive->AddToNew(Path("new.vx").c_str(), list).Status, ErrInterrupted);
  CloseFd(archive->Fd);
  archive->Close();
  EXPECT_EQ(Entries(Tmp.Path()).size(), list.size()) << "no archive and no temporary";
}

// An existing archive with what a killed add left behind it: a stop heard
// before anything is written changes no byte, the leftover included.
TEST_F(Interrupted, AddToAnArchiveWithALeftoverChangesNoByte) {
  std::string make = "cd '" + Tmp.Path() + "' && : > kept && '" VEXLOR_BINARY_DIR "/vexlor' a arc kept > /dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const size_t counted = ReadFile(Path("arc")).size();
  WriteFile(Path("big.txt"), Lines(8 << 20, 3));
  FileWatch wrote(Path("arc"), IN_MODIFY);
  VexlorProcess killed = StartVexlor(Tmp.Path(), {"a", "-m0", "arc", "big.txt"});
  ASSERT_TRUE(wrote.Wait());
  kill(killed.Pid, SIGKILL);
  FinishVexlor(killed);
  const std::string before = ReadFile(Path("arc"));
  ASSERT_GT(before.size(), counted) << "the killed add left its first write";
  WriteFile(Path("e"), "");
  auto archive = std::make_unique<Archive>();
  archive->Init();
  archive->SetMethod(0x100000, 0);
  ASSERT_EQ(archive->Open(Path("arc").c_str(), false), 0);
  EXPECT_EQ(archive->Add({FileEntry{Path("e"), 0}}).Status, ErrInterrupted);
  CloseFd(archive->Fd);
  archive->Close();
  EXPECT_TRUE(ReadFile(Path("arc")) == before);
}

TEST_F(Interrupted, ExtractOfEmptyFilesKeepsWhatStoodThere) {
  // An archive of empty files, made by a program that was not interrupted.
  std::string make = "cd '" + Tmp.Path() + "' && mkdir -p src && : > src/a && : > src/b && '" VEXLOR_BINARY_DIR
                     "/vexlor' a arc src/a src/b > /dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string prepare = "mkdir -p '" + Path("out/src") + "' && printf old > '" + Path("out/src/a") + "'";
  ASSERT_EQ(std::system(prepare.c_str()), 0);
  auto archive = std::make_unique<Archive>();
  archive->Init();
  ASSERT_EQ(archive->Open(Path("arc").c_str(), true), 0);
  EXPECT_EQ(archive->Extract(1, Path("out").c_str(), 0).Status, ErrInterrupted);
  CloseFd(archive->Fd);
  archive->Close();
  EXPECT_EQ(ReadFile(Path("out/src/a")), "old");
  EXPECT_EQ(Entries(Path("out/src")), std::vector<std::string>{"a"}) << "nothing new, no temporary";
}

}  // namespace
