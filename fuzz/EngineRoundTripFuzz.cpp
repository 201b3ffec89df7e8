// Session round trip through the typed-block layer: detection, transforms,
// media codecs and LZ. Compress one file, decode it block by block up to its
// end marker, compare; compressing again gives the same streams.
//
// Input: level byte (% 11; bits 4-6 pick the window), split byte (the file
// is handed over as two read chunks, the first of split * 256 bytes, 4-byte
// aligned as the add driver's are; 0 hands it over whole), then the file's
// bytes.
#include <algorithm>

#include "blocks/Engine.h"
#include "fuzz/EngineSeeds.h"
#include "fuzz/FuzzTarget.h"

namespace {

Engine& TheEngine() {
  static Engine* engine = [] {
    Engine* e = new Engine();
    e->Init();
    return e;
  }();
  return *engine;
}

FuzzStreams Compress(const std::vector<uint8_t>& file, uint8_t level, uint32_t split) {
  FuzzStreams io;
  Engine& e = TheEngine();
  CompressSettings s = FuzzEngineSettings(&io, uint8_t(level >> 4));
  s.SetLevel(level % (MaxMethodLevel + 1));
  FUZZ_REQUIRE(e.Open(ModeCompress, s) == 0);
  std::vector<uint8_t> chunk(file);  // Compress rewrites its buffer
  const uint32_t n = uint32_t(chunk.size());
  // Detection sees the first read chunk, as in the add driver.
  const uint32_t first = split == 0 ? n : std::min(split, n);
  e.BeginFile(chunk.data(), first);
  if (first > 0) e.Compress(chunk.data(), first);
  if (n > first) e.Compress(chunk.data() + first, n - first);
  e.EndFile(0);
  e.Flush();
  e.Free();
  return io;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 60000) return 0;
  const std::vector<uint8_t> file(data + 2, data + size);
  const uint32_t split = uint32_t(data[1]) * 256;
  FuzzStreams first = Compress(file, data[0], split);
  FuzzStreams second = Compress(file, data[0], split);
  FUZZ_REQUIRE(first.Code == second.Code && first.Bits == second.Bits);

  Engine& e = TheEngine();
  FUZZ_REQUIRE(e.Open(ModeDecompress, FuzzEngineSettings(&first, uint8_t(data[0] >> 4))) == 0);
  std::vector<uint8_t> out(e.BlockLimit), back;
  for (;;) {
    uint32_t len = 0;
    FUZZ_REQUIRE(e.DecodeBlock(out.data(), &len) == 0);
    if (len == 0) break;
    back.insert(back.end(), out.begin(), out.begin() + len);
    FUZZ_REQUIRE(back.size() <= file.size());
  }
  e.Free();
  FUZZ_REQUIRE(back == file);
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  const uint8_t levels[] = {0, 4, 10, 7};
  for (uint32_t kind = 0; kind < SeedKinds; ++kind) {
    std::vector<uint8_t> seed{levels[kind % 4], uint8_t(SeedFirstChunk / 256)};
    std::vector<uint8_t> d = EngineSeedInput(kind);
    seed.insert(seed.end(), d.begin(), d.end());
    seeds.push_back(seed);
  }
}
