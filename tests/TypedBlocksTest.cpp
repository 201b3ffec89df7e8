// Typed blocks: every kind of input through whole sessions in a real file,
// the block sequences the piece and run rules produce, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "blocks/BlockTypes.h"
#include "blocks/FilterState.h"
#include "engine/Errors.h"
#include "support/SessionHarness.h"

namespace {

// ---------------------------------------------------------------------------
// Round trips at the greedy and the optimal levels.

class LevelRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(LevelRoundTrip, MixedFilesInOneSession) {
  // Every data class, the piece-boundary lengths and an empty file, coded as
  // one solid session so window and models carry from file to file.
  std::vector<Bytes> files = {
      gen::Concat({gen::X86(40000, 1), gen::Bmp24(300, 120, 2), gen::Random(5000, 3)}),
      gen::Concat({gen::English(60000, 4), gen::Wav(2, 40000, 5)}),
      gen::Dna(90000, 6),
      gen::Records(50000, 12, 7),
      gen::Records(40000, 8, 8),
      gen::Zeros(70000),
      gen::Random(50000, 9),
      Bytes(),
      gen::Random(1, 10),
      gen::English(16383, 11),
      gen::Dna(16384, 12),
      gen::Concat({gen::Dna(16384, 13), gen::Random(1, 14)}),
      gen::English(100000, 4),  // largely a repeat of the text above
  };
  SessionOptions options;
  options.Level = uint8_t(GetParam());
  ExpectRoundTrip(files, options);
}

TEST_P(LevelRoundTrip, SmallWindowAndChunksWrapEverything) {
  // A 32 KiB window wraps many times inside media and LZ runs alike, and
  // 4 KiB stream chunks make both streams interleave often.
  std::vector<Bytes> files = {
      gen::Concat({gen::Bmp24(200, 200, 20), gen::English(40000, 21), gen::Wav(1, 30000, 22),
                   gen::X86(30000, 23), gen::Records(30000, 4, 24)}),
      gen::Bmp24(200, 200, 20),
  };
  SessionOptions options;
  options.Level = uint8_t(GetParam());
  options.WindowSize = 0x8000;
  options.ChunkSize = 4096;
  ExpectRoundTrip(files, options);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelRoundTrip, ::testing::Values(0, 4, 7, 10),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

TEST(TypedBlocksTest, LongestChunkRoundTrips) {
  // One read chunk of the greatest length: a single block may span it all.
  Bytes big = gen::Concat({gen::X86(0x200000, 30), gen::English(0x200000, 31),
                           gen::Bmp24(1024, 600, 32), gen::Zeros(0x100000)});
  big.resize(0x7FFFFF, 0x5A);
  Bytes twice = big;
  twice.resize(0x7FFFFF + 5000, 0x33);  // a second chunk after a full one
  for (uint8_t level : {0, 4, 7, 10}) {
    SCOPED_TRACE(int(level));
    SessionOptions options;
    options.Level = level;
    ExpectRoundTrip({big, twice}, options);
  }
}

TEST(TypedBlocksTest, SecondCopyOfAFileCostsLittle) {
  const Bytes text = gen::English(200000, 40);
  uint64_t one = 0, two = 0;
  for (int copies : {1, 2}) {
    EngineHolder engine;
    TempFile file;
    SessionOptions options;
    ASSERT_EQ(CompressFiles(*engine, file, std::vector<Bytes>(copies, text), options), 0);
    (copies == 1 ? one : two) = file.Size();
  }
  EXPECT_LT(two - one, one / 50) << "one copy " << one << ", two copies " << two;
}

TEST(TypedBlocksTest, CompressingTwiceGivesTheSameBytes) {
  std::vector<Bytes> files = {gen::Concat({gen::English(30000, 50), gen::Bmp24(100, 100, 51)}),
                              gen::Dna(20000, 52)};
  Bytes first;
  for (int round = 0; round < 2; ++round) {
    EngineHolder engine;
    TempFile file;
    SessionOptions options;
    options.Level = 7;
    ASSERT_EQ(CompressFiles(*engine, file, files, options), 0);
    if (round == 0) {
      first = file.ReadAll();
    } else {
      EXPECT_EQ(file.ReadAll(), first);
    }
  }
}

// ---------------------------------------------------------------------------
// Block sequences: what Compress writes for given piece classes, read back
// from the stored types.

struct SequenceCase {
  const char* Name;
  Bytes File;
  std::vector<uint32_t> Types;    // BlockEnd included
  std::vector<uint32_t> Lengths;  // 0 for BlockEnd
};

// A whole-file BMP (so Engine::FileType is set) whose third piece repeats
// its second one: that piece probes BlockLz in the middle of the image run.
Bytes BmpWithRepeatedPiece() {
  Bytes bmp = gen::Bmp24(256, 64, 60);  // 54 + 49152 bytes
  std::memcpy(bmp.data() + 24576, bmp.data() + 16384, 8192);
  return bmp;
}

// Random bytes, then a piece that opens with a 24-bit BMP header and goes on
// with the same bytes as the piece before it.
Bytes MediaPieceAfterItsOwnBytes() {
  Bytes first = gen::Random(16384, 68);
  Bytes second(first.begin(), first.begin() + 8192);
  Bytes header = gen::Bmp24(400, 300, 69);
  std::copy(header.begin(), header.begin() + 54, second.begin());
  return gen::Concat({first, second});
}

std::vector<SequenceCase> SequenceCases() {
  std::vector<SequenceCase> cases;
  cases.push_back({"DnaFirstPieceThenOneByte", gen::Concat({gen::Dna(16384, 61), Bytes{'x'}}),
                   {BlockDna, BlockLz, BlockEnd}, {16384, 1, 0}});
  cases.push_back({"GenericChunkOf16385IsOneBlock", gen::Random(16385, 62), {BlockLz, BlockEnd},
                   {16385, 0}});
  cases.push_back({"AllGenericPiecesMerge", gen::Random(60000, 63), {BlockLz, BlockEnd}, {60000, 0}});
  cases.push_back({"ShortTextRunFallsBackToLz",
                   gen::Concat({gen::Random(16384, 64), gen::English(8192, 65), gen::Random(8192, 66)}),
                   {BlockLz, BlockLz, BlockLz, BlockEnd},
                   {16384, 8192, 8192, 0}});
  cases.push_back({"LongTextRunIsSubstituted", gen::English(16384 + 3 * 8192, 67),
                   {BlockText, BlockEnd}, {16384 + 3 * 8192, 0}});
  cases.push_back({"MediaRunSplitByARepeatedPiece", BmpWithRepeatedPiece(),
                   {BlockImageBgr, BlockLz, BlockImageBgr, BlockEnd},
                   {24576, 8192, 49206 - 32768, 0}});
  cases.push_back({"EmptyFileIsTheEndMarkerAlone", Bytes(), {BlockEnd}, {0}});
  // The LZ run is written before the image piece after it is probed, so the
  // probe finds the piece's bytes in the window and makes it LZ as well.
  cases.push_back({"MediaPieceRepeatingTheRunBeforeIt", MediaPieceAfterItsOwnBytes(),
                   {BlockLz, BlockLz, BlockEnd}, {16384, 8192, 0}});
  return cases;
}

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.Name; }

class BlockSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(BlockSequence, StoredTypesAndLengths) {
  const SequenceCase& c = GetParam();
  EngineHolder engine;
  TempFile file;
  SessionOptions options;
  ASSERT_EQ(CompressFiles(*engine, file, {c.File}, options), 0);
  std::vector<DecodedFile> decoded = DecodeFiles(*engine, file, 1, options, c.File.size() + 16);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].Result, 0);
  EXPECT_EQ(decoded[0].Types, c.Types);
  EXPECT_EQ(decoded[0].Lengths, c.Lengths);
  EXPECT_TRUE(decoded[0].Data == c.File);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockSequence, ::testing::ValuesIn(SequenceCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TypedBlocksTest, WholeFileTypeCoversEveryPiece) {
  // A whole-file WAV: every piece is audio and the file is one audio block.
  const Bytes wav = gen::Wav(2, 30000, 70);
  EngineHolder engine;
  TempFile file;
  SessionOptions options;
  std::vector<uint32_t> fileTypes;
  ASSERT_EQ(CompressFiles(*engine, file, {wav}, options, &fileTypes), 0);
  EXPECT_EQ(fileTypes, std::vector<uint32_t>{BlockAudio});
  std::vector<DecodedFile> decoded = DecodeFiles(*engine, file, 1, options, wav.size() + 16);
  EXPECT_EQ(decoded[0].Types, (std::vector<uint32_t>{BlockAudio, BlockEnd}));
  EXPECT_TRUE(decoded[0].Data == wav);
}

// ---------------------------------------------------------------------------
// A media run whose geometry a later header scan spoiled while it was open.
// The image ends exactly on a piece boundary, so the next piece is scanned
// for headers with the image run still open; the rejected header it holds
// leaves values that no codec can take.

Bytes EmbeddedImageThenPiece(const Bytes& nextPiece) {
  // Piece 0: 1000 bytes of code, then a BMP whose declared size ends exactly
  // at the end of piece 2 (offset 32768).
  const uint32_t headerAt = 1000, size = 32768 - headerAt;
  Bytes image = gen::Bmp24(160, 67, 80);  // larger than needed; cut to size
  image.resize(size);
  image[2] = uint8_t(size);
  image[3] = uint8_t(size >> 8);
  image[4] = image[5] = 0;
  Bytes next = nextPiece;
  next.resize(8192, 0);
  return gen::Concat({gen::X86(headerAt, 81), image, next});
}

struct GeometryCase {
  const char* Name;
  Bytes NextPiece;
};

std::vector<GeometryCase> GeometryCases() {
  Bytes badWav = gen::Concat({gen::Random(100, 82), gen::WavHeader(3, 24, 100000), gen::Random(8000, 83)});
  Bytes tooWide = gen::Random(8192, 84);
  const char pgm[] = "P5\n99999999 2\n255\n";
  std::memcpy(tooWide.data() + 200, pgm, sizeof(pgm) - 1);
  Bytes zeroWide = gen::Random(8192, 85);
  const char ppm[] = "P6\n00 40\n255\n";
  std::memcpy(zeroWide.data() + 300, ppm, sizeof(ppm) - 1);
  return {{"WavHeaderWithNineChannels", badWav},
          {"RejectedPgmWidthTooLarge", tooWide},
          {"RejectedPpmWidthZero", zeroWide}};
}

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.Name; }

class MediaGeometryRestore : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(MediaGeometryRestore, ImageRunKeepsItsOwnGeometry) {
  const Bytes input = EmbeddedImageThenPiece(GetParam().NextPiece);
  EngineHolder engine;
  TempFile file;
  SessionOptions options;
  ASSERT_EQ(CompressFiles(*engine, file, {input}, options), 0);
  // The values put back for the image run stay current afterwards.
  EXPECT_EQ(engine->Detect.Media.Width, 160u);
  EXPECT_GE(engine->Detect.Media.Channels, 1u);
  EXPECT_LE(engine->Detect.Media.Channels, 8u);
  std::vector<DecodedFile> decoded = DecodeFiles(*engine, file, 1, options, input.size() + 16);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].Result, 0);
  EXPECT_EQ(decoded[0].Types, (std::vector<uint32_t>{BlockImageBgr, BlockLz, BlockEnd}));
  EXPECT_EQ(decoded[0].Lengths, (std::vector<uint32_t>{32768, 8192, 0}));
  EXPECT_TRUE(decoded[0].Data == input);
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaGeometryRestore, ::testing::ValuesIn(GeometryCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TypedBlocksTest, AudioRunKeepsItsOwnGeometry) {
  // Audio embedded after text, ending on a piece boundary; the next piece
  // holds a WAV header with 3 channels of 24-bit samples (9 byte lanes).
  const uint32_t headerAt = 2000, size = 32768 - headerAt;
  Bytes wav = gen::Wav(2, 20000, 90);
  wav.resize(size);
  for (int i = 0; i < 4; ++i) wav[4 + i] = uint8_t(size >> (8 * i));  // RIFF size
  Bytes next = gen::Concat({gen::Random(64, 91), gen::WavHeader(3, 24, 5000), gen::Random(8192, 92)});
  next.resize(8192);
  const Bytes input = gen::Concat({gen::English(headerAt, 93), wav, next});
  EngineHolder engine;
  TempFile file;
  SessionOptions options;
  ASSERT_EQ(CompressFiles(*engine, file, {input}, options), 0);
  EXPECT_EQ(engine->Detect.Media.Channels, 2u);
  EXPECT_EQ(engine->Detect.Media.SampleSize, 2u);
  std::vector<DecodedFile> decoded = DecodeFiles(*engine, file, 1, options, input.size() + 16);
  EXPECT_EQ(decoded[0].Result, 0);
  EXPECT_EQ(decoded[0].Types, (std::vector<uint32_t>{BlockAudio, BlockLz, BlockEnd}));
  EXPECT_TRUE(decoded[0].Data == input);
}

// ---------------------------------------------------------------------------
// Streams written field by field: what the reader does with each type.

struct CraftedCase {
  const char* Name;
  std::vector<std::pair<uint32_t, uint32_t>> Fields;  // (value, bits) in the BitStream
  int Result;
  uint32_t Length;
};

std::vector<CraftedCase> CraftedCases() {
  std::vector<CraftedCase> cases = {
      {"EndMarker", {{BlockEnd, 5}}, 0, 0},
      {"ContinueIsNeverWritten", {{BlockContinue, 5}}, ErrBadData, 0},
      // An LzBlock header of length 0: only BlockEnd may end a file.
      {"EmptyLzBlock", {{BlockLz, 5}, {0, 7}, {0, 16}, {0, 1}}, ErrBadData, 0},
      // Audio header: length 0, sample size 1, one channel.
      {"EmptyAudioBlock", {{BlockAudio, 5}, {0, 7}, {0, 16}, {1, 8}, {1, 8}}, ErrBadData, 0},
      // Audio header with 9 channels.
      {"AudioWithNineChannels", {{BlockAudio, 5}, {0, 7}, {100, 16}, {1, 8}, {9, 8}}, ErrBadData, 0},
      // Image header: length 100, width 10, delta flag with sample size 5.
      {"ImageWithSampleSizeFive",
       {{BlockImageGrey, 5}, {0, 7}, {100, 16}, {0, 8}, {10, 16}, {1, 1}, {5, 8}, {1, 8}},
       ErrBadData,
       0},
  };
  for (uint32_t unused : {0u, 1u, 7u, 13u, 19u, 25u, 31u})
    cases.push_back({"", {{unused, 5}}, ErrBadData, 0});
  return cases;
}

TEST(TypedBlocksTest, CraftedBlockHeaders) {
  for (const CraftedCase& c : CraftedCases()) {
    SCOPED_TRACE(c.Name[0] ? std::string(c.Name) : "type " + std::to_string(c.Fields[0].first));
    EngineHolder engine;
    TempFile file;
    FileDirectIO io;
    io.Init();
    io.SetFd(file.Fd());
    io.SetChunkLength(4096);
    io.Seek(0);
    CompressSettings s;
    s.ChunkSize = 4096;
    s.Io = &io;
    s.WindowSize = 0x10000;
    ASSERT_EQ(engine->Open(ModeCompress, s), 0);
    for (auto [value, bits] : c.Fields) engine->Coder.PutBits(value, bits);
    engine->Flush();
    engine->Free();
    io.Seek(0);
    ASSERT_EQ(engine->Open(ModeDecompress, s), 0);
    Bytes out(0x800000);
    uint32_t len = 12345;
    EXPECT_EQ(engine->DecodeBlock(out.data(), &len), c.Result);
    if (c.Result == 0) {
      EXPECT_EQ(len, c.Length);
    }
    engine->Free();
  }
}

TEST(TypedBlocksTest, TextBlockTrustsTheLzBlockLength) {
  // The 23-bit length in front of a BlockText says 5; the LzBlock says 16384.
  EngineHolder engine;
  TempFile file;
  FileDirectIO io;
  io.Init();
  io.SetFd(file.Fd());
  io.SetChunkLength(4096);
  io.Seek(0);
  CompressSettings s;
  s.ChunkSize = 4096;
  s.Io = &io;
  s.WindowSize = 0x10000;
  const Bytes text = gen::English(16384, 100);
  Bytes work = text;
  ASSERT_EQ(engine->Open(ModeCompress, s), 0);
  ASSERT_NE(engine->Filters.TextEncode(work.data(), uint32_t(work.size())), 0);
  engine->Coder.PutBits(BlockText, 5);
  engine->PutBitsLong(5, 23);
  engine->Lz.EncodeBlock(work.data(), uint32_t(work.size()), 0, 0);
  engine->EndFile(0);
  engine->Flush();
  engine->Free();
  io.Seek(0);
  ASSERT_EQ(engine->Open(ModeDecompress, s), 0);
  Bytes out(0x800000);
  uint32_t len = 0;
  ASSERT_EQ(engine->DecodeBlock(out.data(), &len), 0);
  ASSERT_EQ(len, text.size());
  EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin()));
  ASSERT_EQ(engine->DecodeBlock(out.data(), &len), 0);
  EXPECT_EQ(len, 0u);
  engine->Free();
}

TEST(TypedBlocksTest, SubstitutionThatOverrunsItsBlockIsBadData) {
  // Every byte a word or codon code: the rebuilt run is longer than the block
  // that carries it, and its last word or codon would cross the block's end
  // (2-letter words into 16385 bytes, 3-letter codons into 16384).
  for (uint32_t type : {uint32_t(BlockText), uint32_t(BlockDna)}) {
    SCOPED_TRACE(type);
    EngineHolder engine;
    TempFile file;
    FileDirectIO io;
    io.Init();
    io.SetFd(file.Fd());
    io.SetChunkLength(4096);
    io.Seek(0);
    CompressSettings s;
    s.ChunkSize = 4096;
    s.Io = &io;
    s.WindowSize = 0x10000;
    Bytes codes(type == BlockText ? 16385 : 16384, 130);
    if (type == BlockDna) {
      for (size_t i = 0; i < codes.size(); ++i) codes[i] = uint8_t(128 + i % 2);
    }
    ASSERT_EQ(engine->Open(ModeCompress, s), 0);
    engine->Coder.PutBits(type, 5);
    engine->PutBitsLong(uint32_t(codes.size()), 23);
    engine->Lz.EncodeBlock(codes.data(), uint32_t(codes.size()), 0, 0);
    engine->Flush();
    engine->Free();
    io.Seek(0);
    ASSERT_EQ(engine->Open(ModeDecompress, s), 0);
    Bytes out(0x800000);
    uint32_t len = 0;
    EXPECT_EQ(engine->DecodeBlock(out.data(), &len), ErrBadData);
    engine->Free();
  }
}

// ---------------------------------------------------------------------------
// Damaged sessions: flipped bits and cut-off files give ErrBadData or wrong
// bytes, never a crash or a write outside a buffer (run under the sanitizer),
// not even when the caller goes on decoding after the error.

TEST(TypedBlocksTest, DamagedSessionsNeverCrash) {
  const std::vector<Bytes> files = {
      gen::Concat({gen::X86(20000, 110), gen::English(30000, 111), gen::Bmp24(120, 80, 112)}),
      gen::Concat({gen::Wav(2, 12000, 113), gen::Dna(20000, 114), gen::Records(20000, 4, 115)}),
  };
  uint64_t total = 0;
  for (const Bytes& f : files) total += f.size();
  EngineHolder engine;
  TempFile file;
  SessionOptions options;
  options.ChunkSize = 4096;
  ASSERT_EQ(CompressFiles(*engine, file, files, options), 0);
  const Bytes good = file.ReadAll();

  std::mt19937 rng(116);
  int errors = 0, wrong = 0;
  for (int round = 0; round < 160; ++round) {
    Bytes bad = good;
    if (round % 4 == 3) {
      bad.resize(rng() % bad.size());  // cut off
    } else {
      for (int flips = 1 + round % 3; flips > 0; --flips) {
        size_t at = rng() % bad.size();
        bad[at] ^= uint8_t(1u << (rng() % 8));
      }
    }
    file.WriteAll(bad);
    std::vector<DecodedFile> decoded = DecodeFiles(*engine, file, files.size(), options, 2 * total, 3);
    bool failed = false, differs = decoded.size() != files.size();
    for (size_t i = 0; i < decoded.size(); ++i) {
      failed |= decoded[i].Result < 0;
      differs |= decoded[i].Data != files[i] || decoded[i].Check != CheckValue(files[i]);
    }
    errors += failed;
    wrong += !failed && differs;
  }
  // Most damage is noticed by the block checks; the rest shows in the bytes.
  EXPECT_GT(errors, 0);
  RecordProperty("errors", errors);
  RecordProperty("wrong", wrong);
}

}  // namespace
