// FileDirectIO walks the chunk headers once for both stream readers. Whatever
// order the readers ask in, each must get the chunks, positions and end of
// stream that a separate walk per stream (ReadChunk) gives, also when one
// stream runs far ahead of the other and on a file cut inside a header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "engine/FileDirectIO.h"
#include "support/SessionHarness.h"

namespace {

constexpr uint32_t ChunkSize = 64;

struct Layout {
  const char* Name;
  std::vector<int> Streams;  // 1 code, 0 bit, per chunk in file order
  bool CutHeader;            // a lone flag byte of a sized chunk at the end
};

TEST(ChunkWalk, EveryReadOrderMatchesSeparateWalks) {
  std::vector<int> farAhead(150, 1);  // past the walk's queue of 64
  farAhead.insert(farAhead.end(), {0, 1, 0, 0, 1});
  const Layout layouts[] = {
      {"alternating", {1, 0, 1, 0, 1, 1, 0, 1}, false},
      {"code far ahead", farAhead, false},
      {"bit far ahead", std::vector<int>(100, 0), true},
      {"cut header", {1, 1, 0, 1, 0, 0, 1}, true},
  };
  std::mt19937 rng(11);
  for (const Layout& layout : layouts) {
    TempFile file;
    const uint64_t start = 7;  // chunks need not begin at offset 0
    std::vector<uint8_t> lead(start, 0xAA);
    ASSERT_EQ(write(file.Fd(), lead.data(), lead.size()), ssize_t(lead.size()));
    for (size_t i = 0; i < layout.Streams.size(); ++i) {
      // Default-length and sized chunks, and one longer than the buffer.
      const uint32_t len = i % 5 == 3 ? ChunkSize + 9 : i % 2 ? ChunkSize : uint32_t(1 + i % 40);
      std::vector<uint8_t> payload(len, uint8_t(i));
      WriteChunk(file.Fd(), layout.Streams[i] ? ChunkCodeStream : 0, payload.data(), len, ChunkSize);
    }
    if (layout.CutHeader) {
      const uint8_t flag = ChunkCodeStream;
      ASSERT_EQ(write(file.Fd(), &flag, 1), 1);
    }

    for (int order = 0; order < 12; ++order) {
      SCOPED_TRACE(std::string(layout.Name) + ", order " + std::to_string(order));
      FileDirectIO io;
      io.Init();
      io.SetFd(file.Fd());
      io.SetChunkLength(ChunkSize);
      io.Seek(start);
      uint64_t refPos[2] = {start, start};
      // Orders 0 and 1 drain one stream first; the rest mix at random.
      for (int step = 0; step < int(layout.Streams.size()) + 6; ++step) {
        const int code = order < 2 ? (step < int(layout.Streams.size()) / 2 + 3) == (order == 0)
                                   : int(rng() % 2);
        std::vector<uint8_t> got(ChunkSize, 0x55), want(ChunkSize, 0x55);
        uint32_t gotLen = 99, wantLen = 99;
        if (code) io.ReadCodeChunk(got.data(), &gotLen);
        else io.ReadBitChunk(got.data(), &gotLen);
        if (!ReadChunk(file.Fd(), &refPos[code], code ? ChunkCodeStream : 0, ChunkSize, ChunkSize,
                       want.data(), &wantLen))
          wantLen = 0;
        ASSERT_EQ(gotLen, wantLen) << "step " << step;
        ASSERT_EQ(got, want) << "step " << step;
        ASSERT_EQ(io.CodePos, refPos[1]) << "step " << step;
        ASSERT_EQ(io.BitPos, refPos[0]) << "step " << step;
      }
    }
  }
}

}  // namespace
