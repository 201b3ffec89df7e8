// Damaged and hostile archives through the built vexlor program: every cut
// of a small two-segment archive, seeded bit flips in its streams, oversized
// header and table fields, and names built to escape the target. Each run
// must end in a clean exit (status 2 with a message, or 0 where the damage
// cannot matter), never in a signal, a hang, a huge allocation or a file
// outside the target directory; a run that changed a decoded byte never
// ends with status 0.
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveRecords.h"
#include "engine/LittleEndian.h"
#include "archive/PackedName.h"
#include "support/RunVexlor.h"
#include "support/TempFiles.h"

namespace {

namespace fs = std::filesystem;

VexlorRun Vexlor(const std::string& dir, const std::vector<std::string>& args) { return RunVexlor(dir, args); }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A failure the program reported itself, in one of its own messages.
bool CleanError(const VexlorRun& o) {
  return o.Status == 2 && (Contains(o.Out, " Error ") || Contains(o.Out, "Archive error!") ||
                           Contains(o.Out, "damaged") || Contains(o.Out, "not a Vexlor archive") ||
                           Contains(o.Out, "not extracted"));
}

// Runs jobs on every core; each job writes only its own slot.
void ParallelFor(size_t count, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < count;) job(i);
    });
  for (std::thread& t : pool) t.join();
}

// Where the parts of one segment lie in the archive.
struct SegmentLayout {
  size_t Header, Table, Streams, End;
  uint32_t FileCount;
};

std::vector<SegmentLayout> Layout(const std::string& a) {
  std::vector<SegmentLayout> segments;
  const auto* bytes = reinterpret_cast<const uint8_t*>(a.data());
  uint32_t count = uint32_t(GetLE(bytes + 4, 4));
  size_t at = ArchiveHeaderSize;
  for (uint32_t s = 0; s < count; ++s) {
    SegmentLayout l{at, at + SegmentHeaderSize, 0, 0, uint32_t(GetLE(bytes + at + 16, 4))};
    l.End = l.Table + size_t(GetLE(bytes + at, 8));
    size_t p = l.Table;
    for (uint32_t f = 0; f < l.FileCount; ++f) p += FileRecordSize + size_t(GetLE(bytes + p + 8, 2));
    l.Streams = p;
    segments.push_back(l);
    at = l.End;
  }
  return segments;
}

void Store(std::string& a, size_t at, uint64_t value, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) a[at + i] = char(value >> (8 * i));
}

// One chunk header of a segment's streams.
struct ChunkAt {
  size_t Header, Payload;
  uint64_t Length;
};

std::vector<ChunkAt> Chunks(const std::string& a, const SegmentLayout& s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(a.data());
  const uint64_t chunkSize = uint64_t(GetLE(bytes + 12, 3));
  std::vector<ChunkAt> chunks;
  for (size_t at = s.Streams; at < s.End;) {
    bool sized = !(bytes[at] & 0x40);
    ChunkAt c{at, at + (sized ? 5 : 1), sized ? uint64_t(GetLE(bytes + at + 1, 4)) : chunkSize};
    chunks.push_back(c);
    at = c.Payload + size_t(c.Length);
  }
  return chunks;
}

// Bytes of a fixed generator, as incompressible as noise.
std::string Noise(size_t n, uint32_t seed) {
  std::string s;
  for (uint32_t x = seed; s.size() < n;) s += char((x = x * 1103515245u + 12345u) >> 24);
  return s;
}

// One packed name as the table stores it: prefix byte, suffix, terminator
// and the zero filler.
std::string Packed(uint8_t prefix, const std::string& suffix) {
  return char(prefix) + suffix + std::string(1 + PackedNameFiller, '\0');
}

class CorruptArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tmp = std::make_unique<TempDir>("corrupt");
    Root = Tmp->Path();
    // Two adds, so the archive has two segments; every kind of block the
    // small inputs reach (text, x86-like code, noise, an empty file).
    std::string text;
    for (int i = 0; text.size() < 3000; ++i) text += "the window holds line " + std::to_string(i * 7) + " of the text\n";
    std::string code;
    for (int i = 0; i < 400; ++i) code += std::string("\x55\x89\xE5\xE8") + char(i) + char(i >> 8) + '\0' + '\0';
    std::string noise;
    for (uint32_t x = 7, i = 0; i < 1500; ++i) noise += char((x = x * 1103515245u + 12345u) >> 24);
    Originals = {{"text.txt", text}, {"sub/code.bin", code}, {"noise.dat", noise}, {"empty", ""},
                 {"sub/more.txt", text.substr(500, 900)}};
    for (const auto& [name, data] : Originals) WriteFile(Root / "in" / name, data);
    ASSERT_EQ(Vexlor(Root / "in", {"a", "../arc", "text.txt", "sub/code.bin", "empty"}).Status, 0);
    ASSERT_EQ(Vexlor(Root / "in", {"a", "-m0", "../arc", "noise.dat", "sub/more.txt"}).Status, 0);
    Archive = ReadFile(Root / "arc");
    Segments = Layout(Archive);
    ASSERT_EQ(Segments.size(), 2u);
    ASSERT_EQ(Segments.back().End, Archive.size());
  }
  static void TearDownTestSuite() { Tmp.reset(); }

  // A fresh directory for one case, holding the archive as `arc` and an
  // empty `target` to extract into.
  static fs::path Case(const std::string& name, const std::string& archive) {
    fs::path dir = Root / "cases" / name;
    fs::remove_all(dir);
    fs::create_directories(dir / "target");
    WriteFile(dir / "arc", archive);
    return dir;
  }

  // Files below dir other than the archive and the target's contents: a
  // write outside the target shows up here.
  static std::vector<std::string> Strays(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      fs::path rel = fs::relative(e.path(), dir);
      if (rel == "arc" || rel == "target" || *rel.begin() == "target") continue;
      found.push_back(rel.string());
    }
    return found;
  }

  // Whether every stored file was extracted below dir/target as it was added.
  static bool ExtractedIntact(const fs::path& dir) {
    for (const auto& [name, data] : Originals)
      if (!fs::exists(dir / "target" / name) || ReadFile(dir / "target" / name) != data) return false;
    return true;
  }

  static std::unique_ptr<TempDir> Tmp;
  static fs::path Root;
  static std::string Archive;
  static std::vector<SegmentLayout> Segments;
  static std::map<std::string, std::string> Originals;
};

std::unique_ptr<TempDir> CorruptArchive::Tmp;
fs::path CorruptArchive::Root;
std::string CorruptArchive::Archive;
std::vector<SegmentLayout> CorruptArchive::Segments;
std::map<std::string, std::string> CorruptArchive::Originals;

TEST_F(CorruptArchive, EveryTruncationIsACleanErrorForListAndTest) {
  const size_t cases = Archive.size();
  std::vector<VexlorRun> list(cases), test(cases), extract(cases);
  std::vector<std::vector<std::string>> strays(cases);
  ParallelFor(cases, [&](size_t cut) {
    fs::path dir = Case("cut" + std::to_string(cut), Archive.substr(0, cut));
    list[cut] = Vexlor(dir, {"l", "arc"});
    test[cut] = Vexlor(dir, {"t", "arc"});
    if (cut % 7 == 0) {
      extract[cut] = Vexlor(dir, {"x", "arc", (dir / "target").string()});
      strays[cut] = Strays(dir);
    }
    fs::remove_all(dir);
  });
  size_t clean = 0;
  for (size_t cut = 0; cut < cases; ++cut) {
    SCOPED_TRACE("archive cut to " + std::to_string(cut) + " of " + std::to_string(cases) + " bytes");
    EXPECT_TRUE(CleanError(list[cut])) << list[cut].Status << "\n" << list[cut].Out;
    EXPECT_TRUE(CleanError(test[cut])) << test[cut].Status << "\n" << test[cut].Out;
    if (cut % 7 == 0) {
      EXPECT_TRUE(CleanError(extract[cut])) << extract[cut].Status << "\n" << extract[cut].Out;
      EXPECT_TRUE(strays[cut].empty()) << strays[cut].front();
    }
    clean += CleanError(list[cut]) + CleanError(test[cut]);
  }
  std::printf("truncations: %zu runs of l and t, %zu clean errors\n", 2 * cases, clean);
}

TEST_F(CorruptArchive, StreamBitFlipsNeverPassAsGood) {
  // Flips spread over both segments' streams by a fixed generator.
  constexpr size_t Flips = 300;
  std::vector<std::pair<size_t, int>> flips;
  uint32_t x = 0x1234567u;
  auto next = [&x] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };
  for (size_t i = 0; i < Flips; ++i) {
    const SegmentLayout& s = Segments[i % Segments.size()];
    flips.push_back({s.Streams + next() % (s.End - s.Streams), int(next() % 8)});
  }
  std::vector<VexlorRun> extract(Flips), test(Flips);
  std::vector<char> intact(Flips);
  std::vector<std::vector<std::string>> strays(Flips);
  ParallelFor(Flips, [&](size_t i) {
    std::string damaged = Archive;
    damaged[flips[i].first] = char(damaged[flips[i].first] ^ (1 << flips[i].second));
    fs::path dir = Case("flip" + std::to_string(i), damaged);
    extract[i] = Vexlor(dir, {"x", "arc", (dir / "target").string()});
    test[i] = Vexlor(dir, {"t", "arc"});
    intact[i] = ExtractedIntact(dir);
    strays[i] = Strays(dir);
    fs::remove_all(dir);
  });
  size_t caught = 0, harmless = 0;
  for (size_t i = 0; i < Flips; ++i) {
    SCOPED_TRACE("bit " + std::to_string(flips[i].second) + " of byte " + std::to_string(flips[i].first));
    EXPECT_TRUE(strays[i].empty()) << strays[i].front();
    // The two commands read the same bytes: they must agree.
    EXPECT_EQ(extract[i].Status, test[i].Status) << extract[i].Out << "\n" << test[i].Out;
    if (extract[i].Status == 0) {
      // Only a byte no decoder reads (a pad byte) may be flipped unnoticed.
      EXPECT_TRUE(intact[i]) << "a changed file was reported good:\n" << extract[i].Out;
      ++harmless;
    } else {
      EXPECT_TRUE(CleanError(extract[i])) << extract[i].Status << "\n" << extract[i].Out;
      EXPECT_TRUE(CleanError(test[i])) << test[i].Status << "\n" << test[i].Out;
      ++caught;
    }
  }
  std::printf("bit flips: %zu, caught %zu, passed with every file intact %zu\n", Flips, caught, harmless);
}

TEST_F(CorruptArchive, OversizedFieldsAreRefusedWithoutHugeAllocations) {
  const SegmentLayout& s0 = Segments[0];
  const SegmentLayout& s1 = Segments[1];
  const uint64_t all = ~uint64_t(0);
  struct Field {
    const char* Name;
    size_t At;
    uint32_t Width;
    uint64_t Value;
    bool ListFails;  // the field is one `l` reads
    bool MayPass;    // a value the decoder can live with: files must then come out intact
  };
  const Field fields[] = {
      {"segment count one too many", 4, 4, 3, true, false},
      {"segment count 2^32 - 1", 4, 4, 0xFFFFFFFF, true, false},
      {"chunk size 2^24 - 1", 12, 3, 0xFFFFFF, false, false},
      {"chunk size 0", 12, 3, 0, false, false},
      {"body length 2^64 - 1", s0.Header, 8, all, true, false},
      {"body length one byte too long", s1.Header, 8, s1.End - s1.Table + 1, true, false},
      {"body length ends inside the table", s0.Header, 8, s0.Streams - s0.Table - 3, true, false},
      {"segment file count 2^32 - 1", s0.Header + 16, 4, 0xFFFFFFFF, true, false},
      {"segment file count one too many", s1.Header + 16, 4, s1.FileCount + 1, true, false},
      {"segment file count one too few", s0.Header + 16, 4, s0.FileCount - 1, false, false},
      {"window 2^32 - 1", s0.Header + 20, 4, 0xFFFFFFFF, false, true},
      {"window 0", s1.Header + 20, 4, 0, false, true},
      {"name length 2^16 - 1", s0.Table + 8, 2, 0xFFFF, true, false},
      {"name length 0", s0.Table + 8, 2, 0, true, false},
      {"name length past the packed name", s1.Table + 8, 2, 281, true, false},
      {"first chunk's length 2^32 - 1", s0.Streams, 5, 0xFFFFFFFF80, false, false},
      {"first chunk's length past the segment", s1.Streams, 5, uint64_t(s1.End - s1.Streams) << 8 | 0x80, false, false},
  };
  const size_t n = std::size(fields);
  std::vector<VexlorRun> list(n), test(n), extract(n);
  std::vector<std::vector<std::string>> strays(n);
  std::vector<char> intact(n);
  ParallelFor(n, [&](size_t i) {
    std::string damaged = Archive;
    Store(damaged, fields[i].At, fields[i].Value, fields[i].Width);
    fs::path dir = Case("field" + std::to_string(i), damaged);
    list[i] = Vexlor(dir, {"l", "arc"});
    test[i] = Vexlor(dir, {"t", "arc"});
    extract[i] = Vexlor(dir, {"x", "arc", (dir / "target").string()});
    intact[i] = ExtractedIntact(dir);
    strays[i] = Strays(dir);
    fs::remove_all(dir);
  });
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(fields[i].Name);
    EXPECT_TRUE(strays[i].empty()) << strays[i].front();
    if (fields[i].MayPass && extract[i].Status == 0) {
      EXPECT_TRUE(intact[i]);
      EXPECT_EQ(test[i].Status, 0) << test[i].Out;
      continue;
    }
    if (fields[i].ListFails)
      EXPECT_TRUE(CleanError(list[i])) << list[i].Status << "\n" << list[i].Out;
    else
      EXPECT_TRUE(list[i].Status == 0 || CleanError(list[i])) << list[i].Status << "\n" << list[i].Out;
    EXPECT_TRUE(CleanError(test[i])) << test[i].Status << "\n" << test[i].Out;
    EXPECT_TRUE(CleanError(extract[i])) << extract[i].Status << "\n" << extract[i].Out;
  }
}

TEST_F(CorruptArchive, ChunksMustFillTheirSegmentExactly) {
  // Each damage on the last segment and on the inner one; whether or not the
  // decoder would need the bytes, testing reports the segment's files and
  // adding refuses to write over what may still be data.
  struct Damage {
    const char* What;
    std::function<void(std::string&, const SegmentLayout&)> Apply;
  };
  const size_t fileSize = Archive.size();
  const Damage damages[] = {
      {"last chunk's length one past the segment",
       [&](std::string& a, const SegmentLayout& s) {
         ChunkAt c = Chunks(Archive, s).back();
         Store(a, c.Header + 1, c.Length + 1, 4);
       }},
      {"first chunk's length 100000 past the end of the file",
       [&](std::string& a, const SegmentLayout& s) {
         ChunkAt c = Chunks(Archive, s).front();
         Store(a, c.Header + 1, fileSize - c.Payload + 100000, 4);
       }},
      {"BodyLength one short", [](std::string& a, const SegmentLayout& s) { Store(a, s.Header, s.End - s.Table - 1, 8); }},
      {"BodyLength cut to the file table",
       [](std::string& a, const SegmentLayout& s) { Store(a, s.Header, s.Streams - s.Table, 8); }},
      {"BodyLength cut before the last chunk",
       [&](std::string& a, const SegmentLayout& s) {
         Store(a, s.Header, Chunks(Archive, s).back().Header - s.Table, 8);
       }},
      {"stray bytes inside the body after the last chunk",
       [](std::string& a, const SegmentLayout& s) {
         a.insert(s.End, "\x00\x01\x02", 3);
         Store(a, s.Header, s.End - s.Table + 3, 8);
       }},
      {"an empty BitStream chunk after the last",
       [](std::string& a, const SegmentLayout& s) {
         a.insert(s.End, 5, '\0');
         Store(a, s.Header, s.End - s.Table + 5, 8);
       }},
  };
  struct Damaged {
    std::string What;
    std::string Bytes;
    uint32_t Segment;
  };
  std::vector<Damaged> cases;
  for (const Damage& d : damages)
    for (uint32_t segment : {1u, 0u}) {
      std::string damaged = Archive;
      d.Apply(damaged, Segments[segment]);
      ASSERT_NE(damaged, Archive) << d.What;
      cases.push_back({std::string(d.What) + (segment == 1 ? " (last segment)" : " (inner segment)"), damaged, segment});
    }
  const size_t n = cases.size();
  std::vector<VexlorRun> test(n), extract(n), add(n);
  std::vector<char> unchanged(n);
  ParallelFor(n, [&](size_t i) {
    fs::path dir = Case("chunks" + std::to_string(i), cases[i].Bytes);
    test[i] = Vexlor(dir, {"t", "arc"});
    extract[i] = Vexlor(dir, {"x", "arc", (dir / "target").string()});
    WriteFile(dir / "new.txt", "one more file");
    add[i] = Vexlor(dir, {"a", "arc", "new.txt"});
    unchanged[i] = ReadFile(dir / "arc") == cases[i].Bytes;
    fs::remove_all(dir);
  });
  const std::vector<std::vector<const char*>> names = {{"text.txt", "sub/code.bin", "empty"},
                                                        {"noise.dat", "sub/more.txt"}};
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].What);
    EXPECT_TRUE(CleanError(test[i])) << test[i].Status << "\n" << test[i].Out;
    EXPECT_TRUE(CleanError(extract[i])) << extract[i].Status << "\n" << extract[i].Out;
    EXPECT_TRUE(Contains(test[i].Out, "damaged")) << test[i].Out;
    // Where a damaged segment ends is in doubt: what lies behind it is not
    // called an interrupted add's leftover.
    EXPECT_FALSE(Contains(test[i].Out, "interrupted add")) << test[i].Out;
    for (const char* name : names[cases[i].Segment]) EXPECT_TRUE(Contains(test[i].Out, name)) << test[i].Out;
    EXPECT_EQ(add[i].Status, 2) << add[i].Out;
    EXPECT_TRUE(Contains(add[i].Out, "Archive is damaged")) << add[i].Out;
    EXPECT_TRUE(unchanged[i]) << "a changed the damaged archive";
  }
}

// An add writes its header last, so one killed before that leaves bytes no
// counted segment covers, up to a whole segment, while the header's counts
// still match the segments it counts: readers note them and pass, and the
// next add writes over them. (Counts that do not match make the same bytes
// damage: see EveryCountIsCheckedAndDamageStaysInItsSegment.)
TEST_F(CorruptArchive, AddOverwritesWhatAnInterruptedAddLeft) {
  const SegmentLayout& s0 = Segments[0];
  const SegmentLayout& s1 = Segments[1];
  const auto* bytes = reinterpret_cast<const uint8_t*>(Archive.data());
  // The archive as it was before the second add, its header counting the
  // first segment only.
  std::string before = Archive.substr(0, s1.Header);
  Store(before, 4, 1, 4);
  Store(before, 8, s0.FileCount, 4);
  Store(before, 15, GetLE(bytes + s0.Header + 8, 8), 8);
  // The second add killed halfway through its streams: the placeholder
  // header (its BodyLength 0), the table and part of the chunks reached the
  // file.
  std::string placeholder = Archive.substr(s1.Header, SegmentHeaderSize);
  Store(placeholder, 0, 0, 8);
  const std::string halfway =
      before + placeholder + Archive.substr(s1.Table, (s1.Streams - s1.Table) + (s1.End - s1.Streams) / 2);
  // Killed between writing its segment and rewriting the archive header.
  const std::string beforeTheHeader = before + Archive.substr(s1.Header);
  for (const auto& [what, interrupted] : {std::pair{"halfway", halfway}, {"before the header", beforeTheHeader}}) {
    SCOPED_TRACE(what);
    fs::path dir = Case("leftover", interrupted);
    for (const char* command : {"t", "x"}) {
      VexlorRun r = Vexlor(dir, {command, "arc", (dir / "target").string()});
      EXPECT_EQ(r.Status, 0) << r.Out;
      EXPECT_TRUE(Contains(r.Out, "interrupted add")) << r.Out;
      EXPECT_TRUE(Contains(r.Out, " 3 file(s).")) << r.Out;
      EXPECT_FALSE(Contains(r.Out, "noise.dat")) << r.Out;
    }
    EXPECT_FALSE(fs::exists(dir / "target" / "noise.dat"));
    WriteFile(dir / "late.txt", "added after the interrupted run");
    VexlorRun add = Vexlor(dir, {"a", "arc", "late.txt"});
    EXPECT_EQ(add.Status, 0) << add.Out;
    std::string after = ReadFile(dir / "arc");
    EXPECT_EQ(after.compare(ArchiveHeaderSize, before.size() - ArchiveHeaderSize, before, ArchiveHeaderSize), 0);
    VexlorRun test = Vexlor(dir, {"t", "arc"});
    EXPECT_EQ(test.Status, 0) << test.Out;
    EXPECT_TRUE(Contains(test.Out, "Tested 4 file(s).")) << test.Out;
    EXPECT_FALSE(Contains(test.Out, "interrupted add")) << test.Out;
    VexlorRun list = Vexlor(dir, {"l", "arc"});
    EXPECT_TRUE(Contains(list.Out, "late.txt\n4 files in archive.")) << list.Out;
  }
  fs::remove_all(Root / "cases");
}

// Every state one add can leave behind the counted segments, built from its
// own writes: its segment header (BodyLength 0) and table, flushed; its
// chunks; the header and table again with BodyLength set; a flush; the
// archive header. Killed, it leaves a prefix of them. Cut off by a power
// cut, it leaves what reached the disk since the last flush: each 4 KiB
// page as written, zeros from some byte of it on, or zeros, the file's
// length anywhere up to what was written, and the rewritten page of the
// header or the first one. Each is a leftover: t passes and mentions it,
// and the next add drops it and stores its file.
TEST_F(CorruptArchive, EveryStateAnInterruptedAddLeavesIsALeftover) {
  fs::path base = Case("torn", Archive);
  // Noise stored as it is fills several 4 KiB pages and 256 KiB chunks.
  WriteFile(base / "in/big.bin", Noise(600000, 21));
  ASSERT_EQ(Vexlor(base / "in", {"a", "-m0", "../arc", "big.bin"}).Status, 0);
  const std::string counted = ReadFile(base / "arc");
  // Every state below comes before the archive header that counts it.
  const std::string after = Archive.substr(0, ArchiveHeaderSize) + counted.substr(ArchiveHeaderSize);
  const size_t start = Archive.size();
  const SegmentLayout added = Layout(counted).back();
  ASSERT_EQ(added.Header, start);
  const std::vector<ChunkAt> chunks = Chunks(counted, added);
  ASSERT_GE(chunks.size(), 4u);
  const size_t tableEnd = added.Streams, end = after.size();
  std::string first = after;  // as the chunks are written: the header's BodyLength still 0
  Store(first, start, 0, 8);
  constexpr size_t Page = 4096;
  uint32_t x = 0x9E3779B9u;
  auto next = [&x](size_t n) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return size_t(x % n);
  };
  // Each page from `from` to the state's end: as written, zeros from a byte
  // of it on, or zeros; one in `odds` is hit.
  auto losePages = [&](std::string& state, size_t from, size_t odds) {
    for (size_t page = from / Page * Page; page < state.size(); page += Page) {
      const size_t lo = std::max(page, from), hi = std::min(page + Page, state.size());
      if (next(odds) != 0) continue;
      const size_t zeroFrom = next(2) == 0 ? lo : lo + next(hi - lo);
      std::fill(state.begin() + long(zeroFrom), state.begin() + long(hi), '\0');
    }
  };
  struct State {
    std::string What;
    std::string Bytes;
  };
  std::vector<State> states;
  for (size_t cut : {start + 1, start + 9, start + SegmentHeaderSize + 5, tableEnd, tableEnd + 3, chunks[1].Header,
                     (tableEnd + end) / 2, end - 1})
    states.push_back({"killed at byte " + std::to_string(cut), first.substr(0, cut)});
  states.push_back({"killed before the archive header", after});
  for (int i = 0; i < 8; i++) {
    std::string state = first.substr(0, start + 1 + next(tableEnd - start));
    losePages(state, start, 2);
    states.push_back({"power cut before the table's flush, " + std::to_string(i), state});
  }
  for (int i = 0; i < 12; i++) {
    std::string state = first.substr(0, tableEnd + next(end - tableEnd + 1));
    losePages(state, tableEnd, 3);
    states.push_back({"power cut among the chunks, " + std::to_string(i), state});
  }
  // Zeros from inside a header to the end of its page: the segment header's
  // fields before its table's flush, the session's last two chunk headers
  // (their length fields) while the chunks are written.
  auto zerosFrom = [&](std::string state, size_t from) {
    std::fill(state.begin() + long(from), state.begin() + long(std::min(state.size(), (from / Page + 1) * Page)), '\0');
    return state;
  };
  for (size_t k : {3, 12, 20})
    states.push_back({"segment header lost from its byte " + std::to_string(k), zerosFrom(first.substr(0, tableEnd), start + k)});
  for (size_t c : {chunks.size() - 2, chunks.size() - 1})
    for (size_t k : {0, 2})
      states.push_back({"chunk " + std::to_string(c + 1) + "'s header lost from its byte " + std::to_string(k),
                        zerosFrom(first, chunks[c].Header + k)});
  // The rewritten header reached the disk, a chunk header before it did not.
  for (size_t c = 0; c + 1 < chunks.size(); c++) {
    std::string state = after;
    const size_t hit = std::max(chunks[c].Header, tableEnd);
    std::fill(state.begin() + long(hit), state.begin() + long(std::min(end, (hit / Page + 1) * Page)), '\0');
    states.push_back({"rewritten header, chunk " + std::to_string(c + 1) + "'s header lost", state});
  }
  for (int i = 0; i < 8; i++) {
    std::string state = (next(2) == 0 ? after : first).substr(0, tableEnd + next(end - tableEnd + 1));
    for (size_t page = start / Page * Page; page < tableEnd; page += Page)
      if (next(2) == 0) {
        const size_t lo = std::max(page, start), hi = std::min(page + Page, tableEnd);
        state.replace(lo, hi - lo, (state.compare(start, 8, after, start, 8) == 0 ? first : after).substr(lo, hi - lo));
      }
    losePages(state, tableEnd, 3);
    states.push_back({"power cut before the rewrite's flush, " + std::to_string(i), state});
  }
  const size_t n = states.size();
  std::vector<VexlorRun> test(n), add(n), retest(n);
  std::vector<char> kept(n);
  ParallelFor(n, [&](size_t i) {
    fs::path dir = Case("torn" + std::to_string(i), states[i].Bytes);
    test[i] = Vexlor(dir, {"t", "arc"});
    WriteFile(dir / "late.txt", "stored after the interrupted add");
    add[i] = Vexlor(dir, {"a", "arc", "late.txt"});
    retest[i] = Vexlor(dir, {"t", "arc"});
    const std::string now = ReadFile(dir / "arc");
    kept[i] = now.compare(ArchiveHeaderSize, start - ArchiveHeaderSize, Archive, ArchiveHeaderSize) == 0;
    fs::remove_all(dir);
  });
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(states[i].What);
    EXPECT_EQ(test[i].Status, 0) << test[i].Out;
    EXPECT_TRUE(Contains(test[i].Out, "interrupted add")) << test[i].Out;
    EXPECT_EQ(add[i].Status, 0) << add[i].Out;
    EXPECT_EQ(retest[i].Status, 0) << retest[i].Out;
    EXPECT_TRUE(Contains(retest[i].Out, "Tested 6 file(s).")) << retest[i].Out;
    EXPECT_TRUE(kept[i]) << "the counted segments moved";
  }
  std::printf("interrupted-add states: %zu, each a leftover the next add dropped\n", n);
  fs::remove_all(Root / "cases");
}

// The names of a segment's files in table order, and where each record
// begins.
struct TableEntries {
  std::vector<std::string> Names;
  std::vector<size_t> Records;
};

TableEntries Entries(const std::string& a, const SegmentLayout& s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(a.data());
  TableEntries t;
  char previous[NameBufferSize] = "";
  for (size_t at = s.Table; at < s.Streams;) {
    const uint32_t length = uint32_t(GetLE(bytes + at + 8, 2));
    char name[NameBufferSize];
    EXPECT_EQ(UnpackName(name, bytes + at + FileRecordSize, length, previous), 0);
    t.Names.emplace_back(name);
    t.Records.push_back(at);
    std::strcpy(previous, name);
    at += FileRecordSize + length;
  }
  return t;
}

template <typename... Lists>
std::vector<std::string> Join(const Lists&... lists) {
  std::vector<std::string> all;
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

// One damaged field, or one damaged stretch, at a time, on an archive of
// three segments, through every command. Whatever a count or name no longer
// vouches for is damage (exit 2) and each file it leaves unchecked is named;
// the files nothing names are counted in the tally. Only the damaged segment
// is lost: the others are still tested, listed and extracted, also behind two
// damaged ones, except behind a segment whose own length is the damaged
// field. Behind the counted segments, only what one interrupted add leaves
// (at most one segment, whole at the end of the file or cut short) is not
// damage. An add never writes over a damaged archive.
TEST_F(CorruptArchive, EveryCountIsCheckedAndDamageStaysInItsSegment) {
  fs::path base = Case("three", Archive);
  WriteFile(base / "in/late/one.txt", "the third segment's first file");
  WriteFile(base / "in/late/two.txt", "and its second");
  ASSERT_EQ(Vexlor(base / "in", {"a", "../arc", "late/one.txt", "late/two.txt"}).Status, 0);
  const std::string three = ReadFile(base / "arc");
  const std::vector<SegmentLayout> seg = Layout(three);
  ASSERT_EQ(seg.size(), 3u);
  // Another archive of its own, to append to this one.
  WriteFile(base / "in/other/a.txt", "a file of another archive");
  WriteFile(base / "in/other/b.txt", "and one more");
  ASSERT_EQ(Vexlor(base / "in", {"a", "../other", "other/a.txt", "other/b.txt"}).Status, 0);
  const std::string other = ReadFile(base / "other");
  const auto* bytes = reinterpret_cast<const uint8_t*>(three.data());
  // The inner segment stores noise.dat, then sub/more.txt.
  const SegmentLayout& inner = seg[1];
  ASSERT_EQ(three.substr(inner.Table + FileRecordSize + 1, 10), std::string("noise.dat\0", 10));
  const size_t secondRecord = inner.Table + FileRecordSize + size_t(GetLE(bytes + inner.Table + 8, 2));
  const size_t secondName = secondRecord + FileRecordSize;
  const size_t secondTerminator = secondName + size_t(GetLE(bytes + secondRecord + 8, 2)) - 1 - PackedNameFiller;
  ASSERT_EQ(three[secondTerminator], '\0');

  const TableEntries tables[] = {Entries(three, seg[0]), Entries(three, seg[1]), Entries(three, seg[2])};
  const std::vector<std::string>& first = tables[0].Names;
  const std::vector<std::string>& second = tables[1].Names;
  const std::vector<std::string>& third = tables[2].Names;
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second, (std::vector<std::string>{"noise.dat", "sub/more.txt"}));
  ASSERT_EQ(third, (std::vector<std::string>{"late/one.txt", "late/two.txt"}));
  const std::vector<std::string> all = Join(first, second, third);
  const uint64_t segments = uint64_t(GetLE(bytes + 4, 4)), files = uint64_t(GetLE(bytes + 8, 4));
  const uint64_t total = uint64_t(GetLE(bytes + 15, 8));
  const uint64_t nameLength = uint64_t(GetLE(bytes + inner.Table + 8, 2));
  using Damage = std::function<void(std::string&)>;
  auto field = [](size_t at, uint32_t width, uint64_t value) -> Damage {
    return [=](std::string& a) { Store(a, at, value, width); };
  };
  // The header's counts set to those of the first n segments.
  auto counting = [&](uint32_t n) -> Damage {
    return [&, n](std::string& a) {
      uint64_t count = 0, size = 0;
      for (uint32_t s = 0; s < n; ++s) {
        count += seg[s].FileCount;
        size += GetLE(bytes + seg[s].Header + 8, 8);
      }
      Store(a, 4, n, 4);
      Store(a, 8, count, 4);
      Store(a, 15, size, 8);
    };
  };
  // The last filler byte of a segment's last record, no longer zero.
  auto lastFiller = [&](uint32_t s) {
    const size_t record = tables[s].Records.back();
    return record + FileRecordSize + size_t(GetLE(bytes + record + 8, 2)) - 1;
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0", 29) +
                          Noise(600, 5);
  // What a killed add writes first: its segment header with BodyLength 0,
  // then its file table.
  std::string firstWrite = three.substr(seg[2].Header, seg[2].Streams - seg[2].Header);
  Store(firstWrite, 0, 0, 8);
  struct Row {
    const char* What;
    Damage Apply;
    std::vector<std::string> Intact;  // tested, extracted and listed
    std::vector<std::string> Named;   // each named as not checked (t) and not extracted (x), and listed
    uint32_t Lost;                    // files the tally counts that nothing names
    int Status;                       // of l, t and x
    bool Added;                       // a appends; otherwise it refuses and leaves every byte
  };
  const Row rows[] = {
      {"SegmentCount one more", field(4, 4, segments + 1), all, {}, 0, 2, false},
      {"SegmentCount one less", field(4, 4, segments - 1), Join(first, second), third, 0, 2, false},
      {"inner FileCount one less", field(inner.Header + 16, 4, 1), Join(first, third), second, 0, 2, false},
      {"inner FileCount 0", field(inner.Header + 16, 4, 0), Join(first, third), second, 0, 2, false},
      // The tally goes by the archive header's count where the segment's own
      // is the damaged field: raised, it holds no more files.
      {"inner FileCount one more", field(inner.Header + 16, 4, 3), Join(first, third), second, 0, 2, false},
      {"inner FileCount a high bit on", field(inner.Header + 16, 4, 2 | 64), Join(first, third), second, 0, 2, false},
      // Zeroed or beyond its body, it names none of its files: they are still
      // counted.
      {"last BodyLength 0", field(seg[2].Header, 8, 0), Join(first, second), {}, 2, 2, false},
      {"last FileCount and first record zeroed",
       [&](std::string& a) { a.replace(seg[2].Header + 16, 22, 22, '\0'); }, Join(first, second), {}, 2, 2, false},
      {"header FileCount one more", field(8, 4, files + 1), all, {}, 0, 2, false},
      {"header FileCount one less", field(8, 4, files - 1), all, {}, 0, 2, false},
      {"header TotalSize one more", field(15, 8, total + 1), all, {}, 0, 2, false},
      {"inner NameLength one more", field(inner.Table + 8, 2, nameLength + 1), Join(first, third), {}, 2, 2, false},
      {"inner name terminator 1", field(secondTerminator, 1, 1), Join(first, third), {"noise.dat"}, 1, 2, false},
      {"inner BodyLength one more", field(inner.Header, 8, inner.End - inner.Table + 1), first, second, 2, 2, false},
      {"inner record's Size one bit off", field(inner.Table, 1, three[inner.Table] ^ 1), Join(first, third), second,
       0, 2, false},
      {"inner records' sizes 2^63 more each, wrapping to its total",
       [&](std::string& a) {
         for (size_t record : tables[1].Records) Store(a, record, GetLE(bytes + record, 8) + (uint64_t(1) << 63), 8);
       },
       Join(first, third), second, 0, 2, false},
      {"two damaged tables in a row", [&](std::string& a) { a[lastFiller(0)] = 1, a[lastFiller(1)] = 1; }, third,
       {first[0], first[1], second[0]}, 2, 2, false},
      {"inner segment header zeroed", [&](std::string& a) { a.replace(inner.Header, SegmentHeaderSize, SegmentHeaderSize, '\0'); },
       first, second, 2, 2, false},
      {"cut inside the inner segment's chunks", [&](std::string& a) { a.resize((inner.Streams + inner.End) / 2); },
       first, second, 2, 2, false},
      {"header counts all but the last whole segment", counting(2), Join(first, second), {}, 0, 0, true},
      {"header counts all but two whole segments", counting(1), first, Join(second, third), 0, 2, false},
      {"header counts no segment", counting(0), {}, all, 0, 2, false},
      {"another archive appended", [&](std::string& a) { a += other; }, all, {"other/a.txt", "other/b.txt"}, 0, 2,
       false},
      // Behind the counted segments only what one interrupted add writes is
      // a leftover: bytes no add writes, where its structure must stand, are
      // damage, and a refuses.
      {"a line of text behind the counted segments", [](std::string& a) { a += "notes appended by hand\n"; }, all,
       {}, 0, 2, false},
      {"random bytes behind the counted segments", [&](std::string& a) { a += Noise(3000, 11); }, all, {}, 0, 2,
       false},
      {"PNG-like bytes behind the counted segments", [&](std::string& a) { a += png; }, all, {}, 0, 2, false},
      {"a killed add's first write, then text where its first chunk must begin",
       [&](std::string& a) { a += firstWrite + "notes appended by hand\n"; }, all, {}, 0, 2, false},
      {"a killed add's first write, then random bytes", [&](std::string& a) { a += firstWrite + Noise(3000, 12); },
       all, {}, 0, 2, false},
      {"another archive behind a killed add's first write", [&](std::string& a) { a += firstWrite + other; }, all,
       {"other/a.txt", "other/b.txt"}, 0, 2, false},
      // A power cut can leave the length an add gave the file and none of
      // its blocks: zeros are a leftover, which the next add drops.
      {"zeros behind the counted segments", [](std::string& a) { a += std::string(5000, '\0'); }, all, {}, 0, 0,
       true},
  };
  const size_t n = std::size(rows);
  std::vector<std::string> damaged(n);
  std::vector<VexlorRun> test(n), extract(n), list(n), add(n), retest(n);
  std::vector<std::map<std::string, std::string>> written(n);
  std::vector<char> unchanged(n);
  for (size_t i = 0; i < n; ++i) {
    damaged[i] = three;
    rows[i].Apply(damaged[i]);
    ASSERT_NE(damaged[i], three) << rows[i].What;
  }
  ParallelFor(n, [&](size_t i) {
    fs::path dir = Case("count" + std::to_string(i), damaged[i]);
    test[i] = Vexlor(dir, {"t", "arc"});
    extract[i] = Vexlor(dir, {"x", "arc", (dir / "target").string()});
    list[i] = Vexlor(dir, {"l", "arc"});
    WriteFile(dir / "new.txt", "one more file");
    add[i] = Vexlor(dir, {"a", "arc", "new.txt"});
    unchanged[i] = ReadFile(dir / "arc") == damaged[i];
    if (rows[i].Added) retest[i] = Vexlor(dir, {"t", "arc"});
    for (const auto& e : fs::recursive_directory_iterator(dir / "target"))
      if (e.is_regular_file()) written[i][fs::relative(e.path(), dir / "target").string()] = ReadFile(e.path());
    fs::remove_all(dir);
  });
  std::map<std::string, std::string> contents = Originals;
  contents["late/one.txt"] = "the third segment's first file";
  contents["late/two.txt"] = "and its second";
  auto lines = [](const std::string& out, const char* part) {
    size_t count = 0;
    for (size_t at = 0; (at = out.find(part, at)) != std::string::npos; at++) count++;
    return count;
  };
  for (size_t i = 0; i < n; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.What);
    for (const VexlorRun* run : {&test[i], &extract[i], &list[i]}) {
      EXPECT_EQ(run->Status, r.Status) << run->Out;
      if (r.Status != 0) {
        EXPECT_TRUE(CleanError(*run)) << run->Out;
      }
    }
    for (const std::string& name : r.Named) {
      EXPECT_TRUE(Contains(test[i].Out, (name + " is not checked: ").c_str())) << test[i].Out;
      EXPECT_TRUE(Contains(extract[i].Out, (name + " is not extracted: ").c_str())) << extract[i].Out;
    }
    EXPECT_EQ(lines(test[i].Out, " is not checked: "), r.Named.size()) << test[i].Out;
    // The tally counts every file that was not tested, named or not.
    const size_t failed = r.Named.size() + r.Lost;
    if (failed > 0)
      EXPECT_TRUE(Contains(test[i].Out, (" " + std::to_string(failed) + " file(s) failed the test.").c_str()))
          << test[i].Out;
    else
      EXPECT_FALSE(Contains(test[i].Out, "failed the test")) << test[i].Out;
    if (!r.Intact.empty()) {
      EXPECT_TRUE(Contains(test[i].Out, ("Tested " + std::to_string(r.Intact.size()) + " file(s).").c_str()))
          << test[i].Out;
    }
    // x writes only what it verified, under its stored name: never a name the
    // damage made up, nor a file of a segment it cannot vouch for.
    EXPECT_EQ(written[i].size(), r.Intact.size()) << extract[i].Out;
    for (const std::string& name : r.Intact) {
      EXPECT_EQ(written[i].count(name) ? written[i][name] : "(not extracted)", contents[name]) << name;
      EXPECT_TRUE(Contains(list[i].Out, (name + "\n").c_str())) << list[i].Out;
    }
    for (const std::string& name : r.Named) EXPECT_TRUE(Contains(list[i].Out, (name + "\n").c_str())) << list[i].Out;
    if (r.Added) {
      EXPECT_EQ(add[i].Status, 0) << add[i].Out;
      EXPECT_EQ(retest[i].Status, 0) << retest[i].Out;
      EXPECT_TRUE(Contains(retest[i].Out, ("Tested " + std::to_string(r.Intact.size() + 1) + " file(s).").c_str()))
          << retest[i].Out;
    } else {
      EXPECT_EQ(add[i].Status, 2) << add[i].Out;
      EXPECT_TRUE(Contains(add[i].Out, "Archive is damaged")) << add[i].Out;
      EXPECT_TRUE(unchanged[i]) << "a changed the damaged archive";
    }
  }
  fs::remove_all(Root / "cases");
}

TEST_F(CorruptArchive, ListComparesTheHeaderFileCountWithTheSegments) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(Archive.data());
  const uint32_t count = uint32_t(GetLE(bytes + 8, 4));
  for (uint32_t wrong : {count - 1, count + 1, 0u}) {
    SCOPED_TRACE(wrong);
    std::string damaged = Archive;
    Store(damaged, 8, wrong, 4);
    fs::path dir = Case("count", damaged);
    VexlorRun list = Vexlor(dir, {"l", "arc"});
    EXPECT_TRUE(CleanError(list)) << list.Status << "\n" << list.Out;
    // What could be listed is listed first.
    for (const auto& [name, data] : Originals) EXPECT_TRUE(Contains(list.Out, name.c_str())) << list.Out;
    EXPECT_TRUE(Contains(list.Out, "5 files in archive.")) << list.Out;
  }
  fs::remove_all(Root / "cases");
}

TEST_F(CorruptArchive, MemoryFollowsTheTableNotTheNamesItUnpacksTo) {
  // A million 19-byte records, each unpacking to a 271-character name: the
  // prefix byte takes 127 characters of the previous name and the shared
  // extension adds its other 144.
  constexpr uint32_t Records = 1000000;
  const SegmentLayout& s0 = Segments[0];
  const std::string first = std::string(127, 'x') + "." + std::string(143, 'y');
  std::string table;
  table.reserve(size_t(Records) * 19 + 300);
  std::string record(FileRecordSize, '\0');
  std::string packed = Packed(0, first);
  Store(record, 8, packed.size(), 2);
  table += record + packed;
  const std::string shortest = Packed(SameExtensionFlag | MaxPrefixLength, "");
  Store(record, 8, shortest.size(), 2);
  const std::string bomb = record + shortest;
  for (uint32_t i = 1; i < Records; ++i) table += bomb;
  std::string archive = Archive.substr(0, s0.Table) + table + Archive.substr(s0.Streams);
  Store(archive, s0.Header, (s0.End - s0.Streams) + table.size(), 8);
  Store(archive, s0.Header + 16, Records, 4);
  Store(archive, 8, Records + Segments[1].FileCount, 4);
  // Every record's size is 0: the totals say so too.
  Store(archive, s0.Header + 8, 0, 8);
  Store(archive, 15, GetLE(reinterpret_cast<const uint8_t*>(Archive.data()) + Segments[1].Header + 8, 8), 8);

  fs::path dir = Case("bomb", archive);
  // Holding the unpacked names takes well over this much.
  VexlorLimits limits;
  limits.AddressLimitMiB = 128;
  VexlorLimits quiet = limits;
  quiet.DiscardStdout = true;
  VexlorRun list = RunVexlor(dir, {"l", "arc"}, quiet);
  EXPECT_EQ(list.Status, 0) << list.Out;
  // The streams hold three files: the fourth record's file is missing, and
  // each of the 999,997 after it is named, a line each, one name at a time.
  VexlorLimits silent = quiet;
  silent.DiscardStderr = true;
  VexlorRun test = RunVexlor(dir, {"t", "arc"}, silent);
  EXPECT_EQ(test.Status, 2);
  VexlorRun extract = RunVexlor(dir / "target", {"x", "../arc"}, silent);
  EXPECT_EQ(extract.Status, 2);
  fs::remove_all(Root / "cases");
}

// Rebuilds the first segment's file table with the given packed names (all
// NameLength bytes of each); the streams and the recorded sizes stay as they
// were.
std::string WithNames(const std::string& archive, const SegmentLayout& s, const std::vector<std::string>& packed) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
  std::string table;
  size_t old = s.Table;
  for (const std::string& p : packed) {
    std::string record(FileRecordSize, '\0');
    Store(record, 0, GetLE(bytes + old, 8), 8);
    Store(record, 8, p.size(), 2);
    table += record + p;
    old += FileRecordSize + size_t(GetLE(bytes + old + 8, 2));
  }
  std::string out = archive.substr(0, s.Table) + table + archive.substr(s.Streams);
  Store(out, s.Header, (s.End - s.Streams) + table.size(), 8);
  return out;
}

TEST_F(CorruptArchive, HostileNamesNeverLeaveTheTarget) {
  // The first segment stores three files; each case names them anew.
  const SegmentLayout& s0 = Segments[0];
  ASSERT_EQ(s0.FileCount, 3u);
  const std::string longName(200, 'a');
  struct Names {
    const char* What;
    std::vector<std::string> Packed;
    bool Valid;  // the table itself is well-formed (its names may still be refused)
  } cases[] = {
      {"'..' assembled by front coding", {Packed(0, "..x"), Packed(2, "/escape"), Packed(0, "z")}, true},
      {"'..' after a directory", {Packed(0, "a/../../escape"), Packed(0, "b"), Packed(0, "c")}, true},
      {"absolute names", {Packed(0, "/tmp/vexlor-escape"), Packed(0, "//x/escape"), Packed(0, "/")}, true},
      {"backslash separators", {Packed(0, "..\\escape"), Packed(0, "a\\..\\..\\escape"), Packed(0, "\\\\x")}, true},
      {"a bare '..' and '.'", {Packed(0, ".."), Packed(0, "."), Packed(0, "./../escape")}, true},
      {"an empty name", {Packed(0, ""), Packed(0, "b"), Packed(0, "c")}, true},
      {"271 characters", {Packed(0, std::string(271, 'n')), Packed(0, "b"), Packed(0, "c")}, true},
      {"272 characters through the shared prefix",
       {Packed(0, longName), Packed(127, std::string(145, 'b')), Packed(0, "c")}, false},
      {"a prefix longer than the previous name", {Packed(0, "ab"), Packed(3, "c"), Packed(0, "d")}, false},
      {"a shared extension the previous name lacks", {Packed(0, "ab"), Packed(0x80 | 1, "c"), Packed(0, "d")}, false},
      {"a suffix without terminator", {Packed(0, "ab"), std::string("\0bcdefghij", 10), Packed(0, "d")}, false},
  };
  const size_t n = std::size(cases);
  std::vector<VexlorRun> list(n), extract(n), test(n);
  std::vector<std::vector<std::string>> strays(n);
  ParallelFor(n, [&](size_t i) {
    fs::path dir = Case("names" + std::to_string(i), WithNames(Archive, s0, cases[i].Packed));
    list[i] = Vexlor(dir, {"l", "arc"});
    extract[i] = Vexlor(dir / "target", {"x", "../arc"});
    test[i] = Vexlor(dir, {"t", "arc"});
    strays[i] = Strays(dir);
    fs::remove_all(dir);
  });
  EXPECT_FALSE(fs::exists("/tmp/vexlor-escape"));
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].What);
    EXPECT_TRUE(strays[i].empty()) << strays[i].front();
    if (cases[i].Valid) {
      // The data is intact, so testing passes; extraction either writes a
      // file below the target under a cleaned name or refuses the name.
      EXPECT_EQ(test[i].Status, 0) << test[i].Out;
      EXPECT_TRUE(extract[i].Status == 0 || CleanError(extract[i])) << extract[i].Status << "\n" << extract[i].Out;
    } else {
      EXPECT_TRUE(CleanError(list[i])) << list[i].Status << "\n" << list[i].Out;
      EXPECT_TRUE(CleanError(extract[i])) << extract[i].Status << "\n" << extract[i].Out;
      EXPECT_TRUE(CleanError(test[i])) << test[i].Status << "\n" << test[i].Out;
    }
  }
}

}  // namespace
