// Compressed size and a hash of the compressed bytes for each generated data
// kind at the greedy and optimal levels, compared with the committed table in
// tests/data/compressed-sizes.csv. Speed work must leave every stored session
// byte-identical; a row that changes means the encoder now makes other
// choices or writes another format, which only an intended format change may.
//
// To accept an intended change, rewrite the table from the current encoder and
// commit it with the change that caused it:
//   VEXLOR_WRITE_SIZES=1 build/rel/tests/CompressedSizesTest
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "support/SessionHarness.h"

namespace {

const char* const TablePath = VEXLOR_SOURCE_DIR "/tests/data/compressed-sizes.csv";
const uint8_t Levels[] = {0, 4, 7, 10};

struct Kind {
  const char* Name;
  std::vector<Bytes> Files;
  uint32_t WindowSize = 0;  // 0: the add driver's choice for the input
  uint32_t ChunkSize = 0x40000;
};

// Small inputs keep the sanitizer build quick; each is long enough for the
// detection to pick its block type and for the LZ coder to find matches.
std::vector<Kind> Kinds() {
  std::vector<Kind> kinds = {
      {"x86", {gen::X86(48000, 1)}},
      {"english", {gen::English(48000, 2)}},
      {"dna", {gen::Dna(48000, 3)}},
      {"records3", {gen::Records(48000, 3, 4)}},
      {"bmp24", {gen::Bmp24(160, 100, 5)}},
      {"wav16", {gen::Wav(2, 12000, 6)}},
      {"random", {gen::Random(32000, 7)}},
      {"zeros", {gen::Zeros(64000)}},
      // Several files in one session: window and models carry across files.
      {"mixed",
       {gen::Concat({gen::X86(20000, 8), gen::Bmp24(64, 40, 9), gen::Random(3000, 10)}),
        gen::Concat({gen::English(24000, 11), gen::Wav(1, 6000, 12)}), gen::Dna(16384, 13),
        gen::Records(12000, 12, 14), Bytes(), gen::English(30000, 11)}},
  };
  // A 32 KiB window and 4 KiB chunks: matches and media contexts wrap the
  // window and both streams hand over chunks many times.
  Kind wrap{"mixed-wrap",
            {gen::Concat({gen::English(30000, 16), gen::Bmp24(120, 90, 15), gen::Wav(1, 9000, 17),
                          gen::X86(24000, 18), gen::English(30000, 16)})}};
  wrap.WindowSize = 0x8000;
  wrap.ChunkSize = 4096;
  kinds.push_back(wrap);
  return kinds;
}

// FNV-1a over the session file; independent of the checksum code the
// program itself uses, so a change there cannot hide a change here.
uint64_t Hash64(const Bytes& data) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

std::string Row(const std::string& kind, int level, uint64_t size, uint64_t hash) {
  char line[160];
  snprintf(line, sizeof line, "%s,%d,%" PRIu64 ",%016" PRIx64, kind.c_str(), level, size, hash);
  return line;
}

std::map<std::string, std::string> ReadTable() {
  std::map<std::string, std::string> rows;
  std::ifstream in(TablePath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("kind,", 0) == 0) continue;
    const size_t second = line.find(',', line.find(',') + 1);
    rows[line.substr(0, second)] = line;
  }
  return rows;
}

// The whole program's archive of a few generated files, written by the add
// command in a fresh directory: adds the file list, names and file checks to
// what the session rows cover.
Bytes ArchiveOf(uint8_t level) {
  char tmpl[] = "/tmp/vexlor-sizes-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  const std::string dir = tmpl;
  const std::pair<const char*, Bytes> files[] = {
      {"code.bin", gen::X86(30000, 21)},   {"notes.txt", gen::English(30000, 22)},
      {"picture.bmp", gen::Bmp24(80, 60, 23)}, {"sound.wav", gen::Wav(2, 5000, 24)},
      {"empty", Bytes()},                   {"table.dat", gen::Records(20000, 8, 25)},
  };
  std::string names;
  for (const auto& [name, data] : files) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    names += std::string(" ") + name;
  }
  const std::string level_switch = level == 10 ? "-mx" : "-m" + std::to_string(level);
  const std::string command = "cd " + dir + " && '" VEXLOR_BINARY_DIR "/vexlor' a -h0 " + level_switch +
                              " arc.vxl" + names + " >/dev/null 2>&1";
  Bytes archive;
  if (system(command.c_str()) == 0) {
    std::ifstream in(dir + "/arc.vxl", std::ios::binary);
    archive.assign(std::istreambuf_iterator<char>(in), {});
  }
  system(("rm -rf '" + dir + "'").c_str());
  return archive;
}

TEST(CompressedSizes, EveryKindAndLevelMatchesTheCommittedTable) {
  const bool write = getenv("VEXLOR_WRITE_SIZES") != nullptr;
  const std::map<std::string, std::string> expected = ReadTable();
  if (!write) {
    ASSERT_FALSE(expected.empty()) << "missing or empty " << TablePath;
  }

  std::ostringstream table;
  table << "kind,level,compressed_bytes,fnv1a64\n";
  auto check = [&](const std::string& kind, uint8_t level, const Bytes& packed) {
    const std::string row = Row(kind, level, packed.size(), Hash64(packed));
    table << row << "\n";
    if (write) return;
    const std::string key = kind + "," + std::to_string(level);
    auto it = expected.find(key);
    if (it == expected.end()) {
      ADD_FAILURE() << "no row for " << key;
    } else {
      EXPECT_EQ(row, it->second) << "compressed bytes changed for " << key;
    }
  };
  for (const Kind& kind : Kinds()) {
    for (uint8_t level : Levels) {
      EngineHolder engine;
      TempFile file;
      SessionOptions options;
      options.Level = level;
      options.WindowSize = kind.WindowSize;
      options.ChunkSize = kind.ChunkSize;
      ASSERT_EQ(CompressFiles(*engine, file, kind.Files, options), 0) << kind.Name;
      check(kind.Name, level, file.ReadAll());
    }
  }
  for (uint8_t level : Levels) {
    const Bytes archive = ArchiveOf(level);
    ASSERT_FALSE(archive.empty()) << "the add command failed at level " << int(level);
    check("archive", level, archive);
  }
  if (write) {
    std::ofstream out(TablePath);
    out << table.str();
    ASSERT_TRUE(out.good()) << "cannot write " << TablePath;
  }
}

}  // namespace
