// Reading segment headers and file tables from crafted archive files: every
// count, length and name is checked against the file before it is used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/ArchiveRecords.h"
#include "engine/LittleEndian.h"
#include "archive/PackedName.h"
#include "archive/SegmentReader.h"
#include "engine/Errors.h"
#include "support/TempFiles.h"

namespace {

// Builds archive bytes field by field.
struct Bytes {
  std::vector<uint8_t> data;
  // Appends the n low bytes of v, low first.
  Bytes& Int(uint64_t v, uint32_t n) {
    size_t at = data.size();
    data.resize(at + n);
    PutLE(&data[at], int64_t(v), n);
    return *this;
  }
  Bytes& Raw(std::initializer_list<int> list) {
    for (int b : list) data.push_back(uint8_t(b));
    return *this;
  }
  Bytes& Text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  // A PackedName as the add driver writes it: prefix byte, suffix, 0, seven 0.
  Bytes& Entry(uint64_t size, int prefixByte, const std::string& suffix) {
    // The name length counts the prefix byte, the suffix, the terminator and seven filler bytes,
    // so the suffix plus 9. A whole entry is therefore 19 bytes plus the suffix.
    Int(size, 8).Int(suffix.size() + 9, 2).Raw({prefixByte}).Text(suffix);
    return Raw({0, 0, 0, 0, 0, 0, 0, 0});
  }
};

class TableFile {
 public:
  // The length is kept so that SegmentReader can check every count and offset against the file's
  // size.
  explicit TableFile(const std::vector<uint8_t>& bytes) {
    file_.WriteAll(bytes);
    length_ = bytes.size();
  }
  // Reads every segment (segments of the given count) and returns the names,
  // or the first error.
  int ReadAll(uint32_t segments, std::vector<std::string>& names) {
    // ReadHeader must come before NextName, and NextSegment moves to the header after the current
    // body. VX_FORWARD passes the first error back at once, and names keeps the ones read before
    // it.
    SegmentReader reader(file_.Fd(), length_);
    reader.Offset = 0;
    for (uint32_t s = 0; s < segments; s++) {
      VX_FORWARD(reader.ReadHeader());
      for (uint32_t i = 0; i < reader.Header.FileCount; i++) {
        FileRecord record;
        char name[NameBufferSize];
        VX_FORWARD(reader.NextName(record, name));
        names.emplace_back(name);
      }
      reader.NextSegment();
    }
    return 0;
  }

 private:
  TempFile file_;
  uint64_t length_;
};

Bytes Segment(uint64_t body, uint32_t files) {
  Bytes b;
  // A 28-byte segment header: body length, 8 zero bytes, file count, window 0x10000 and 4 zero
  // bytes.
  return b.Int(body, 8).Int(0, 8).Int(files, 4).Int(0x10000, 4).Int(0, 4);
}

TEST(SegmentReader, WalksSegmentsByBodyLengthAndRebuildsNames) {
  // Two segments; the first holds 5 stream bytes behind its table.
  Bytes first = Segment(24 + 20 + 5, 2);
  first.Entry(1, 0, "a.txt").Entry(2, 0x80 | 1, "b").Raw({9, 9, 9, 9, 9});
  Bytes second = Segment(24, 1);
  second.Entry(3, 0, "dir/c");
  first.data.insert(first.data.end(), second.data.begin(), second.data.end());
  TableFile file(first.data);
  std::vector<std::string> names;
  ASSERT_EQ(file.ReadAll(2, names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "ab.txt", "dir/c"}));
}

TEST(SegmentReader, DamagedTablesAreErrors) {
  struct Case {
    const char* what;
    Bytes bytes;
    uint32_t segments;
  };
  auto segmentWith = [](uint64_t body, uint32_t files, Bytes table) {
    Bytes b = Segment(body, files);
    b.data.insert(b.data.end(), table.data.begin(), table.data.end());
    return b;
  };
  Bytes noTerminator;
  noTerminator.Int(0, 8).Int(4, 2).Raw({0, 'a', 'b', 'c'});
  Bytes longName;
  longName.Int(0, 8).Int(281, 2).Raw({0}).Text(std::string(279, 'n')).Raw({0});
  Bytes shortName;
  shortName.Int(0, 8).Int(1, 2).Raw({0});
  Bytes prefixBeyond;
  prefixBeyond.Entry(0, 0, "ab").Entry(0, 3, "x");
  Bytes extensionMissing;
  extensionMissing.Entry(0, 0, "ab").Entry(0, 0x80 | 1, "x");
  Bytes fine;
  fine.Entry(0, 0, "ok");
  Bytes cut = Segment(0, 0);
  // 20 bytes fall short of the 28-byte segment header.
  cut.data.resize(20);
  // The "ok" entry is 21 bytes. A body of 12 holds its 10-byte record but not its name. A body of
  // 41 is the 21 + 20 bytes of two entries, where the second claims a prefix of 3 from "ab" or an
  // extension that "ab" lacks.
  Case cases[] = {
      {"segment header cut short", cut, 1},
      {"body beyond the file", segmentWith(100, 1, fine), 1},
      {"more files than the body can hold", segmentWith(20, 2, fine), 1},
      {"huge file count", segmentWith(20, 0xFFFFFFFF, fine), 1},
      {"suffix without terminator", segmentWith(14, 1, noTerminator), 1},
      {"name length above 280", segmentWith(291, 1, longName), 1},
      {"name length below 2", segmentWith(11, 1, shortName), 1},
      {"record beyond the segment", segmentWith(10 + 2, 1, fine), 1},
      {"prefix beyond the previous name", segmentWith(41, 2, prefixBeyond), 1},
      {"shared extension without '.'", segmentWith(41, 2, extensionMissing), 1},
  };
  for (Case& c : cases) {
    TableFile file(c.bytes.data);
    std::vector<std::string> names;
    EXPECT_EQ(file.ReadAll(c.segments, names), ErrBadData) << c.what;
  }
}

}  // namespace
