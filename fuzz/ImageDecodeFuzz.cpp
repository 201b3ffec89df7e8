// The three image decoders on arbitrary streams.
//
// Input: option byte (bits 0-1 % 3 pick RGB, BGR or grey), then packed
// streams (FuzzStreams.h). The block's length is kept below 4096: every
// branch of the walk shows at that size, and random lengths would spend the
// run on megabytes of zeros. One block per run: a second one would start at bits the
// fuzzer rarely keeps valid and mostly decode millions of bytes of zeros;
// blocks in sequence are the session targets' business.
#include "engine/Errors.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzTarget.h"

namespace {

constexpr uint32_t MediaOut = 0x7FFFFF;  // what the decoders may fill

int Decode(Models& m, uint32_t layout, uint8_t* out, uint32_t* len) {
  return layout == 0 ? m.DecodeImageRgb(out, len) : layout == 1 ? m.DecodeImageBgr(out, len)
                                                                : m.DecodeImageGrey(out, len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static std::vector<uint8_t> out(MediaOut);
  const uint8_t option = data[0];
  const uint32_t layout = (option & 3) % 3;
  FuzzStreams io;
  io.Unpack(data + 1, size - 1);
  io.ClearBits(0, 11);
  FuzzSession s(ModeDecompress, &io, 0);
  uint32_t len = 0;
  int r = Decode(*s.Model, layout, out.data(), &len);
  FUZZ_REQUIRE(r == 0 || r == ErrBadData);
  FUZZ_REQUIRE(len <= MediaOut);
  return 0;
}

void FuzzSeeds(SeedList& seeds) {
  // Each layout at a few widths; the smooth pattern makes the encoder take
  // the delta path, noise makes it skip it.
  const uint32_t widths[] = {1, 7, 64, 300};
  for (uint32_t layout = 0; layout < 3; ++layout) {
    for (uint32_t w : widths) {
      FuzzStreams io;
      {
        FuzzSession s(ModeCompress, &io, 0);
        const uint32_t px = layout == 2 ? 1 : 3;
        s.Media.Width = w;
        s.Media.Channels = px;
        s.Media.SampleSize = 1;
        std::vector<uint8_t> d = SeedData(w == 7 ? 2 : 5, px * w * (w == 300 ? 4 : 9) + (w == 64 ? 5 : 0));
        for (int block = 0; block < 2; ++block) {
          std::vector<uint8_t> copy = d;  // the encoders rewrite in place
          Models& m = *s.Model;
          const uint32_t n = uint32_t(copy.size());
          if (layout == 0) m.EncodeImageRgb(copy.data(), n, s.Media, *s.Estimators);
          else if (layout == 1) m.EncodeImageBgr(copy.data(), n, s.Media, *s.Estimators);
          else m.EncodeImageGrey(copy.data(), n, s.Media, *s.Estimators);
        }
        s.Coder.Flush();
      }
      std::vector<uint8_t> seed{uint8_t(layout)};
      io.PackInto(seed);
      seeds.push_back(seed);
    }
  }
}
