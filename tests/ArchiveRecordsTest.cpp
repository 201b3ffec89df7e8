// Byte layouts of the archive records, the front-coded names and the file
// checksum: stored archives depend on every byte checked here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/ArchiveRecords.h"
#include "archive/Crc.h"
#include "engine/LittleEndian.h"
#include "archive/PackedName.h"
#include "engine/Errors.h"

namespace {

// Each int is cut to its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(uint8_t(b));
  return v;
}

TEST(ArchiveRecords, FreshHeaderIsTheStatedTwentySixBytes) {
  ArchiveHeader h;
  h.Init();
  h.ChunkSize = 0x40000;
  uint8_t out[ArchiveHeaderSize];
  h.Store(out);
  // Offsets: signature 0–2, version 3, segment count 4–7, file count 8–11, chunk size 12–14, total
  // size 15–22, and three bytes of 1 at 23–25.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 26),
            Bytes({'V', 'X', 'L', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x04,  //
                   0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
  EXPECT_TRUE(h.IsValid());
}

TEST(ArchiveRecords, HeaderFieldsRoundTripAtTheirOffsets) {
  ArchiveHeader h;
  h.Init();
  h.SegmentCount = 0x04030201;
  h.FileCount = 0x08070605;
  h.ChunkSize = 0x7FFFFF;
  h.TotalSize = 0x1122334455667788ull;
  uint8_t out[ArchiveHeaderSize];
  h.Store(out);
  // Each byte checked is one end of a little-endian field: the low byte of the segment count, the
  // high byte of the file count, the high byte of the 3-byte chunk size, and the low and high
  // bytes of the total size.
  EXPECT_EQ(out[4], 0x01);
  EXPECT_EQ(out[11], 0x08);
  EXPECT_EQ(out[14], 0x7F);
  EXPECT_EQ(out[15], 0x88);
  EXPECT_EQ(out[22], 0x11);
  ArchiveHeader back;
  back.Load(out);
  EXPECT_EQ(back.SegmentCount, h.SegmentCount);
  EXPECT_EQ(back.FileCount, h.FileCount);
  EXPECT_EQ(back.ChunkSize, h.ChunkSize);
  EXPECT_EQ(back.TotalSize, h.TotalSize);
}

TEST(ArchiveRecords, HeaderValidityTellsArchivesFromOtherFiles) {
  struct Case {
    const char* what;
    int offset;
    std::vector<uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"as created", 0, {'V'}, true},
      {"other signature", 0, {'V', 'X', 'Z'}, false},
      {"version 2", 3, {2}, false},
      {"chunk size 4095", 12, {0xFF, 0x0F, 0x00}, false},
      {"chunk size 4096", 12, {0x00, 0x10, 0x00}, true},
      {"chunk size 0x800000", 12, {0x00, 0x00, 0x80}, true},
      {"chunk size 0x800001", 12, {0x01, 0x00, 0x80}, false},
  };
  // Each case overwrites bytes of a freshly stored header and loads it back. The chunk-size cases
  // bound the valid range at 4096 to 0x800000 inclusive. "as created" writes 'V' over 'V' and
  // changes nothing.
  for (const Case& c : cases) {
    ArchiveHeader h;
    h.Init();
    uint8_t bytes[ArchiveHeaderSize];
    h.Store(bytes);
    memcpy(bytes + c.offset, c.bytes.data(), c.bytes.size());
    h.Load(bytes);
    EXPECT_EQ(h.IsValid(), c.valid) << c.what;
  }
}

TEST(ArchiveRecords, SegmentAndFileRecordLayouts) {
  SegmentHeader s;
  s.Init();
  uint8_t seg[SegmentHeaderSize];
  s.Store(seg);
  // Init leaves everything zero but the window, 0x2000000, whose little-endian bytes at 20–23 read
  // 00 00 00 02. Body length sits at 0 and file count at 16.
  EXPECT_EQ(std::vector<uint8_t>(seg, seg + 28),
            Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                   0, 0, 0, 2, 0, 0, 0, 0}));
  // The body length takes 8 bytes, so a value of 2^32 must survive the round trip.
  s.BodyLength = 0x100000000ull;
  s.FileCount = 3;
  s.Store(seg);
  SegmentHeader back;
  back.Load(seg);
  EXPECT_EQ(back.BodyLength, 0x100000000ull);
  EXPECT_EQ(back.FileCount, 3u);
  EXPECT_EQ(back.Window, 0x2000000u);

  FileRecord r;
  r.Init();
  r.Size = 0x0102030405ull;
  r.NameLength = 0x0A0B;
  uint8_t rec[FileRecordSize];
  r.Store(rec);
  // The file record holds an 8-byte size, then a 2-byte name length at offset 8.
  EXPECT_EQ(std::vector<uint8_t>(rec, rec + 10), Bytes({5, 4, 3, 2, 1, 0, 0, 0, 0x0B, 0x0A}));
}

TEST(LittleEndian, PutAndGetAtEveryWidth) {
  uint8_t b[8] = {};
  PutLE(b, 0x0102030405060708ll, 8);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[7], 0x01);
  // GetLE reads n bytes low first: bytes 08 07 06 give 0x060708. A width of 0 or a negative width
  // reads as 0.
  EXPECT_EQ(GetLE(b, 3), 0x060708);
  EXPECT_EQ(GetLE(b, 0), 0);
  EXPECT_EQ(GetLE(b, -1), 0);
  uint8_t keep[2] = {9, 9};
  // A width of 0 writes nothing.
  PutLE(keep, 5, 0);
  EXPECT_EQ(keep[0], 9);
  Store16(b, 0xBEEF);
  EXPECT_EQ(Load16(b), 0xBEEF);
  Store32(b, 0xDEADBEEF);
  EXPECT_EQ(Load32(b), 0xDEADBEEFu);
  // Load8 reads the first byte, which is the low byte 0xEF of the 0xDEADBEEF just stored.
  EXPECT_EQ(Load8(b), 0xEF);
}

// PackName's output as (prefix byte, suffix text).
std::pair<int, std::string> Pack(const char* name, const char* previous) {
  // The buffer starts zeroed, so the suffix PackName writes ends in a NUL, and the return value
  // must be the prefix byte plus the suffix.
  uint8_t out[MaxPackedName] = {};
  int r = PackName(out, name, previous);
  std::string suffix(reinterpret_cast<char*>(out + 1));
  EXPECT_EQ(r, int(1 + suffix.size()));
  return {out[0], suffix};
}

TEST(PackedName, ExamplesOfTheFormat) {
  std::string long130(130, 'q');
  struct Case {
    std::string name, previous;
    int prefixByte;
    std::string suffix;
  } cases[] = {
      {"dir/ab.txt", "dir/a.txt", 5, "b.txt"},
      {"dir/ab.txt", "dir/ac.txt", 0x80 | 5, "b"},
      {"foo.tar.gz", "bar.tar.gz", 0x80 | 0, "foo.tar"},
      {"first.c", "", 0, "first.c"},
      {"same/name", "same/name", 9, ""},
      {long130 + "A", long130 + "B", 127, "qqqA"},
      {"x/readme.", "y/readme.", 0x80 | 0, "x/readme"},
      {"noext", "other", 0, "noext"},
  };
  for (const Case& c : cases) {
    auto [prefix, suffix] = Pack(c.name.c_str(), c.previous.c_str());
    EXPECT_EQ(prefix, c.prefixByte) << c.name << " after " << c.previous;
    EXPECT_EQ(suffix, c.suffix) << c.name << " after " << c.previous;
  }
}

TEST(PackedName, UnpackOfPackGivesTheNameBackForRandomPairs) {
  std::mt19937 rng(7);
  const char alphabet[] = "ab./c";
  auto randomName = [&](int maxLength) {
    std::string s(rng() % (maxLength + 1), ' ');
    for (char& c : s) c = alphabet[rng() % 5];
    return s;
  };
  // One previous name in 50 may run to 271 characters, which reaches past the 127 cap. The stored
  // length adds the filler and the terminator to PackName's result, as the table stores names.
  for (int i = 0; i < 20000; i++) {
    std::string previous = randomName(i % 50 == 0 ? 271 : 12);
    std::string name = rng() % 3 ? previous.substr(0, rng() % (previous.size() + 1)) + randomName(8)
                                 : randomName(12);
    if (name.size() > MaxStoredName) name.resize(MaxStoredName);
    uint8_t packed[MaxPackedName] = {};
    int r = PackName(packed, name.c_str(), previous.c_str());
    uint32_t nameLength = uint32_t(r) + PackedNameFiller + 1;
    ASSERT_LE(nameLength, MaxPackedName);
    char out[NameBufferSize];
    ASSERT_EQ(UnpackName(out, packed, nameLength, previous.c_str()), 0) << name << " / " << previous;
    ASSERT_EQ(std::string(out), name) << "previous " << previous;
  }
}

TEST(PackedName, CorruptPackedNamesAreRefused) {
  auto unpack = [](std::vector<uint8_t> packed, const char* previous) {
    char out[NameBufferSize];
    // The buffer is filled with 'z' first, so the check below shows that a refused name leaves out
    // as an empty string.
    memset(out, 'z', sizeof out);
    int r = UnpackName(out, packed.data(), uint32_t(packed.size()), previous);
    if (r < 0) {
      EXPECT_EQ(out[0], 0);
    }
    return r;
  };
  // As the table stores it: the terminator and the zero filler appended.
  auto stored = [](std::vector<uint8_t> packed) {
    packed.insert(packed.end(), 1 + PackedNameFiller, 0);
    return packed;
  };
  EXPECT_EQ(unpack({0, 'a', 'b'}, ""), ErrBadData);                    // no terminator
  EXPECT_EQ(unpack({0}, ""), ErrBadData);                              // too short for a terminator
  EXPECT_EQ(unpack({0, 'a', 0}, ""), ErrBadData);                      // no filler
  EXPECT_EQ(unpack(stored({4, 'x'}), "abc"), ErrBadData);              // prefix beyond previous name
  EXPECT_EQ(unpack(stored({0x80 | 1, 'x'}), "abc"), ErrBadData);       // shared extension, none there
  EXPECT_EQ(unpack(stored(std::vector<uint8_t>(273, 'n')), ""), ErrBadData);  // 272 characters
  std::vector<uint8_t> extended(171, 'n');
  extended[0] = 0x80 | 100;
  EXPECT_EQ(unpack(stored(extended), (std::string(100, 'p') + ".ext").c_str()), ErrBadData);  // 274 with extension
  // A prefix may stop short of the previous name's extension.
  EXPECT_EQ(unpack(stored({3, 'x'}), "abc.d"), 0);
  // The name ends where its recorded length puts the terminator, and the
  // filler is zero: a flipped terminator, a length one off either way or a
  // stray filler byte is damage, not another name.
  std::vector<uint8_t> good = stored({0, 'd', 'a', 't', 'a'});
  EXPECT_EQ(unpack(good, ""), 0);
  std::vector<uint8_t> flipped = good;
  // Byte 5 is the terminator of the name "data".
  flipped[5] = 1;
  EXPECT_EQ(unpack(flipped, ""), ErrBadData);
  EXPECT_EQ(unpack(std::vector<uint8_t>(good.begin(), good.end() - 1), ""), ErrBadData);
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_EQ(unpack(longer, ""), ErrBadData);
  // Every byte after the terminator belongs to the filler, and each one made nonzero must be
  // refused.
  for (size_t at = 6; at < good.size(); at++) {
    std::vector<uint8_t> dirty = good;
    dirty[at] = 'x';
    EXPECT_EQ(unpack(dirty, ""), ErrBadData) << "filler byte " << at;
  }
}

// Plain bitwise CRC-32, the reference the word-wise checksum is defined by.
uint32_t ReferenceCrc32(const std::string& s, uint32_t start = 0) {
  // The start value is inverted on entry and on exit, so a finished CRC can be passed back in to
  // continue it.
  uint32_t c = ~start;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

uint32_t Crc(const std::string& s, uint32_t start = 0) {
  return UpdateCrc(start, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(FileChecksum, KnownValuesAndHowCallsConcatenate) {
  EXPECT_EQ(Crc("abc"), 0x352441C2u);
  // Whole 4-byte groups are taken as words and come out reversed, so "abcd" gives the CRC-32 of
  // "dcba", unlike ReferenceCrc32("abcd") at the end of this test.
  EXPECT_EQ(Crc("abcd"), 0xB2EF92DAu);  // CRC-32 of "dcba": the word is reversed
  EXPECT_EQ(Crc("", 0x12345678), 0x12345678u);
  uint32_t whole = Crc("abcdef");
  EXPECT_EQ(Crc("ef", Crc("abcd")), whole);
  // Splitting after 2 bytes shifts the 4-byte grouping, so the result differs from the one call
  // over "abcdef".
  EXPECT_NE(Crc("cdef", Crc("ab")), whole);
  // Calls over multiples of 4 concatenate for any data.
  std::mt19937 rng(3);
  std::string data(4096 + 7, ' ');
  for (char& c : data) c = char(rng());
  uint32_t running = 0;
  for (size_t at = 0; at < data.size();) {
    // Each piece is a multiple of 4 from 4 to 1200 bytes, except the last, which takes whatever is
    // left of the 4103 bytes.
    size_t n = std::min<size_t>(data.size() - at, 4 * (1 + rng() % 300));
    running = Crc(data.substr(at, n), running);
    at += n;
  }
  EXPECT_EQ(running, Crc(data));
  // One call is the CRC-32 of the data with each whole 4-byte group reversed.
  std::string reversed = data;
  for (size_t at = 0; at + 4 <= reversed.size(); at += 4) std::reverse(&reversed[at], &reversed[at + 4]);
  EXPECT_EQ(Crc(data), ReferenceCrc32(reversed));
  // Every split of a call into wide steps and a tail, from every start.
  for (size_t len = 0; len <= 70; ++len) {
    // A piece of length len starts at offset len, so the count of whole words, the tail of 0 to 3
    // bytes and the start address all vary.
    std::string part = data.substr(len, len);
    std::string partReversed = part;
    for (size_t at = 0; at + 4 <= len; at += 4) std::reverse(&partReversed[at], &partReversed[at + 4]);
    EXPECT_EQ(Crc(part, 0x9E3779B9u), ReferenceCrc32(partReversed, 0x9E3779B9u)) << len;
  }
  EXPECT_EQ(ReferenceCrc32("abcd"), 0xED82CD11u);
}

TEST(FileChecksum, TablesAreTheSlicingTablesOfTheReflectedPolynomial) {
  EXPECT_EQ(CrcTable[0][1], 0x77073096u);
  EXPECT_EQ(CrcTable[0][255], 0x2D02EF8Du);
  // Table k is table k−1 carried through one more zero byte, the slicing-by-4 relation. Every 37th
  // entry is checked.
  for (int k = 1; k < 4; k++)
    for (int i = 0; i < 256; i += 37)
      EXPECT_EQ(CrcTable[k][i], (CrcTable[k - 1][i] >> 8) ^ CrcTable[0][CrcTable[k - 1][i] & 0xFF]);
}

}  // namespace
