// Engine::DecodeBlock on arbitrary streams inside an open decoding session:
// every block type, its transform or codec, and the window they share.
//
// Input: option byte (bits 0-2 pick the window, bit 3 a small block limit;
// unless bit 7 is set the first block's length is kept below 4096), then
// packed streams (FuzzStreams.h). Blocks are decoded until an error,
// the streams run out or a bounded count; end markers are passed over as
// the extract driver passes from one file to the next.
#include "blocks/Engine.h"
#include "engine/Errors.h"
#include "fuzz/EngineSeeds.h"
#include "fuzz/FuzzTarget.h"

namespace {

constexpr uint32_t WorkBuffer = 0x800000;  // the extract driver's block buffer
constexpr uint32_t SmallLimit = 5000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Engine* engine = [] {
    Engine* e = new Engine();
    e->Init();
    return e;
  }();
  // Buffers of exactly BlockLimit bytes, so a block that outgrows the
  // session's limit is caught at the buffer's end.
  static std::vector<uint8_t> large(WorkBuffer), small(SmallLimit);
  const uint8_t option = data[0];
  FuzzStreams io;
  io.Unpack(data + 1, size - 1);
  // Behind the 5-bit type: the length's top bits (LZ and media blocks).
  if (!(option & 0x80)) io.ClearBits(5, 11);
  CompressSettings settings = FuzzEngineSettings(&io, option);
  if (option & 8) settings.BlockLimit = SmallLimit;
  std::vector<uint8_t>& out = option & 8 ? small : large;
  FUZZ_REQUIRE(engine->Open(ModeDecompress, settings) == 0);
  for (int block = 0; block < 64; ++block) {
    uint32_t len = 0;
    int r = engine->DecodeBlock(out.data(), &len);
    FUZZ_REQUIRE(r == 0 || r == ErrBadData);
    if (r != 0) break;
    FUZZ_REQUIRE(len <= out.size());
    if (io.CodeAt == io.Code.size() && io.BitAt == io.Bits.size()) break;
  }
  engine->Free();
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  // One stream per data kind, so every block type and transform appears.
  for (uint32_t kind = 0; kind < SeedKinds; ++kind) {
    // Long first blocks need the length bits kept.
    const uint8_t keep = EngineSeedInput(kind).size() >= 4096 ? 0x80 : 0;
    std::vector<uint8_t> seed{uint8_t(kind % 4 | keep)};
    EngineSeedStreams(kind, uint8_t(kind % 4), 4).PackInto(seed);
    seeds.push_back(seed);
  }
}
