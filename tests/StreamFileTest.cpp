// The stream file: its header bytes, the default chunk length taken from the
// header, the header checks on open, reads at the end, and a whole coding
// session stored in it and read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/StreamFile.h"
#include "blocks/BlockTypes.h"
#include "blocks/Engine.h"
#include "engine/CompressSettings.h"
#include "engine/Errors.h"
#include "engine/FileDirectIO.h"
#include "engine/LzEngine.h"
#include "engine/Models.h"
#include "engine/RangeCoder.h"
#include "support/SessionHarness.h"

namespace {

void PutLe(Bytes& out, uint64_t value, int n) {
  for (int i = 0; i < n; i++) out.push_back(uint8_t(value >> (8 * i)));
}

Bytes Payload(uint32_t n, uint32_t seed) {
  Bytes bytes(n);
  std::mt19937 rng(seed);
  for (uint8_t& b : bytes) b = uint8_t(rng());
  return bytes;
}

// Header image as a writer of the format would lay it out, one field a line.
Bytes HeaderImage(uint64_t quad1, uint64_t quad2, uint32_t long1, uint16_t chunkKiB,
                  const std::string& name) {
  Bytes out = {'V', 'X', 'L'};
  out.push_back(4);                 // version
  PutLe(out, quad1, 8);             // Quad1
  PutLe(out, quad2, 8);             // Quad2
  PutLe(out, long1, 4);             // Long1
  PutLe(out, chunkKiB, 2);          // ChunkKiB
  PutLe(out, name.size(), 2);       // NameLength
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);                 // the name's NUL
  return out;
}

class StreamFileTest : public ::testing::Test {
 protected:

  Bytes FileBytes() const {
    Bytes bytes;
    int fd = open(Path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    close(fd);
    return bytes;
  }
  void WriteFile(const Bytes& bytes) const {
    int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
  }

  TempDir Dir{"streamfile"};
  std::string Path = Dir.Path("s.vxs");

 private:
};

TEST_F(StreamFileTest, CreateWritesTheHeaderAndNameAndOpenReadsThemBack) {
  struct Case {
    bool setInfo;
    std::string name;
    uint64_t quad2;
    uint32_t long1;
    uint16_t chunkKiB;
  } cases[] = {
      {false, "", 0, 0, 256},  // a fresh object: empty name, ChunkKiB 256
      {true, "data/set.bin", 0x0102030405060708, 0xA0B0C0D0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFile out;
    out.Init();
    if (c.setInfo) out.SetInfo(c.name.c_str(), c.quad2, c.long1, c.chunkKiB);
    ASSERT_EQ(out.Create(Path.c_str()), 0);
    Bytes expected = HeaderImage(0, c.quad2, c.long1, c.chunkKiB, c.name);
    EXPECT_EQ(out.Tell(), int64_t(expected.size()));
    EXPECT_EQ(out.CodePos, expected.size());
    EXPECT_EQ(out.BitPos, expected.size());
    EXPECT_EQ(out.Total, expected.size());
    out.Close();
    EXPECT_EQ(out.Fd, 0);
    EXPECT_EQ(FileBytes(), expected);

    StreamFile in;
    in.Init();
    ASSERT_EQ(in.Open(Path.c_str()), 0);
    EXPECT_GT(in.Fd, 0);
    EXPECT_EQ(in.Quad2, c.quad2);
    EXPECT_EQ(in.Long1, c.long1);
    EXPECT_EQ(in.ChunkKiB, c.chunkKiB);
    EXPECT_EQ(std::string(in.Name, in.NameLength), c.name);
    EXPECT_EQ(in.Name[in.NameLength], 0);
    EXPECT_EQ(in.CodePos, expected.size());
    EXPECT_EQ(in.BitPos, expected.size());
    in.Close();
  }
}

// Quad1 is set by no operation: only a header read brings it in, and a header
// write carries it on unchanged.
TEST_F(StreamFileTest, HeaderWriteCarriesTheFieldsAHeaderReadBroughtIn) {
  const Bytes image = HeaderImage(0x1122334455667788, 7, 9, 12, "label");
  WriteFile(image);
  StreamFile in;
  in.Init();
  ASSERT_EQ(in.Open(Path.c_str()), 0);
  EXPECT_EQ(in.Quad1, 0x1122334455667788u);
  in.Close();
  ASSERT_EQ(in.Create(Path.c_str()), 0);
  in.Close();
  EXPECT_EQ(FileBytes(), image);
}

// With ChunkKiB k a chunk of exactly k KiB carries no length field, one byte
// shorter carries one; a reader takes the full length from the header it
// read, not from its own earlier value.
TEST_F(StreamFileTest, FullChunksOmitTheLengthFieldAndReadersTakeTheLengthFromTheHeader) {
  for (uint16_t kib : {uint16_t(256), uint16_t(4)}) {
    SCOPED_TRACE(kib);
    const uint32_t full = uint32_t(kib) << 10;
    const Bytes codeFull = Payload(full, 1), bitFull = Payload(full, 2),
                codeShort = Payload(full - 1, 3), bitShort = Payload(full - 1, 4);
    StreamFile out;
    out.Init();
    out.SetInfo("n", 0, 0, kib);
    ASSERT_EQ(out.Create(Path.c_str()), 0);
    out.WriteCodeChunk(codeFull.data(), full);
    out.WriteBitChunk(bitFull.data(), full);
    out.WriteCodeChunk(codeShort.data(), full - 1);
    out.WriteBitChunk(bitShort.data(), full - 1);
    EXPECT_EQ(out.Total, HeaderImage(0, 0, 0, kib, "n").size()) << "writers do not count";
    out.Close();

    Bytes expected = HeaderImage(0, 0, 0, kib, "n");
    expected.push_back(0xC0);
    expected.insert(expected.end(), codeFull.begin(), codeFull.end());
    expected.push_back(0x40);
    expected.insert(expected.end(), bitFull.begin(), bitFull.end());
    expected.push_back(0x80);
    PutLe(expected, full - 1, 4);
    expected.insert(expected.end(), codeShort.begin(), codeShort.end());
    expected.push_back(0x00);
    PutLe(expected, full - 1, 4);
    expected.insert(expected.end(), bitShort.begin(), bitShort.end());
    ASSERT_EQ(FileBytes(), expected);

    StreamFile in;
    in.Init();
    in.SetInfo("", 0, 0, 1);  // overwritten by the header read
    ASSERT_EQ(in.Open(Path.c_str()), 0);
    Bytes buf(full);
    uint32_t len = 0;
    in.ReadBitChunk(buf.data(), &len);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), bitFull);
    EXPECT_EQ(in.Total, std::max(in.CodePos, in.BitPos));
    in.ReadCodeChunk(buf.data(), &len);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), codeFull);
    in.ReadCodeChunk(buf.data(), &len);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), codeShort);
    in.ReadBitChunk(buf.data(), &len);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), bitShort);
    EXPECT_EQ(in.Total, expected.size());
    in.Close();
  }
}

TEST_F(StreamFileTest, OpenRejectsForeignDamagedAndMissingFiles) {
  const Bytes good = HeaderImage(0, 0, 0, 256, "abc");
  Bytes version3 = good;
  version3[3] = 3;
  Bytes longName = HeaderImage(0, 0, 0, 256, "abc");
  longName[26] = 200;  // NameLength 200, the file ends after 3 name bytes
  Bytes noNul(good.begin(), good.end() - 1);
  struct Case {
    const char* what;
    Bytes file;
    int result;
  } cases[] = {
      {"version 3", version3, ErrBadVersion},
      {"other letters", {'V', 'X', 'Z', 4, 0, 0}, ErrBadSignature},
      {"two bytes", {'V', 'X'}, ErrBadSignature},
      {"empty", {}, ErrBadSignature},
      {"no version byte", {'V', 'X', 'L'}, ErrBadVersion},
      {"header cut", Bytes(good.begin(), good.begin() + 20), ErrBadData},
      {"name past the end", longName, ErrBadData},
      {"name without its NUL", noNul, ErrBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(c.file);
    StreamFile in;
    in.Init();
    in.SetInfo("kept", 5, 6, 7);
    EXPECT_EQ(in.Open(Path.c_str()), c.result);
    EXPECT_GT(in.Fd, 0) << "the file stays open";
    // A refused header leaves the object's fields alone.
    EXPECT_STREQ(in.Name, "kept");
    EXPECT_EQ(in.ChunkKiB, 7);
    in.Close();
    EXPECT_EQ(in.Fd, 0);
  }

  StreamFile missing;
  missing.Init();
  EXPECT_EQ(missing.Open((Path + ".none").c_str()), ErrOpen);
  EXPECT_EQ(missing.Fd, -1);
  EXPECT_EQ(missing.Create((Path + ".dir/x").c_str()), ErrCreate);
  EXPECT_EQ(missing.Fd, -1);
  missing.Close();
  EXPECT_EQ(missing.Fd, 0);
}

// ReadHeader works at the descriptor's offset: the header may follow other
// data, and the readers start behind it.
TEST_F(StreamFileTest, ReadHeaderStartsAtTheCurrentOffset) {
  Bytes file = {1, 2, 3, 4, 5};
  const Bytes header = HeaderImage(0, 0, 0, 1, "x");
  file.insert(file.end(), header.begin(), header.end());
  WriteFile(file);
  StreamFile in;
  in.Init();
  in.Fd = open(Path.c_str(), O_RDONLY);
  ASSERT_GT(in.Fd, 0);
  ASSERT_EQ(lseek(in.Fd, 5, SEEK_SET), 5);
  ASSERT_EQ(in.ReadHeader(), 0);
  EXPECT_STREQ(in.Name, "x");
  EXPECT_EQ(in.CodePos, file.size());
  EXPECT_EQ(in.Tell(), int64_t(file.size()));
  in.Close();
}

// The name storage holds NameCapacity characters: SetInfo and the header
// reader both cut a longer name there, and the reader still skips the whole
// stored name to the chunks behind it.
TEST_F(StreamFileTest, NamesLongerThanTheStorageAreCutAtItsCapacity) {
  const std::string huge(NameCapacity + 100, 'n');
  StreamFile out;
  out.Init();
  out.SetInfo(huge.c_str(), 0, 0, 1);
  EXPECT_EQ(out.NameLength, NameCapacity);
  EXPECT_EQ(std::strlen(out.Name), NameCapacity);
  ASSERT_EQ(out.Create(Path.c_str()), 0);
  out.Close();
  EXPECT_EQ(FileBytes(), HeaderImage(0, 0, 0, 1, huge.substr(0, NameCapacity)));

  // A file whose stored name exceeds the storage, followed by one chunk.
  const std::string stored(NameCapacity + 905, 'm');
  Bytes file = HeaderImage(0, 0, 0, 1, stored);
  const size_t chunkStart = file.size();
  const Bytes payload = Payload(1024, 9);
  file.push_back(0xC0);
  file.insert(file.end(), payload.begin(), payload.end());
  WriteFile(file);

  StreamFile in;
  in.Init();
  ASSERT_EQ(in.Open(Path.c_str()), 0);
  EXPECT_EQ(in.NameLength, NameCapacity);
  EXPECT_EQ(std::string(in.Name), stored.substr(0, NameCapacity));
  EXPECT_EQ(in.CodePos, chunkStart);
  Bytes buf(1024);
  uint32_t len = 0;
  in.ReadCodeChunk(buf.data(), &len);
  EXPECT_EQ(len, 1024u);
  EXPECT_EQ(buf, payload);
  in.Close();
}

// At the end of the file a read reports an empty chunk, leaves the buffer and
// Total alone, and keeps doing so; a chunk longer than the full-chunk size is
// never read into the caller's buffer (which holds just that size).
TEST_F(StreamFileTest, ReadsAtTheEndOrOfOversizedChunksDeliverNothing) {
  Bytes file = HeaderImage(0, 0, 0, 1, "");
  const uint64_t afterHeader = file.size();
  const Bytes bits = Payload(10, 5);
  file.push_back(0x00);
  PutLe(file, 10, 4);
  file.insert(file.end(), bits.begin(), bits.end());
  file.push_back(0x80);  // CodeStream chunk announcing 1025 bytes with ChunkKiB 1
  PutLe(file, 1025, 4);
  const Bytes big = Payload(1025, 6);
  file.insert(file.end(), big.begin(), big.end());
  WriteFile(file);

  StreamFile in;
  in.Init();
  ASSERT_EQ(in.Open(Path.c_str()), 0);
  auto buf = std::make_unique<uint8_t[]>(1024);
  std::memset(buf.get(), 0xEE, 1024);
  uint32_t len = 77;
  in.ReadCodeChunk(buf.get(), &len);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(in.CodePos, file.size());

  in.ReadBitChunk(buf.get(), &len);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(Bytes(buf.get(), buf.get() + 10), bits);
  const uint64_t total = in.Total;
  for (int i = 0; i < 2; i++) {
    std::memset(buf.get(), 0xEE, 1024);
    len = 77;
    in.ReadBitChunk(buf.get(), &len);  // skips the oversized code chunk, then the end
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(in.Total, total);
    in.ReadCodeChunk(buf.get(), &len);
    EXPECT_EQ(len, 0u);
  }
  EXPECT_GT(in.BitPos, afterHeader);
  in.Close();
}

// A coding session written straight into the stream file through the coder,
// the models and the LZ object, and decoded back from it. Small chunks make
// the two streams interleave many times.
class CoderSession {
 public:
  CoderSession(uint32_t mode, IOProcedures* io, uint32_t chunkSize)
      : Model(std::make_unique<Models>()), codeBuf_(chunkSize), bitBuf_(chunkSize) {
    Model->Coder = &Coder;
    Lz.Model = Model.get();
    Coder.Io = io;
    Coder.Start(mode, codeBuf_.data(), bitBuf_.data(), chunkSize);
    Model->Alloc();
    InitResult = Lz.Init(1 << 20, mode, 4, 1 << 20);
  }
  ~CoderSession() { Lz.Free(); }

  RangeCoder Coder;
  std::unique_ptr<Models> Model;
  LzEngine Lz;
  int InitResult = 0;

 private:
  Bytes codeBuf_, bitBuf_;
};

TEST_F(StreamFileTest, CoderSessionRoundTripsThroughTheFile) {
  Bytes text;
  std::mt19937 rng(11);
  const char* words[] = {"stream ", "file ", "chunk ", "header ", "name ", "coder "};
  while (text.size() < 150000) {
    const char* w = words[rng() % 6];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  const Bytes noise = Payload(40000, 12);
  const std::vector<Bytes> blocks = {text, noise, Bytes(3000, 0)};

  StreamFile out;
  out.Init();
  out.SetInfo("session", 0, 0, 4);
  ASSERT_EQ(out.Create(Path.c_str()), 0);
  {
    CoderSession s(ModeCompress, &out, out.ChunkBytes());
    ASSERT_EQ(s.InitResult, 0);
    for (const Bytes& b : blocks) s.Lz.EncodeBlock(b.data(), uint32_t(b.size()), 0, 0);
    s.Coder.PutBits(0xABCD, 16);
    s.Coder.Flush();
  }
  out.Close();

  StreamFile in;
  in.Init();
  ASSERT_EQ(in.Open(Path.c_str()), 0);
  ASSERT_EQ(in.ChunkBytes(), 4096u);
  CoderSession s(ModeDecompress, &in, in.ChunkBytes());
  ASSERT_EQ(s.InitResult, 0);
  Bytes out1(0x800000);
  for (const Bytes& b : blocks) {
    uint32_t n = 0;
    ASSERT_EQ(s.Lz.DecodeBlock(out1.data(), n, uint32_t(out1.size())), 0);
    ASSERT_EQ(n, b.size());
    EXPECT_TRUE(std::equal(b.begin(), b.end(), out1.begin()));
  }
  EXPECT_EQ(s.Coder.Get16(), 0xABCDu);
  in.Close();
}

// A whole engine session, several files of mixed content, written into a
// stream file and decoded back through it block by block. The session's
// window travels in the carried Long1 field: the reader has nothing else to
// learn it from.
TEST_F(StreamFileTest, EngineSessionOfTypedBlocksRoundTripsThroughTheFile) {
  const std::vector<Bytes> files = {
      gen::Concat({gen::X86(40000, 1), gen::Bmp24(200, 100, 2), gen::English(40000, 3)}),
      gen::Concat({gen::Wav(2, 20000, 4), gen::Records(30000, 4, 5)}),
      gen::Dna(40000, 6),
      gen::Random(20000, 7),
  };
  uint64_t total = 0;
  for (const Bytes& f : files) total += f.size();
  const uint32_t window = uint32_t(total + 1024);
  EngineHolder engine;

  StreamFile out;
  out.Init();
  out.SetInfo("mixed", total, window, 4);  // 4 KiB chunks: both streams interleave often
  ASSERT_EQ(out.Create(Path.c_str()), 0);
  CompressSettings settings;
  settings.SetDefaults();
  settings.SetLevel(DefaultMethodLevel);
  settings.BucketTableSize = 1u << 20;
  settings.ChunkSize = out.ChunkBytes();
  settings.WindowSize = window;
  settings.Io = &out;
  ASSERT_EQ(engine->Open(ModeCompress, settings), 0);
  for (const Bytes& f : files) {
    Bytes work = f;  // Compress rewrites its buffer
    engine->BeginFile(work.data(), uint32_t(work.size()));
    engine->Compress(work.data(), uint32_t(work.size()));
    engine->EndFile(uint32_t(f.size()));
  }
  engine->Flush();
  engine->Free();
  out.Close();

  StreamFile in;
  in.Init();
  ASSERT_EQ(in.Open(Path.c_str()), 0);
  EXPECT_EQ(in.Quad2, total);
  settings.ChunkSize = in.ChunkBytes();
  settings.WindowSize = in.Long1;
  settings.Io = &in;
  ASSERT_EQ(engine->Open(ModeDecompress, settings), 0);
  Bytes block(settings.BlockLimit);
  std::vector<bool> seen(32);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes decoded;
    for (;;) {
      uint32_t len = 0, type = 0;
      ASSERT_EQ(engine->DecodeBlock(block.data(), &len, &type), 0);
      seen[type] = true;
      if (len == 0) break;
      decoded.insert(decoded.end(), block.begin(), block.begin() + len);
      ASSERT_LE(decoded.size(), files[i].size());
    }
    uint32_t check = 0;
    ASSERT_EQ(engine->ReadFileEnd(check), 0);
    EXPECT_EQ(check, files[i].size());
    EXPECT_TRUE(decoded == files[i]);
  }
  engine->Free();
  in.Close();
  for (uint32_t type : {BlockExe, BlockLz, BlockImageBgr, BlockText, BlockAudio, BlockDna, BlockEnd})
    EXPECT_TRUE(seen[type]) << "no block of type " << type;
}

}  // namespace
