// The sparse bucket store reads and writes exactly like the dense bucket
// table, so compressed bytes never depend on which store a session used:
// the store against a plain array under random operations, then whole
// sessions that stay sparse, convert part-way or run dense from the start.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/Errors.h"
#include "support/LzTestSession.h"
#include "support/SessionHarness.h"

namespace {

TEST(SparseBucketsStoreTest, MatchesAPlainArrayUntilItRefusesAndScattersExactly) {
  // Depth 24 buckets overlap their neighbours; depth 1 puts every entry in a
  // region of its own; the top indexes reach into the spare entries.
  for (uint32_t depth : {1u, 2u, 12u, 16u, 24u}) {
    const uint32_t tableSize = 1u << 18;
    std::vector<uint32_t> plain(tableSize + BucketSpare, 0);
    SparseBuckets store;
    // Grows twice from its initial size, then refuses.
    ASSERT_TRUE(store.Open(SparseBuckets::InitialSlots * 4, plain.size(), depth));
    std::mt19937 rng(depth);
    const uint32_t alignment = std::min(depth & (0u - depth), 8u);  // where buckets start
    bool refused = false;
    for (uint32_t op = 0; op < 200000 && !refused; ++op) {
      // Few distinct buckets at first, so buckets fill and shift whole runs.
      const uint32_t spread = op < 4000 ? 64 : tableSize / alignment;
      const uint32_t index = (rng() % spread) * alignment % tableSize;
      const uint32_t value = rng() % 4 == 0 ? 0 : rng() | 1;
      // Parsers read a bucket before they insert into it, and the store
      // reuses what that read found.
      if (rng() % 2 == 0) {
        uint32_t got[MaxBucketDepth];
        store.Gather(index, depth, got);
        ASSERT_TRUE(std::equal(got, got + depth, plain.begin() + index)) << depth << " op " << op;
      }
      if (rng() % 8 == 0) {
        refused = !store.Set(index, value);
        if (!refused) plain[index] = value;
      } else {
        refused = !store.Push(index, depth, value);
        if (!refused) {
          std::copy_backward(plain.begin() + index, plain.begin() + index + depth - 1,
                             plain.begin() + index + depth);
          plain[index] = value;
        }
      }
      for (uint32_t k = 0; k < depth; ++k)
        ASSERT_EQ(store.Get(index + k), plain[index + k]) << depth << " op " << op << " " << k;
    }
    EXPECT_TRUE(refused) << "the limit was never reached at depth " << depth;
    for (uint32_t i = 0; i < plain.size(); ++i) ASSERT_EQ(store.Get(i), plain[i]) << depth << " " << i;
    std::vector<uint32_t> dense(plain.size(), 0);
    store.Scatter(dense.data());
    EXPECT_EQ(dense, plain) << depth;
    store.Close();
  }
}

enum class Store { Dense, Converts, Sparse };

// The table size and sparse limit of one kind of session.
TestBuckets BucketsFor(Store store) {
  return {1u << 20, store == Store::Dense      ? 0
                    : store == Store::Converts ? SparseBuckets::MinSlots  // full after 3K entries
                                               : DefaultSparseBucketSlots};
}

struct LzRun {
  Bytes Stream;
  bool SparseAfterFirstBlock = false;
  bool SparseAtEnd = false;
};

LzRun LzCompressWith(Store store, const Bytes& data, uint32_t window, uint32_t depth,
                     uint32_t parseMode) {
  LzStreams streams;
  LzRun run;
  {
    LzTestSession s(ModeCompress, &streams, window, depth, BucketsFor(store));
    constexpr size_t Block = 2048;
    for (size_t done = 0; done < data.size(); done += Block) {
      s.Lz.EncodeBlock(data.data() + done, uint32_t(std::min(Block, data.size() - done)), parseMode, 0);
      if (done == 0) run.SparseAfterFirstBlock = s.Lz.Buckets == nullptr;
    }
    run.SparseAtEnd = s.Lz.Buckets == nullptr;
    s.Flush();
  }
  run.Stream = streams.Joined();
  return run;
}

Bytes TestBinary(size_t n) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  data.resize(std::min(data.size(), n));
  return data;
}

// A random block repeated with a changed byte here and there: long matches
// (whose middles skip the buckets) and buckets filled to their depth.
Bytes LongRepeats(size_t n) {
  Bytes block = gen::Random(3000, 21), data;
  std::mt19937 rng(22);
  while (data.size() < n) {
    for (int i = 0; i < 8; ++i) block[rng() % block.size()] ^= 0x5A;
    data.insert(data.end(), block.begin(), block.end());
  }
  data.resize(n);
  return data;
}

TEST(SparseBucketsSessionTest, EveryStoreWritesTheSameLzStream) {
  struct Input {
    const char* Name;
    Bytes Data;
    uint32_t Window;  // 0: input size + 1024, no wrap
  };
  const Input inputs[] = {
      {"english", gen::English(80000, 1), 0},
      {"binary", TestBinary(80000), 0},
      {"random", gen::Random(48000, 2), 0},
      {"repeats", LongRepeats(80000), 0},
      // The window wraps twice: stale entries name overwritten positions.
      {"binary-wrap", TestBinary(80000), 0x8000},
  };
  struct Level {
    uint32_t Depth, ParseMode;
  };
  const Level levels[] = {{1, 0}, {12, 0}, {16, 0}, {24, 0}, {8, 2}, {16, 4}};
  for (const Input& in : inputs) {
    const uint32_t window = in.Window ? in.Window : uint32_t(in.Data.size() + 1024);
    for (const Level& l : levels) {
      SCOPED_TRACE(testing::Message() << in.Name << " depth " << l.Depth << " parse " << l.ParseMode);
      const LzRun dense = LzCompressWith(Store::Dense, in.Data, window, l.Depth, l.ParseMode);
      const LzRun converts = LzCompressWith(Store::Converts, in.Data, window, l.Depth, l.ParseMode);
      const LzRun sparse = LzCompressWith(Store::Sparse, in.Data, window, l.Depth, l.ParseMode);
      EXPECT_FALSE(dense.SparseAfterFirstBlock);
      EXPECT_TRUE(converts.SparseAfterFirstBlock);
      EXPECT_FALSE(converts.SparseAtEnd);
      EXPECT_TRUE(sparse.SparseAtEnd);
      EXPECT_TRUE(converts.Stream == dense.Stream);
      EXPECT_TRUE(sparse.Stream == dense.Stream);
    }
  }
}

// Media pieces enter the buckets through the repeat probe, which reads and
// writes single slots.
TEST(SparseBucketsSessionTest, EveryStoreWritesTheSameSessionWithMediaAndTransforms) {
  const std::vector<Bytes> files = {
      gen::Concat({gen::X86(20000, 3), gen::Bmp24(120, 80, 4), gen::English(20000, 5)}),
      gen::Concat({gen::Wav(2, 8000, 6), gen::Records(12000, 3, 7), gen::X86(20000, 3)})};
  for (uint8_t level : {4, 10}) {
    Bytes streams[3];
    for (Store store : {Store::Dense, Store::Converts, Store::Sparse}) {
      EngineHolder engine;
      TempFile file;
      SessionOptions options;
      options.Level = level;
      options.BucketTableSize = BucketsFor(store).TableSize;
      options.SparseBucketSlots = BucketsFor(store).SparseSlots;
      ASSERT_EQ(CompressFiles(*engine, file, files, options), 0);
      streams[int(store)] = file.ReadAll();
    }
    EXPECT_TRUE(streams[1] == streams[0]) << int(level);
    EXPECT_TRUE(streams[2] == streams[0]) << int(level);
  }
}

// A session whose store must turn dense part-way, when the dense table
// cannot be had, reports it from Compress and does not end the process: the
// add driver then removes what the session wrote.
TEST(SparseBucketsSessionTest, DenseTableOutOfReachMidSessionIsAResult) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    EngineHolder engine;
    TempFile file;
    FileDirectIO io;
    io.Init();
    io.SetFd(file.Fd());
    io.SetChunkLength(0x40000);
    io.Seek(0);
    CompressSettings settings;
    settings.SetDefaults();
    settings.SetLevel(4);
    settings.ChunkSize = 0x40000;
    settings.WindowSize = 0x100000;
    settings.Io = &io;
    settings.BucketTableSize = 1u << 30;                 // a 4 GiB dense table
    settings.SparseBucketSlots = SparseBuckets::MinSlots;  // full after 3K entries
    if (engine->Open(ModeCompress, settings) != 0 || engine->Lz.Buckets != nullptr) exit(4);
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    setrlimit(RLIMIT_AS, &limit);
    Bytes data = TestBinary(256 << 10);
    engine->BeginFile(data.data(), uint32_t(data.size()));
    int result = engine->Compress(data.data(), uint32_t(data.size()));
    exit(result == ErrNoMemory && engine->Lz.OutOfMemory && engine->Lz.Buckets == nullptr ? 3 : 0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(3), "");
#endif
}

}  // namespace
