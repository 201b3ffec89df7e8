// Chunk framing of the two streams in one file: the writers' exact bytes, the
// readers' header walk, and what a reader reports on damaged or missing data.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FileDirectIO.h"
#include "support/TempFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t ChunkSize = 8;

class ChunkStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(Fd, 0);
    Io.Init();
    Io.SetFd(Fd);
    Io.SetChunkLength(ChunkSize);
    Io.Seek(0);
  }

  Bytes FileBytes() {
    off_t size = lseek(Fd, 0, SEEK_END);
    Bytes bytes(size_t(size), 0);
    EXPECT_EQ(pread(Fd, bytes.data(), bytes.size(), 0), size);
    return bytes;
  }
  void WriteRaw(const Bytes& bytes) {
    ASSERT_EQ(write(Fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  TempFile File;
  int Fd = File.Fd();
  FileDirectIO Io;
};

Bytes Payload(uint32_t n, uint8_t first) {
  Bytes bytes(n);
  for (uint32_t i = 0; i < n; i++) bytes[i] = uint8_t(first + i);
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_F(ChunkStreamTest, WritersProduceTheFourFlagFormsAndCountPayloadOnly) {
  struct Case {
    bool code;
    uint32_t length;
    Bytes header;
  } cases[] = {
      {true, ChunkSize, {0xC0}},
      {true, 6, {0x80, 6, 0, 0, 0}},
      {false, 0, {0x00, 0, 0, 0, 0}},
      {false, ChunkSize, {0x40}},
      {false, 7, {0x00, 7, 0, 0, 0}},
  };
  Bytes expected;
  uint64_t payloadTotal = 0;
  for (const Case& c : cases) {
    Bytes payload = Payload(c.length, uint8_t(0x10 * c.length));
    if (c.code) Io.WriteCodeChunk(payload.data(), c.length);
    else Io.WriteBitChunk(payload.data(), c.length);
    expected = Concat({expected, c.header, payload});
    payloadTotal += c.length;
  }
  EXPECT_EQ(FileBytes(), expected);
  EXPECT_EQ(Io.Total, payloadTotal);
}

// Chunks laid out bit, code, bit, bit, code: each reader walks from its own
// position and skips the other stream's chunks.
TEST_F(ChunkStreamTest, ReadersWalkTheirOwnStreamThroughInterleavedChunks) {
  const Bytes bit1 = Payload(3, 0x10), code1 = Payload(ChunkSize, 0x20), bit2 = Payload(ChunkSize, 0x30),
              bit3 = Payload(0, 0), code2 = Payload(5, 0x50);
  Io.WriteBitChunk(bit1.data(), 3);
  Io.WriteCodeChunk(code1.data(), ChunkSize);
  Io.WriteBitChunk(bit2.data(), ChunkSize);
  Io.WriteBitChunk(bit3.data(), 0);
  Io.WriteCodeChunk(code2.data(), 5);
  Io.Seek(0);

  Bytes buf(ChunkSize);
  uint32_t len = 99;
  auto read = [&](bool code) {
    std::fill(buf.begin(), buf.end(), 0xEE);
    len = 99;
    if (code) Io.ReadCodeChunk(buf.data(), &len);
    else Io.ReadBitChunk(buf.data(), &len);
    EXPECT_EQ(Io.Total, std::max(Io.CodePos, Io.BitPos));
    return Bytes(buf.begin(), buf.begin() + std::min(len, ChunkSize));
  };
  EXPECT_EQ(read(true), code1);
  EXPECT_EQ(Io.CodePos, 8u + 1 + ChunkSize);
  EXPECT_EQ(read(true), code2);
  EXPECT_EQ(read(false), bit1);
  EXPECT_EQ(read(false), bit2);
  EXPECT_EQ(read(false), bit3);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(Io.BitPos, Io.CodePos - 10);
}

TEST_F(ChunkStreamTest, ReadersAcceptBothFullChunkFormsAndIgnoreLowFlagBits) {
  const Bytes full = Payload(ChunkSize, 0x40);
  WriteRaw(Concat({{0x80, ChunkSize, 0, 0, 0}, full,  // full code chunk with a length field
                   {0xFF}, full,                      // default length, bits 0..5 set
                   {0x3F, 2, 0, 0, 0}, {0xAA, 0xBB},  // bit chunk, bits 0..5 set
                   {0x00, ChunkSize, 0, 0, 0}, full}));
  Bytes buf(ChunkSize);
  uint32_t len = 0;
  Io.ReadCodeChunk(buf.data(), &len);
  EXPECT_EQ(len, ChunkSize);
  EXPECT_EQ(buf, full);
  buf.assign(ChunkSize, 0);
  Io.ReadCodeChunk(buf.data(), &len);
  EXPECT_EQ(len, ChunkSize);
  EXPECT_EQ(buf, full);
  Io.ReadBitChunk(buf.data(), &len);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(buf[1], 0xBB);
  buf.assign(ChunkSize, 0);
  Io.ReadBitChunk(buf.data(), &len);
  EXPECT_EQ(len, ChunkSize);
  EXPECT_EQ(buf, full);
}

// At the end of the file, behind foreign chunks, or at a damaged header a
// reader reports an empty chunk and leaves the buffer alone.
TEST_F(ChunkStreamTest, ReadsPastTheEndOrIntoDamageReportEmptyChunks) {
  const Bytes code = Payload(4, 1);
  Io.WriteCodeChunk(code.data(), 4);
  Io.WriteCodeChunk(code.data(), 4);
  Io.Seek(0);
  Bytes buf(ChunkSize, 0xEE);
  uint32_t len = 99;
  Io.ReadBitChunk(buf.data(), &len);  // skips both code chunks, finds nothing
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf, Bytes(ChunkSize, 0xEE));
  EXPECT_EQ(Io.BitPos, 18u);
  EXPECT_EQ(Io.Total, 0u);  // not updated by a read that found nothing
  len = 99;
  Io.ReadBitChunk(buf.data(), &len);
  EXPECT_EQ(len, 0u);

  // A length field beyond the buffer size is never read into the buffer; the
  // walk continues behind it. Then a header cut inside its length field.
  lseek(Fd, 0, SEEK_END);
  WriteRaw(Concat({{0x00, ChunkSize + 1, 0, 0, 0}, Payload(ChunkSize + 1, 0), {0x00, 3, 0}}));
  len = 99;
  Io.ReadBitChunk(buf.data(), &len);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf, Bytes(ChunkSize, 0xEE));
  EXPECT_EQ(Io.BitPos, 18u + 5 + ChunkSize + 1);
  len = 99;
  Io.ReadBitChunk(buf.data(), &len);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf, Bytes(ChunkSize, 0xEE));
}

TEST_F(ChunkStreamTest, PlainMembersKeepTotalAndPositions) {
  uint8_t header[26] = {};
  Io.Write(header, 26);
  EXPECT_EQ(Io.Total, 26u);
  EXPECT_EQ(Io.Tell(), 26);
  Io.WriteInt(0x0102030405060708ull, 8);
  Io.WriteInt(0xABCD, 2);
  EXPECT_EQ(Io.Total, 26u);
  Io.Seek(26);
  EXPECT_EQ(Io.CodePos, 26u);
  EXPECT_EQ(Io.BitPos, 26u);
  EXPECT_EQ(Io.ReadInt(8), 0x0102030405060708ull);
  EXPECT_EQ(Io.ReadInt(2), 0xABCDu);
  EXPECT_EQ(Io.Total, 26u);
  Io.Read(header, 26);  // at the end: nothing read, the request still counts
  EXPECT_EQ(Io.Total, 26u + 26);
}

TEST_F(ChunkStreamTest, WithoutADescriptorTheStreamOperationsDoNothing) {
  Io.SetFd(-1);
  const Bytes data = Payload(4, 1);
  Io.WriteCodeChunk(data.data(), 4);
  Io.WriteBitChunk(data.data(), 4);
  Io.WriteInt(7, 4);
  Bytes buf(ChunkSize, 0xEE);
  uint32_t len = 99;
  Io.ReadCodeChunk(buf.data(), &len);
  Io.ReadBitChunk(buf.data(), &len);
  EXPECT_EQ(len, 99u);
  EXPECT_EQ(buf, Bytes(ChunkSize, 0xEE));
  EXPECT_EQ(Io.ReadInt(4), 0u);
  EXPECT_EQ(Io.Total, 0u);
  EXPECT_EQ(FileBytes(), Bytes());
}

}  // namespace
