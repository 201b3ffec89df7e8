// Image and audio codec round trip: encode, decode, compare; encoding the
// same block again gives the same streams.
//
// Input: codec byte (% 4: RGB, BGR, grey, audio), geometry byte (image:
// width 1 + byte; audio: bits 0-1 sample size - 1, bits 2-4 channels - 1),
// then the block's bytes.
#include <algorithm>

#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

namespace {

void SetGeometry(MediaGeometry& media, uint32_t codec, uint8_t g) {
  if (codec < 3) {
    media.Width = 1u + g;
    media.Channels = codec == 2 ? 1 : 3;
    media.SampleSize = 1;
  } else {
    media.SampleSize = 1 + (g & 3);
    media.Channels = 1 + ((g >> 2) & 7);
  }
}

FuzzStreams Encode(uint32_t codec, uint8_t g, std::vector<uint8_t> block) {
  FuzzStreams io;
  FuzzSession s(ModeCompress, &io, 0);
  SetGeometry(s.Media, codec, g);
  Models& m = *s.Model;
  uint32_t n = uint32_t(block.size());
  if (codec == 0) m.EncodeImageRgb(block.data(), n, s.Media, *s.Estimators);
  else if (codec == 1) m.EncodeImageBgr(block.data(), n, s.Media, *s.Estimators);
  else if (codec == 2) m.EncodeImageGrey(block.data(), n, s.Media, *s.Estimators);
  else m.EncodeAudio(block.data(), n, s.Media);
  s.Coder.Flush();
  return io;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t codec = data[0] % 4;
  const std::vector<uint8_t> block(data + 2, data + size);
  FuzzStreams first = Encode(codec, data[1], block);
  FuzzStreams second = Encode(codec, data[1], block);
  FUZZ_REQUIRE(first.Code == second.Code && first.Bits == second.Bits);

  // The decoder has its own session: it can only use the block's header.
  std::vector<uint8_t> out(0x7FFFFF);
  uint32_t len = 0;
  FuzzSession s(ModeDecompress, &first, 0);
  Models& m = *s.Model;
  int r = codec == 0 ? m.DecodeImageRgb(out.data(), &len)
          : codec == 1 ? m.DecodeImageBgr(out.data(), &len)
          : codec == 2 ? m.DecodeImageGrey(out.data(), &len)
                       : m.DecodeAudio(out.data(), &len);
  FUZZ_REQUIRE(r == 0);
  FUZZ_REQUIRE(len == block.size() && std::equal(block.begin(), block.end(), out.begin()));
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  const uint8_t cases[][2] = {{0, 63}, {1, 9}, {2, 99}, {3, 1 | 1 << 2}, {3, 0}, {3, 3 | 7 << 2}};
  for (const auto& c : cases) {
    std::vector<uint8_t> seed{c[0], c[1]};
    std::vector<uint8_t> d = SeedData(c[0] == 3 ? 4 : 5, 3000);
    seed.insert(seed.end(), d.begin(), d.end());
    seeds.push_back(seed);
  }
}
