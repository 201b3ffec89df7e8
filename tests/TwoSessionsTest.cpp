// Two coding sessions side by side: everything a session changes lives in
// its own Engine, so two of them, stepped in turn in one thread or run in two
// threads at once, write exactly the streams each writes alone, and those
// streams decode. The inputs reach every piece of session state: literal
// context and raw-literal flag (text, code, noise), media description and
// trial estimators (a BMP and a WAV), the scratch buffer (text, DNA and
// record transforms), both parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "support/SessionHarness.h"

namespace {

// Read chunks short enough that the two sessions alternate many times, and
// a stream chunk size that makes both streams of a session interleave often.
constexpr size_t ReadChunk = 40000;
constexpr uint32_t StreamChunk = 4096;

struct Job {
  std::vector<Bytes> Files;
  uint8_t Level;
};

std::vector<Job> Jobs() {
  return {
      {{gen::Concat({gen::English(50000, 1), gen::Bmp24(120, 90, 2), gen::Random(30000, 3)}),
        gen::Concat({gen::Wav(2, 30000, 4), gen::Records(40000, 3, 5), gen::Dna(60000, 6)})},
       4},
      {{gen::Concat({gen::X86(60000, 7), gen::Dna(50000, 8), gen::Random(20000, 9)}),
        gen::Concat({gen::Bmp24(150, 60, 10), gen::English(70000, 11), gen::Records(30000, 8, 12)})},
       10},
  };
}

CompressSettings SettingsFor(FileDirectIO& io, const Job& job) {
  uint64_t total = 0;
  for (const Bytes& f : job.Files) total += f.size();
  CompressSettings s;
  s.SetLevel(job.Level);
  s.ChunkSize = StreamChunk;
  s.Io = &io;
  s.WindowSize = uint32_t(total + 1024);
  s.BucketTableSize = 1u << 20;
  return s;
}

// One session over its own engine and file, driven one step at a time: a
// step compresses one read chunk (or decodes one block), as the add and
// extract drivers do.
class Session {
 public:
  Session(const Job& job, TempFile& file) : Job_(job), File_(file) {
    Engine_->Init();
    Io_.Init();
    Io_.SetFd(File_.Fd());
    Io_.SetChunkLength(StreamChunk);
  }
  ~Session() { Engine_->Release(); }

  void StartCompress() {
    Io_.Seek(0);
    ASSERT_EQ(Engine_->Open(ModeCompress, SettingsFor(Io_, Job_)), 0);
    FileIndex_ = Done_ = 0;
  }
  // False once the session has ended.
  bool CompressStep() {
    if (FileIndex_ == Job_.Files.size()) return false;
    const Bytes& f = Job_.Files[FileIndex_];
    const size_t n = std::min(ReadChunk, f.size() - Done_);
    Bytes work(f.begin() + Done_, f.begin() + Done_ + n);  // Compress rewrites its buffer
    if (Done_ == 0) Engine_->BeginFile(work.data(), uint32_t(n));
    Engine_->Compress(work.data(), uint32_t(n));
    Done_ += n;
    if (Done_ == f.size()) {
      Engine_->EndFile(CheckValue(f));
      ++FileIndex_;
      Done_ = 0;
      if (FileIndex_ == Job_.Files.size()) {
        Engine_->Flush();
        Engine_->Free();
      }
    }
    return true;
  }

  void StartDecompress() {
    Io_.Seek(0);
    ASSERT_EQ(Engine_->Open(ModeDecompress, SettingsFor(Io_, Job_)), 0);
    FileIndex_ = 0;
    Decoded_.assign(1, Bytes());
    Out_.resize(Engine_->BlockLimit);
  }
  // Decodes one block; false once every file is back or on an error.
  bool DecompressStep() {
    if (FileIndex_ == Job_.Files.size()) return false;
    uint32_t len = 0;
    int r = Engine_->DecodeBlock(Out_.data(), &len);
    EXPECT_EQ(r, 0);
    if (r < 0 || Decoded_.back().size() + len > Job_.Files[FileIndex_].size()) return Stop();
    Decoded_.back().insert(Decoded_.back().end(), Out_.begin(), Out_.begin() + len);
    if (len == 0) {
      uint32_t check = 0;
      EXPECT_EQ(Engine_->ReadFileEnd(check), 0);
      EXPECT_EQ(check, CheckValue(Job_.Files[FileIndex_]));
      if (++FileIndex_ == Job_.Files.size()) return Stop();
      Decoded_.emplace_back();
    }
    return true;
  }
  const std::vector<Bytes>& Decoded() const { return Decoded_; }

 private:
  bool Stop() {
    FileIndex_ = Job_.Files.size();
    Engine_->FreeIfOpen();
    return false;
  }

  const Job& Job_;
  TempFile& File_;
  FileDirectIO Io_;
  EngineHolder Engine_;
  size_t FileIndex_ = 0;
  size_t Done_ = 0;
  std::vector<Bytes> Decoded_;
  Bytes Out_;
};

Bytes CompressAlone(const Job& job) {
  TempFile file;
  Session s(job, file);
  s.StartCompress();
  while (s.CompressStep()) {
  }
  return file.ReadAll();
}

class TwoSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Job& job : Jobs_) Alone_.push_back(CompressAlone(job));
    ASSERT_NE(Alone_[0], Alone_[1]);
  }
  // Each session's archive is the one it writes alone, and decodes (with
  // the two decoders stepped as the encoders were).
  void Check(std::function<void(Session&, Session&, void (Session::*)(), bool (Session::*)())> run) {
    TempFile files[2];
    Session a(Jobs_[0], files[0]), b(Jobs_[1], files[1]);
    run(a, b, &Session::StartCompress, &Session::CompressStep);
    EXPECT_TRUE(files[0].ReadAll() == Alone_[0]);
    EXPECT_TRUE(files[1].ReadAll() == Alone_[1]);
    run(a, b, &Session::StartDecompress, &Session::DecompressStep);
    EXPECT_TRUE(a.Decoded() == Jobs_[0].Files);
    EXPECT_TRUE(b.Decoded() == Jobs_[1].Files);
  }

  std::vector<Job> Jobs_ = Jobs();
  std::vector<Bytes> Alone_;
};

TEST_F(TwoSessionsTest, SteppedInTurnInOneThread) {
  Check([](Session& a, Session& b, void (Session::*start)(), bool (Session::*step)()) {
    (a.*start)();
    (b.*start)();
    bool moreA = true, moreB = true;
    while (moreA || moreB) {
      if (moreA) moreA = (a.*step)();
      if (moreB) moreB = (b.*step)();
    }
  });
}

TEST_F(TwoSessionsTest, RunInTwoThreadsAtOnce) {
  Check([](Session& a, Session& b, void (Session::*start)(), bool (Session::*step)()) {
    auto whole = [&](Session& s) {
      (s.*start)();
      while ((s.*step)()) {
      }
    };
    std::thread other(whole, std::ref(b));
    whole(a);
    other.join();
  });
}

}  // namespace
