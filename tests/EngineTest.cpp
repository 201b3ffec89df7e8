// Session object and its settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/CompressSettings.h"

namespace {

// Each case sets the window, chunk size and Io to marked values before SetLevel, so any field the
// level wrongly touched would show; depth is not monotonic in level, for instance level 6 gives
// depth 24 with parse mode 0, while level 7 gives depth 8 with parse mode 2.
TEST(CompressSettingsTest, LevelTouchesOnlyDepthAndParseMode) {
  struct Case {
    uint8_t Level;
    uint32_t Depth;
    uint8_t Parse;
  };
  const Case cases[] = {{0, 1, 0}, {4, 12, 0}, {6, 24, 0}, {7, 8, 2}, {9, 16, 3}, {10, 16, 4}};
  // The test only compares this address after SetLevel, to show that the Io field passes through
  // unchanged.
  IOProcedures* io = reinterpret_cast<IOProcedures*>(0x1000);
  for (const Case& c : cases) {
    CompressSettings s;
    s.WindowSize = 0x123456;
    s.ChunkSize = 4096;
    s.Io = io;
    s.SetLevel(c.Level);
    EXPECT_EQ(s.BucketDepth, c.Depth) << int(c.Level);
    EXPECT_EQ(s.ParseMode, c.Parse) << int(c.Level);
    EXPECT_EQ(s.WindowSize, 0x123456u);
    EXPECT_EQ(s.ChunkSize, 4096u);
    EXPECT_EQ(s.Io, io);
  }
}

// Even after SetLevel(10) and hand-set window and bucket sizes, SetDefaults restores depth 4,
// parse mode 0 and the default window, limits and tables, yet leaves ChunkSize and Io as the
// caller set them.
TEST(CompressSettingsTest, DefaultsKeepTheArchiveOwnedFields) {
  CompressSettings s;
  IOProcedures* io = reinterpret_cast<IOProcedures*>(0x2000);
  s.ChunkSize = 0x40000;
  s.Io = io;
  s.SetLevel(10);
  s.WindowSize = 0x8000;
  s.BucketTableSize = 1u << 16;
  s.SetDefaults();
  EXPECT_EQ(s.BucketDepth, 4u);
  EXPECT_EQ(s.ParseMode, 0);
  EXPECT_EQ(s.WindowSize, 0x2000000u);
  EXPECT_EQ(s.BlockLimit, 0x800000u);
  EXPECT_EQ(s.ReadSize, 0x800000u);
  EXPECT_EQ(s.BucketTableSize, DefaultBucketTableSize);
  EXPECT_EQ(s.SparseBucketSlots, DefaultSparseBucketSlots);
  EXPECT_EQ(s.ChunkSize, 0x40000u);
  EXPECT_EQ(s.Io, io);
}

// Levels 11 and 255 leave the depth 8 and parse mode 2 that level 7 set, so no partial change is
// made for an out-of-range level.
TEST(CompressSettingsTest, LevelOutOfRangeChangesNothing) {
  CompressSettings s;
  s.SetLevel(7);
  s.SetLevel(11);
  s.SetLevel(255);
  EXPECT_EQ(s.BucketDepth, 8u);
  EXPECT_EQ(s.ParseMode, 2);
}

}  // namespace

#include "blocks/Engine.h"
#include "engine/Errors.h"
#include "support/SessionHarness.h"

namespace {

// Points the direct I/O at the temp file, with the same chunk length as the settings, and seeks to
// 0 so the session starts at the file's beginning; the small window keeps each session cheap.
CompressSettings SettingsFor(FileDirectIO& io, TempFile& file, uint32_t chunkSize) {
  io.Init();
  io.SetFd(file.Fd());
  io.SetChunkLength(chunkSize);
  io.Seek(0);
  CompressSettings s;
  s.ChunkSize = chunkSize;
  s.Io = &io;
  s.WindowSize = 0x10000;
  return s;
}

TEST(EngineTest, SecondOpenIsRefusedAndTheFirstSessionGoesOn) {
  EngineHolder engine;
  TempFile file;
  FileDirectIO io;
  CompressSettings s = SettingsFor(io, file, 4096);
  ASSERT_EQ(engine->Open(ModeCompress, s), 0);
  EXPECT_EQ(engine->PackedSize(), 0u);
  uint8_t* codeBuf = engine->CodeBuf;
  // A second Open with a different window must fail without replacing the first session's code
  // buffer or settings, which the compress-and-decode round trip below then relies on.
  CompressSettings other = s;
  other.WindowSize = 0x40000;
  EXPECT_EQ(engine->Open(ModeCompress, other), ErrEngineOpen);
  EXPECT_EQ(engine->CodeBuf, codeBuf);
  EXPECT_EQ(engine->Settings.WindowSize, 0x10000u);

  Bytes data = gen::English(30000, 1);
  const Bytes original = data;
  engine->BeginFile(data.data(), uint32_t(data.size()));
  engine->Compress(data.data(), uint32_t(data.size()));
  EXPECT_GT(engine->PackedSize(), 0u);
  engine->EndFile(0x12345678);
  engine->Flush();
  engine->Free();
  EXPECT_EQ(engine->PackedSize(), 0u);

  // Rewinds to the start of the file so the decoding session reads exactly what the compressing
  // session wrote.
  io.Seek(0);
  ASSERT_EQ(engine->Open(ModeDecompress, s), 0);
  Bytes out(0x800000);
  uint32_t len = 0;
  Bytes decoded;
  // DecodeBlock reports a length of 0 once the file's blocks are used up, so the loop appends each
  // block's bytes and stops after that empty one.
  do {
    ASSERT_EQ(engine->DecodeBlock(out.data(), &len), 0);
    decoded.insert(decoded.end(), out.begin(), out.begin() + len);
  } while (len != 0);
  EXPECT_TRUE(decoded == original);
  uint32_t check = 0;
  // ReadFileEnd hands back the check value that EndFile stored, here 0x12345678.
  ASSERT_EQ(engine->ReadFileEnd(check), 0);
  EXPECT_EQ(check, 0x12345678u);
  engine->Free();
}

// With no session open, DecodeBlock and ReadFileEnd return ErrEngineNotOpen and leave their
// outputs at the sentinel values 7 and 5, while EndFile, Flush, FreeIfOpen and CompressIfOpen run
// with no effect on the packed size.
TEST(EngineTest, ClosedEngineRefusesBlocksAndIgnoresSessionSteps) {
  EngineHolder engine;
  Bytes out(16);
  uint32_t len = 7;
  EXPECT_EQ(engine->DecodeBlock(out.data(), &len), ErrEngineNotOpen);
  EXPECT_EQ(len, 7u);
  uint32_t check = 5;
  EXPECT_EQ(engine->ReadFileEnd(check), ErrEngineNotOpen);
  EXPECT_EQ(check, 5u);
  engine->EndFile(0);
  engine->Flush();
  engine->FreeIfOpen();
  Bytes data = gen::Random(100, 2);
  engine->CompressIfOpen(data.data(), uint32_t(data.size()));
  EXPECT_EQ(engine->PackedSize(), 0u);
}

// A bare Engine with Init, rather than a holder, so that Release can be called and its effect
// inspected; Free ends each session's buffers but keeps the literal model for the next Open.
TEST(EngineTest, LiteralModelOutlivesSessionsUntilRelease) {
  // Leaks would show under the sanitizer build: each Open replaces the model.
  auto engine = std::make_unique<Engine>();
  engine->Init();
  TempFile file;
  FileDirectIO io;
  CompressSettings s = SettingsFor(io, file, 4096);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(engine->Open(ModeCompress, s), 0);
    engine->Flush();
    engine->Free();
    EXPECT_NE(engine->Model.LiteralProbs, nullptr);
    EXPECT_EQ(engine->CodeBuf, nullptr);
    EXPECT_EQ(engine->BitBuf, nullptr);
  }
  engine->Release();
  EXPECT_EQ(engine->Model.LiteralProbs, nullptr);
  EXPECT_EQ(engine->IsOpen, 0);
  // Release with a session still open closes it first.
  ASSERT_EQ(engine->Open(ModeCompress, s), 0);
  engine->Release();
  EXPECT_EQ(engine->IsOpen, 0);
  EXPECT_EQ(engine->CodeBuf, nullptr);
}

// A chunk size of 0 makes Open fail with ErrBadData before any buffer is allocated, so the engine
// stays closed.
TEST(EngineTest, UnusableChunkSizeLeavesTheEngineClosed) {
  EngineHolder engine;
  TempFile file;
  FileDirectIO io;
  CompressSettings s = SettingsFor(io, file, 4096);
  s.ChunkSize = 0;
  EXPECT_EQ(engine->Open(ModeCompress, s), ErrBadData);
  EXPECT_EQ(engine->IsOpen, 0);
  EXPECT_EQ(engine->CodeBuf, nullptr);
}

// The owner's stop flag: while it reads 0 the session codes the very bytes
// of one without a flag; once it is set, Compress gives up at the next
// step (LZ at every level, an image run) and reports ErrInterrupted, and an
// image block being decoded does the same.
TEST(EngineTest, StopFlagEndsCodingAndChangesNoByteUntilSet) {
  // Two inputs, English text and a 24-bit BMP, each coded at levels 0 and 10, so that both the LZ
  // path and the image path are checked.
  const Bytes inputs[] = {gen::English(200000, 4), gen::Bmp24(512, 300, 5)};
  for (const Bytes& input : inputs) {
    for (uint8_t level : {uint8_t(0), uint8_t(10)}) {
      SCOPED_TRACE(std::to_string(input.size()) + " bytes at level " + std::to_string(level));
      auto code = [&](const volatile sig_atomic_t* stop, TempFile& file) {
        EngineHolder engine;
        FileDirectIO io;
        CompressSettings s = SettingsFor(io, file, 4096);
        s.WindowSize = 0x100000;
        s.BucketTableSize = 1u << 16;
        s.SetLevel(level);
        s.Stop = StopToken(stop);
        EXPECT_EQ(engine->Open(ModeCompress, s), 0);
        Bytes data = input;
        engine->BeginFile(data.data(), uint32_t(data.size()));
        int r = engine->Compress(data.data(), uint32_t(data.size()));
        engine->EndFile(0);
        engine->Flush();
        engine->Free();
        return r;
      };
      TempFile without, unset, set;
      volatile sig_atomic_t flag = 0;
      // A null stop pointer and a flag that stays 0 must yield byte-identical files; only a flag
      // set before coding starts turns the result into ErrInterrupted.
      EXPECT_EQ(code(nullptr, without), 0);
      EXPECT_EQ(code(&flag, unset), 0);
      EXPECT_TRUE(unset.ReadAll() == without.ReadAll());
      flag = 1;
      EXPECT_EQ(code(&flag, set), ErrInterrupted);
    }
  }
  // Decoding an image block with the flag set.
  EngineHolder engine;
  TempFile file;
  FileDirectIO io;
  CompressSettings s = SettingsFor(io, file, 4096);
  s.WindowSize = 0x100000;
  Bytes bmp = gen::Bmp24(512, 300, 6);
  ASSERT_EQ(engine->Open(ModeCompress, s), 0);
  engine->BeginFile(bmp.data(), uint32_t(bmp.size()));
  ASSERT_EQ(engine->Compress(bmp.data(), uint32_t(bmp.size())), 0);
  engine->EndFile(0);
  engine->Flush();
  engine->Free();
  volatile sig_atomic_t flag = 1;
  s.Stop = StopToken(&flag);
  io.Seek(0);
  ASSERT_EQ(engine->Open(ModeDecompress, s), 0);
  Bytes out(0x800000);
  uint32_t len = 0, type = 0;
  int r = 0;
  while (r == 0 && type != BlockImageBgr) r = engine->DecodeBlock(out.data(), &len, &type);
  EXPECT_EQ(r, ErrInterrupted);
  engine->Free();
}

// Detect is preset to audio with 99 bytes remaining, so the 127-byte call shows that BeginFile
// resets it to BlockLz and 0 even though it detects no file type.
TEST(EngineTest, WholeFileTypeNeedsA128ByteFirstChunk) {
  EngineHolder engine;
  Bytes bmp = gen::Bmp24(64, 8, 3);
  engine->Detect.Type = BlockAudio;
  engine->Detect.Remaining = 99;
  EXPECT_EQ(engine->BeginFile(bmp.data(), 127), 0u);
  EXPECT_EQ(engine->FileType, 0u);
  EXPECT_EQ(engine->Detect.Type, BlockLz);
  EXPECT_EQ(engine->Detect.Remaining, 0);
  EXPECT_EQ(engine->BeginFile(bmp.data(), 128), uint32_t(BlockImageBgr));
  EXPECT_EQ(engine->FileType, uint32_t(BlockImageBgr));
}

}  // namespace

namespace {

// Every cell of every adaptive table, as a fresh session must find them.
bool ModelsAreFresh(const Models& m) {
  // A table counts as fresh only if every one of its n cells equals ProbInit.
  auto fresh = [](const Probability* cells, size_t n) {
    return std::all_of(cells, cells + n, [](Probability p) { return p == ProbInit; });
  };
  return fresh(m.LiteralProbs, LiteralCellCount) && fresh(m.ImageProbs, MediaCellCount) &&
         fresh(m.AudioProbs, MediaCellCount) && fresh(m.TokenProbs, 36);
}

// Each input gets its own file and its own coding engine, so the streams being decoded depend on
// no earlier session.
TEST(EngineTest, DecodingSessionsInARowStartAsFreshOnesWhateverTheLastLeft) {
  // Sessions of one command reuse buffers, the window and the models, and
  // refill only what the last session touched: tiny text, media, a session
  // whose window went round, then tiny ones again. Each was coded by an
  // engine of its own; every one must decode in any order on one engine.
  struct Input {
    Bytes Data;
    uint32_t Window;  // 0: input size + 1024
  };
  const std::vector<Input> inputs = {
      {gen::English(300, 1), 0},          {gen::Bmp24(40, 20, 2), 0},   {gen::Wav(2, 3000, 3), 0},
      {gen::X86(80000, 4), 0x8000},       {gen::Random(20, 5), 0},      {gen::English(2000, 6), 0},
      {Bytes{'a', 'b', 'a', 'b', 'c'}, 0}, {gen::Records(5000, 3, 7), 0}, {gen::Dna(900, 8), 0},
  };
  std::vector<std::unique_ptr<TempFile>> files;
  std::vector<SessionOptions> options;
  for (const Input& in : inputs) {
    EngineHolder coder;
    files.push_back(std::make_unique<TempFile>());
    SessionOptions o;
    o.ChunkSize = 4096;
    o.WindowSize = in.Window;
    ASSERT_EQ(CompressFiles(*coder, *files.back(), {in.Data}, o), 0);
    options.push_back(o);
  }
  EngineHolder engine;
  // Round 0 decodes the inputs in order and round 1 in reverse, so each session follows a
  // different predecessor that may have left other tables and window bytes dirty.
  for (size_t round = 0; round < 2; ++round)
    for (size_t k = 0; k < inputs.size(); ++k) {
      const size_t i = round == 0 ? k : inputs.size() - 1 - k;
      SCOPED_TRACE("input " + std::to_string(i) + " in round " + std::to_string(round));
      // One file is expected per stream; the output limit is the input size plus 16 bytes.
      std::vector<DecodedFile> d = DecodeFiles(*engine, *files[i], 1, options[i], inputs[i].Data.size() + 16);
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d[0].Result, 0);
      EXPECT_EQ(d[0].Check, CheckValue(inputs[i].Data));
      EXPECT_TRUE(d[0].Data == inputs[i].Data);
      // The next session's tables, before it decodes anything.
      FileDirectIO io;
      io.Init();
      io.SetFd(files[i]->Fd());
      io.SetChunkLength(options[i].ChunkSize);
      io.Seek(0);
      CompressSettings s;
      s.SetDefaults();
      s.ChunkSize = options[i].ChunkSize;
      s.WindowSize = options[i].WindowSize;
      s.Io = &io;
      ASSERT_EQ(engine->Open(ModeDecompress, s), 0);
      EXPECT_TRUE(ModelsAreFresh(engine->Model));
      // The whole window, including the WindowSpare bytes past its end, must read as zero at the
      // start of a session.
      EXPECT_TRUE(std::all_of(engine->Lz.Window, engine->Lz.Window + engine->Lz.WindowSize + WindowSpare,
                              [](uint8_t b) { return b == 0; }));
      engine->Free();
    }
}

}  // namespace
