// Block type detection: whole-file headers, headers embedded in a piece, the
// following of media objects across pieces, and the statistical classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "blocks/BlockTypes.h"
#include "blocks/DetectState.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The fields detection reads from each header; the rest stays zero.
Bytes BmpHeader(uint32_t bitsPerPixel, uint32_t width, uint32_t fileSize) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, fileSize);
  Put32(b, 18, width);
  Put16(b, 28, bitsPerPixel);
  return b;
}

Bytes WavHeader(uint32_t bitsPerSample, uint32_t channels, uint32_t riffSize) {
  Bytes b(44, 0);
  std::memcpy(b.data(), "RIFF", 4);
  Put32(b, 4, riffSize);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  Put16(b, 22, channels);
  Put16(b, 34, bitsPerSample);
  return b;
}

Bytes TgaHeader(uint8_t imageType, uint8_t pixelBits, uint32_t width) {
  Bytes b(18, 0);
  b[2] = imageType;
  Put16(b, 12, width);
  b[16] = pixelBits;
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// header, then filler bytes up to len.
Bytes Padded(const Bytes& header, size_t len, uint8_t filler = 0) {
  Bytes b(len, filler);
  std::copy(header.begin(), header.begin() + std::min(header.size(), len), b.begin());
  return b;
}

Bytes Random(size_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(len);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// 16-bit stereo PCM: two slow sine waves.
Bytes Pcm16Stereo(size_t len, double phase = 0) {
  Bytes b(len, 0);
  for (size_t i = 0; i + 4 <= len; i += 4) {
    double t = double(i / 4) + phase;
    auto left = int16_t(9000 * std::sin(t * 0.031));
    auto right = int16_t(7000 * std::sin(t * 0.017 + 1));
    Put16(b, i, uint16_t(left));
    Put16(b, i + 2, uint16_t(right));
  }
  return b;
}

class DetectTest : public ::testing::Test {
 protected:
  DetectState state;
};

// ---------------------------------------------------------------- whole files

struct FileCase {
  const char* name;
  Bytes header;
  uint32_t type;
  // Media values expected after the call (checked only when type != 0).
  uint32_t width, channels, sampleSize;
};

TEST_F(DetectTest, FileTypeFromHeaders) {
  const std::vector<FileCase> cases = {
      {"bmp 24", BmpHeader(24, 640, 921654), BlockImageBgr, 640, 3, 1},
      {"bmp 8", BmpHeader(8, 320, 76800), BlockImageGrey, 320, 1, 1},
      {"bmp 8 width 0 taken as 1", BmpHeader(8, 0, 100), BlockImageGrey, 1, 1, 1},
      {"bmp widest codable", BmpHeader(24, 0xFFFFFF, 0), BlockImageBgr, 0xFFFFFF, 3, 1},
      {"bmp too wide", BmpHeader(24, 0x1000000, 0), 0, 0, 0, 0},
      {"bmp 16 bit", BmpHeader(16, 640, 1000), 0, 0, 0, 0},
      {"bmp 32 bit", BmpHeader(32, 640, 1000), 0, 0, 0, 0},
      {"ppm", Text("P6\n640 480\n255\n"), BlockImageRgb, 640, 3, 1},
      {"ppm blank after signature", Text("P6 640 480\n255\n"), 0, 0, 0, 0},
      {"pgm", Text("P5\n640 480\n255\n"), BlockImageGrey, 640, 1, 1},
      {"pgm blank after signature", Text("P5 640 480 255\n"), BlockImageGrey, 640, 1, 1},
      {"pgm too wide", Text("P5\n20000000 20\n255\n"), 0, 0, 0, 0},
      {"pgm fits in the chunk", Text("P5\n10 10\n255\n"), 0, 0, 0, 0},
      {"other P format", Text("P4\n640 480\n"), 0, 0, 0, 0},
      {"tga 24", TgaHeader(2, 24, 800), BlockImageBgr, 800, 3, 1},
      {"tga 32 rle", TgaHeader(10, 32, 1024), BlockImageBgr, 1024, 3, 1},
      {"tga width 0 taken as 1", TgaHeader(2, 24, 0), BlockImageBgr, 1, 3, 1},
      {"tga colour mapped", TgaHeader(1, 24, 800), 0, 0, 0, 0},
      {"tga 16 bit", TgaHeader(2, 16, 800), 0, 0, 0, 0},
      {"riff but not wave", Text("RIFF\x10\x00\x00\x00" "AVI LIST"), 0, 0, 0, 0},
      {"nothing", Text("hello world"), 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Bytes chunk = Padded(c.header, 256);
    EXPECT_EQ(state.DetectFileType(chunk.data(), uint32_t(chunk.size())), c.type);
    if (c.type != 0) {
      EXPECT_EQ(state.Media.Width, c.width);
      EXPECT_EQ(state.Media.Channels, c.channels);
      EXPECT_EQ(state.Media.SampleSize, c.sampleSize);
    }
  }
}

TEST_F(DetectTest, FileTypeOfWavEverySampleFormat) {
  // 24-bit samples count as three 1-byte channels each, so 24-bit audio is
  // taken for at most 2 channels; values of a rejected header stay set.
  for (uint32_t bits : {8u, 16u, 24u, 32u, 40u, 4u}) {
    for (uint32_t channels = 0; channels <= 9; ++channels) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
      uint32_t size = bits == 24 ? 1 : bits / 8;
      uint32_t effective = bits == 24 ? 3 * channels : channels;
      bool ok = size >= 1 && size <= 4 && effective >= 1 && effective <= 8;
      Bytes chunk = Padded(WavHeader(bits, channels, 100000), 200);
      EXPECT_EQ(state.DetectFileType(chunk.data(), uint32_t(chunk.size())), ok ? BlockAudio : 0u);
      EXPECT_EQ(state.Media.SampleSize, size);
      EXPECT_EQ(state.Media.Channels, effective);
    }
  }
}

TEST_F(DetectTest, FileTypeNeedsA128ByteChunk) {
  Bytes chunk = Padded(BmpHeader(24, 640, 921654), 128);
  EXPECT_EQ(state.DetectFileType(chunk.data(), 127), 0u);
  EXPECT_EQ(state.DetectFileType(chunk.data(), 128), uint32_t(BlockImageBgr));
}

// ------------------------------------------------------------ PGM/PPM numbers

TEST_F(DetectTest, ParsePnmSize) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t count;  // 0: the text's length
    uint32_t width, height;
  };
  // Width and height before each parse; a number that is missing keeps them.
  const uint32_t oldW = 7, oldH = 9;
  const std::vector<Case> cases = {
      {"plain", "P5\n640 480\n255\n" + std::string(40, '\0'), 0, 640, 480},
      {"one-digit width skipped", "P5\n8 8\n255\n" + std::string(40, '\0'), 0, 255, oldH},
      {"short header read from byte 2", "P5\n8 8\n", 0, 8, 8},
      {"tabs and line ends between", "P6\n\t 31\r\n\v\f 27 255", 0, 31, 27},
      {"negative wraps", "P5 -3 12", 0, 0xFFFFFFFDu, 12},
      {"explicit plus", "P5 +12 +13", 0, 12, 13},
      {"sign without digits", "P5 - 12", 0, oldW, oldH},
      {"too large wraps mod 2^32", "P5 4294967297 10", 0, 1, 10},
      {"number cut by the count", "P5 12345678", 6, 123, oldH},
      {"nothing before the end", "P5", 0, oldW, oldH},
      {"count below 2", "P", 1, oldW, oldH},
      {"no digit pair: read at count - 32",
       "P5\n" + std::string(30, 'x') + " 5" + std::string(31, ' ') + "6 7", 0, 6, 7},
  };
  MediaGeometry media;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    media.Width = oldW;
    media.Height = oldH;
    // An exact-size copy, so that a read past the count is caught by the
    // sanitizer build.
    uint32_t count = c.count ? c.count : uint32_t(c.text.size());
    Bytes text(c.text.begin(), c.text.begin() + count);
    int32_t product = ParsePnmSize(text.data(), count, media);
    EXPECT_EQ(media.Width, c.width);
    EXPECT_EQ(media.Height, c.height);
    EXPECT_EQ(uint32_t(product), c.width * c.height);
  }
}

// Every prefix of every header, alone in an exact-size buffer: the parsers
// must stay inside it (the sanitizer build turns a stray read into a failure).
TEST_F(DetectTest, TruncatedHeadersStayInTheirBuffer) {
  const std::vector<Bytes> headers = {
      BmpHeader(24, 640, 921654), BmpHeader(8, 32, 5000), WavHeader(16, 2, 100000),
      TgaHeader(2, 24, 640), Text("P5\n640 480\n255\n"), Text("P6\n640 480\n255\n"),
      Text("P5\n" + std::string(200, '9')), Text("P6\n" + std::string(200, '1'))};
  for (const auto& header : headers) {
    for (size_t n = 0; n <= header.size(); ++n) {
      Bytes exact(header.begin(), header.begin() + n);
      ParsePnmSize(exact.data(), uint32_t(n), state.Media);
      // Whole-file detection on a 128-byte chunk that ends with the header.
      Bytes chunk(128, 0);
      size_t m = std::min<size_t>(n, chunk.size());
      std::copy(exact.begin(), exact.begin() + m, chunk.end() - m);
      state.DetectFileType(chunk.data(), uint32_t(chunk.size()));
      // A header cut by the end of a piece, at every distance from the end.
      Bytes piece(1100, 0);
      std::copy(exact.begin(), exact.end(), piece.end() - n);
      state = DetectState();
      state.DetectBlockType(piece.data(), uint32_t(piece.size()));
    }
  }
}

TEST_F(DetectTest, DigitsRunningToTheChunkEnd) {
  Bytes chunk = Text("P5\n" + std::string(125, '7'));
  ASSERT_EQ(chunk.size(), 128u);
  // The width runs to the chunk end and no height follows: no type.
  EXPECT_EQ(state.DetectFileType(chunk.data(), 128), 0u);
  Bytes piece(2000, 0);
  std::string tail = "P6\n" + std::string(300, '4');
  std::copy(tail.begin(), tail.end(), piece.end() - tail.size());
  EXPECT_EQ(state.DetectBlockType(piece.data(), 2000), uint32_t(BlockLz));
}

// ----------------------------------------------------------- embedded headers

TEST_F(DetectTest, EmbeddedBmpIsFollowedAcrossPieces) {
  // Header 1000 bytes into a 16384-byte first piece; 15384 bytes from the
  // header to the piece end, so 35000 - 15384 remain.
  Bytes first = Padded({}, 16384);
  Bytes header = BmpHeader(24, 200, 35000);
  std::copy(header.begin(), header.end(), first.begin() + 1000);
  EXPECT_EQ(state.DetectBlockType(first.data(), 16384), uint32_t(BlockImageBgr));
  EXPECT_EQ(state.Remaining, 35000 - 15384);
  EXPECT_EQ(state.Media.Width, 200u);
  EXPECT_EQ(state.Media.Channels, 3u);
  EXPECT_EQ(state.Media.SampleSize, 1u);

  // Image pieces are followed blindly, whatever they hold; a short piece
  // keeps the type and leaves Remaining alone.
  Bytes random = Random(8192, 1);
  EXPECT_EQ(state.DetectBlockType(random.data(), 8192), uint32_t(BlockImageBgr));
  EXPECT_EQ(state.Remaining, 35000 - 15384 - 8192);
  EXPECT_EQ(state.DetectBlockType(random.data(), 1000), uint32_t(BlockImageBgr));
  EXPECT_EQ(state.Remaining, 35000 - 15384 - 8192);
  EXPECT_EQ(state.DetectBlockType(random.data(), 8192), uint32_t(BlockImageBgr));
  EXPECT_EQ(state.DetectBlockType(random.data(), 8192), uint32_t(BlockImageBgr));
  EXPECT_LT(state.Remaining, 0);

  // The object ended inside that piece: the next one is judged by its
  // statistics only, so even a header in it is not taken.
  Bytes next = Padded({}, 8192);
  std::copy(header.begin(), header.end(), next.begin());
  EXPECT_EQ(state.DetectBlockType(next.data(), 8192), uint32_t(BlockLz));
  EXPECT_EQ(state.Remaining, 0);
  EXPECT_EQ(state.Type, int32_t(BlockLz));
  // ...and the one after that is scanned again.
  EXPECT_EQ(state.DetectBlockType(next.data(), 8192), uint32_t(BlockImageBgr));
}

TEST_F(DetectTest, RemainingExactlyZeroScansTheNextPiece) {
  Bytes piece = Padded({}, 8192);
  Bytes header = BmpHeader(24, 64, 8192 + 8192);  // ends with the next piece
  std::copy(header.begin(), header.end(), piece.begin());
  EXPECT_EQ(state.DetectBlockType(piece.data(), 8192), uint32_t(BlockImageBgr));
  EXPECT_EQ(state.Remaining, 8192);
  EXPECT_EQ(state.DetectBlockType(piece.data(), 8192), uint32_t(BlockImageBgr));
  EXPECT_EQ(state.Remaining, 0);
  Bytes wav = Padded(WavHeader(16, 2, 50000), 8192);
  EXPECT_EQ(state.DetectBlockType(wav.data(), 8192), uint32_t(BlockAudio));
  EXPECT_EQ(state.Remaining, 50000 - 8192);
}

TEST_F(DetectTest, EmbeddedHeaderRules) {
  struct Case {
    const char* name;
    Bytes header;
    uint32_t offset;
    uint32_t type;
    int32_t remaining;  // checked when type is a media type
  };
  const uint32_t len = 8192;
  const std::vector<Case> cases = {
      // 8-bit BMP: size - tail must exceed 1024 (unsigned), so one that ends
      // inside the piece passes through the wrap and leaves Remaining < 0.
      {"bmp 8 ends inside piece", BmpHeader(8, 100, 500), 0, BlockImageGrey, 500 - 8192},
      {"bmp 8 just over 1024", BmpHeader(8, 100, 8192 - 100 + 1025), 100, BlockImageGrey, 1025},
      {"bmp 8 exactly 1024", BmpHeader(8, 100, 8192 - 100 + 1024), 100, BlockLz, 0},
      {"bmp 24 within the piece", BmpHeader(24, 100, 8192), 0, BlockLz, 0},
      {"bmp 24 past the piece", BmpHeader(24, 100, 8193), 10, BlockImageBgr, 8193 - 8182},
      {"bmp width 0", BmpHeader(24, 0, 90000), 0, BlockLz, 0},
      {"bmp width 65536", BmpHeader(24, 65536, 90000), 0, BlockLz, 0},
      {"bmp width 65535", BmpHeader(24, 65535, 90000), 0, BlockImageBgr, 90000 - 8192},
      {"pgm", Text("P5\n640 480\n255\n"), 192, BlockImageGrey, 307200 - 8000},
      {"ppm counts 3 bytes a pixel", Text("P6\n100 30\n255\n"), 0, BlockImageRgb, 9000 - 8192},
      {"pgm smaller than the piece", Text("P5\n100 30\n255\n"), 0, BlockLz, 0},
      {"pgm width 16", Text("P5\n16 9000\n255\n"), 0, BlockLz, 0},
      {"pgm height 16", Text("P5\n9000 16\n255\n"), 0, BlockLz, 0},
      {"pgm too wide", Text("P5\n16777216 20\n255\n"), 0, BlockLz, 0},
      {"pgm widest codable", Text("P5\n16777215 20\n255\n"), 0, BlockImageGrey,
       int32_t(16777215u * 20 - 8192)},
      {"pgm needs a newline", Text("P5 640 480\n255\n"), 0, BlockLz, 0},
      {"wav", WavHeader(16, 2, 100000), 64, BlockAudio, 100000 - 8128},
      {"last offset scanned", BmpHeader(24, 100, 90000), 8192 - 65, BlockImageBgr, 90000 - 65},
      {"past the last offset", BmpHeader(24, 100, 90000), 8192 - 64, BlockLz, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = DetectState();
    Bytes piece(len, 0);
    std::copy(c.header.begin(), c.header.begin() + std::min<size_t>(c.header.size(), len - c.offset),
              piece.begin() + c.offset);
    EXPECT_EQ(state.DetectBlockType(piece.data(), len), c.type);
    EXPECT_EQ(state.Type, int32_t(c.type));
    EXPECT_EQ(state.Remaining, c.type == BlockLz ? 0 : c.remaining);
  }
}

TEST_F(DetectTest, RejectedHeaderLetsTheScanGoOn) {
  // A PGM header too wide for an image block, then a usable BMP header: the
  // scan passes the first (its numbers stay in the media values) and takes
  // the second.
  Bytes piece(8192, 0);
  std::string pgm = "P5\n99999999 20\n255\n";
  std::copy(pgm.begin(), pgm.end(), piece.begin());
  Bytes bmp = BmpHeader(8, 300, 50000);
  std::copy(bmp.begin(), bmp.end(), piece.begin() + 100);
  EXPECT_EQ(state.DetectBlockType(piece.data(), 8192), uint32_t(BlockImageGrey));
  EXPECT_EQ(state.Media.Width, 300u);
  EXPECT_EQ(state.Media.Height, 20u);
}

TEST_F(DetectTest, EachPnmHeaderReadsItsOwnNumbers) {
  // Every PGM header reads from the first digit pair after its own
  // signature: the first header here finds "12 12" (too small) and is
  // passed; the second must read "640 480", not the first header's numbers.
  std::string text = "P5\nxxxxxxx12 12 P5\nxxxxxxxxx640 480\n255\n";
  Bytes piece(8192, 0);
  std::copy(text.begin(), text.end(), piece.begin());
  const uint32_t second = uint32_t(text.find("P5", 1));
  EXPECT_EQ(state.DetectBlockType(piece.data(), 8192), uint32_t(BlockImageGrey));
  EXPECT_EQ(state.Media.Width, 640u);
  EXPECT_EQ(state.Media.Height, 480u);
  EXPECT_EQ(state.Remaining, int32_t(640 * 480 - (8192 - second)));
  // The same numbers as the parser gives for that header on its own.
  state.Media.Width = state.Media.Height = 0;
  EXPECT_EQ(ParsePnmSize(piece.data() + second, 8192 - second, state.Media), 640 * 480);
}

TEST_F(DetectTest, UnusableWavFormatEndsTheScan) {
  // 3 channels of 24-bit samples would be 9 one-byte channels: the scan stops
  // there, a later usable header is not looked at, and the statistics decide.
  Bytes piece(8192, 0);
  Bytes wav = WavHeader(24, 3, 100000);
  std::copy(wav.begin(), wav.end(), piece.begin());
  Bytes bmp = BmpHeader(24, 300, 50000);
  std::copy(bmp.begin(), bmp.end(), piece.begin() + 200);
  EXPECT_EQ(state.DetectBlockType(piece.data(), 8192), uint32_t(BlockLz));
  EXPECT_EQ(state.Media.Channels, 9u);
  EXPECT_EQ(state.Media.SampleSize, 1u);
  EXPECT_EQ(state.Remaining, 0);
}

TEST_F(DetectTest, AudioIsFollowedWhileItKeepsItsStructure) {
  Bytes first = Pcm16Stereo(16384);
  Bytes header = WavHeader(16, 2, 200000);
  std::copy(header.begin(), header.end(), first.begin());
  EXPECT_EQ(state.DetectBlockType(first.data(), 16384), uint32_t(BlockAudio));
  EXPECT_EQ(state.Remaining, 200000 - 16384);
  EXPECT_NE(RecordStats(first.data() + 64, 8192, 0), -1);

  Bytes more = Pcm16Stereo(8192, 4096);
  EXPECT_EQ(state.DetectBlockType(more.data(), 8192), uint32_t(BlockAudio));
  EXPECT_EQ(state.Remaining, 200000 - 16384 - 8192);

  // Noise has no sample structure: the object is dropped for the statistics.
  Bytes noise = Random(8192, 7);
  EXPECT_EQ(RecordStats(noise.data(), 8192, 0), -1);
  EXPECT_EQ(state.DetectBlockType(noise.data(), 8192), uint32_t(BlockLz));
  EXPECT_EQ(state.Remaining, 0);
  EXPECT_EQ(state.RawLiterals, 1u);
}

// ------------------------------------------------------------------ statistics

TEST_F(DetectTest, ShortPiecesAreNotAnalysed) {
  Bytes ramp(1024);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);  // H = 8
  state.Type = BlockImageGrey;
  state.Remaining = 5000;
  state.RawLiterals = 1;
  EXPECT_EQ(state.DetectBlockType(ramp.data(), 1023), uint32_t(BlockImageGrey));
  EXPECT_EQ(state.Remaining, 5000);
  EXPECT_EQ(state.RawLiterals, 0u);

  state = DetectState();
  EXPECT_EQ(state.DetectBlockType(ramp.data(), 1023), uint32_t(BlockLz));
  EXPECT_EQ(state.RawLiterals, 0u);
  EXPECT_EQ(state.DetectBlockType(ramp.data(), 1024), uint32_t(BlockLz));
  EXPECT_EQ(state.RawLiterals, 1u);
}

TEST_F(DetectTest, DnaNeedsMoreThanTwoThirds) {
  // 8192 / 3 * 2 = 5460: that many DNA bytes is not enough, one more is.
  for (uint32_t dna : {5460u, 5461u}) {
    Bytes piece(8192);
    for (uint32_t i = 0; i < 8192; ++i) piece[i] = i < dna ? "ACGTacgt"[i * 7 % 8] : '0' + i % 10;
    state = DetectState();
    uint32_t type = state.DetectBlockType(piece.data(), 8192);
    if (dna == 5461)
      EXPECT_EQ(type, uint32_t(BlockDna));
    else
      EXPECT_NE(type, uint32_t(BlockDna));
  }
}

TEST_F(DetectTest, FlatAndFullEntropyPieces) {
  Bytes zeros(8192, 0);
  state.RawLiterals = 1;
  EXPECT_EQ(state.DetectBlockType(zeros.data(), 8192), uint32_t(BlockLz));
  EXPECT_EQ(state.RawLiterals, 0u);
  EXPECT_EQ(RecordStats(zeros.data(), 8192, 1), -1);

  Bytes ramp(8192);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i);
  EXPECT_EQ(state.DetectBlockType(ramp.data(), 8192), uint32_t(BlockLz));
  EXPECT_EQ(state.RawLiterals, 1u);
  EXPECT_EQ(RecordStats(ramp.data(), 8192, 1), -1);
}

TEST_F(DetectTest, EntropyThreshold) {
  // 7.95 bits per byte is the line: 8192 bytes with 252 values 32 times and
  // the rest spread over fewer values sit just above or below it.
  struct Case {
    uint32_t distinct;
    uint32_t raw;
  };
  // distinct values used equally often: H = log2(distinct).
  for (Case c : {Case{256, 1}, Case{248, 1}, Case{247, 0}, Case{128, 0}}) {
    SCOPED_TRACE(c.distinct);
    Bytes piece(8192);
    std::mt19937 rng(c.distinct);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t(i % c.distinct);
    std::shuffle(piece.begin(), piece.end(), rng);
    state = DetectState();
    // Shuffled bytes of one value range have no record structure; the
    // class must be generic data and only the flag differs.
    ASSERT_EQ(state.DetectBlockType(piece.data(), 8192), uint32_t(BlockLz));
    EXPECT_EQ(state.RawLiterals, c.raw);
  }
}

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Classes of a file cut into pieces the way a read chunk is.
std::vector<uint32_t> ClassifyPieces(DetectState& state, Bytes& data) {
  std::vector<uint32_t> types;
  for (size_t pos = 0; pos < data.size();) {
    size_t n = std::min<size_t>(pos == 0 ? 16384 : 8192, data.size() - pos);
    types.push_back(state.DetectBlockType(data.data() + pos, uint32_t(n)));
    pos += n;
  }
  return types;
}

// The .text section of a 64-bit ELF file, or nothing.
Bytes TextSection(const Bytes& elf) {
  auto get = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | (at + i < elf.size() ? elf[at + i] : 0);
    return v;
  };
  if (elf.size() < 64 || std::memcmp(elf.data(), "\x7f" "ELF", 4) != 0 || elf[4] != 2) return {};
  const uint64_t table = get(0x28, 8), entry = get(0x3A, 2), count = get(0x3C, 2);
  const uint64_t names = get(table + get(0x3E, 2) * entry + 0x18, 8);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t h = table + i * entry;
    const uint64_t name = names + get(h, 4), offset = get(h + 0x18, 8), size = get(h + 0x20, 8);
    if (name + 6 <= elf.size() && std::memcmp(elf.data() + name, ".text", 6) == 0 &&
        offset + size <= elf.size())
      return Bytes(elf.begin() + offset, elf.begin() + offset + size);
  }
  return {};
}

TEST_F(DetectTest, ExecutableCodeIsX86) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the test binary is not x86-64 code";
#endif
  Bytes code = TextSection(ReadFile("/proc/self/exe"));
  ASSERT_GT(code.size(), 100000u);
  Bytes copy = code;
  auto types = ClassifyPieces(state, copy);
  EXPECT_EQ(copy, code);  // record trials put every piece back
  size_t exe = std::count(types.begin(), types.end(), uint32_t(BlockExe));
  EXPECT_GE(exe * 4, types.size() * 3) << exe << " of " << types.size() << " pieces";
}

TEST_F(DetectTest, EnglishProseIsText) {
  const std::string prose =
      "When the river rose that spring, the people of the valley moved their animals to the "
      "high meadows and waited. Nobody spoke of the old bridge, although everyone thought of "
      "it; it had stood for two hundred years, and the water had never reached its arches. "
      "The miller's daughter walked down each morning to look at the stones, and each evening "
      "she told her father that they were still there. \"It will hold,\" he said, \"as long as "
      "we do not ask too much of it.\"\n";
  Bytes piece;
  while (piece.size() < 8192) piece.insert(piece.end(), prose.begin(), prose.end());
  piece.resize(8192);
  EXPECT_EQ(state.DetectBlockType(piece.data(), 8192), uint32_t(BlockText));
}

TEST_F(DetectTest, FixedSizeRecordsGetTheirStride) {
  // A table of records: a rising 32-bit key, a slowly changing 16-bit
  // reading and a small 16-bit status, 8 bytes each.
  Bytes table(16384);
  std::mt19937 rng(3);
  uint32_t key = 100000, reading = 20000;
  for (size_t at = 0; at + 8 <= table.size(); at += 8) {
    key += 1 + rng() % 4;
    reading += rng() % 21 - 10;
    Put32(table, at, key);
    Put16(table, at + 4, reading);
    Put16(table, at + 6, rng() % 3);
  }
  Bytes copy = table;
  uint32_t type = state.DetectBlockType(copy.data(), 16384);
  EXPECT_EQ(type, uint32_t(BlockRecord8));
  EXPECT_EQ(copy, table);
  EXPECT_EQ(state.RawLiterals, 0u);
}

}  // namespace
