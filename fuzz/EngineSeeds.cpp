/*
 * Helpers for the Engine fuzz targets' seeds. FuzzEngineSettings turns an option byte into session
 * settings wired to a FuzzStreams. EngineSeedInput builds one plain input file per kind.
 * EngineSeedStreams compresses that file through one shared Engine, which it opens and frees on
 * each call, and returns the captured streams.
 */
#include "fuzz/EngineSeeds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "blocks/Engine.h"

CompressSettings FuzzEngineSettings(FuzzStreams* io, uint8_t option) {
  CompressSettings s;
  s.SetDefaults();
  // Only bits 0-2 of option count; option 3, for example, gives MinWindowSize << 3.
  s.WindowSize = MinWindowSize << (option & 7);
  s.ChunkSize = FuzzStreams::ChunkSize;
  s.Io = io;
  s.BucketTableSize = 1u << 12;  // keeps each run cheap
  return s;
}

std::vector<uint8_t> EngineSeedInput(uint32_t kind) {
  // Kind 0 (text) gets 40000 bytes and kinds 1-9 get 9000. After that, 10 is a PPM, 11 a PGM, 12
  // falls through to the WAV branch, 13 a 24-bit BMP and 14 an 8-bit BMP.
  if (kind < 10) return SeedData(kind, kind == 0 ? 40000 : 9000);
  std::string header;
  std::vector<uint8_t> body;
  if (kind == 10) {
    header = "P6\n96 64\n255\n";
    body = SeedData(5, 96 * 64 * 3);
  } else if (kind == 11) {
    header = "P5\n100 90\n255\n";
    body = SeedData(5, 100 * 90);
  } else if (kind >= 13) {
    // BMP: the width at offset 18, bits per pixel at 28.
    const uint32_t width = 80, bits = kind == 13 ? 24 : 8;
    // The header is 54 bytes, the height is 50 at offset 22 and the pixel data starts at offset
    // 54. The body is 80*50*3 = 12000 bytes at 24 bits and 4000 bytes at 8 bits.
    uint8_t bmp[54] = {'B', 'M'};
    std::memcpy(bmp + 18, &width, 4);
    bmp[22] = 50;
    bmp[28] = uint8_t(bits);
    bmp[10] = 54;
    header.assign(reinterpret_cast<char*>(bmp), sizeof bmp);
    body = SeedData(5, width * 50 * bits / 8);
  } else {
    // 16-bit stereo PCM at 44100 Hz.
    const uint32_t n = 12000;
    uint8_t wav[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                       16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                       4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::memcpy(wav + 40, &n, 4);
    // With n = 12000, the RIFF size is 12036: the 44-byte header plus the data, minus 8.
    uint32_t riff = n + 36;
    std::memcpy(wav + 4, &riff, 4);
    header.assign(reinterpret_cast<char*>(wav), sizeof wav);
    body = SeedData(4, n);
  }
  std::vector<uint8_t> d(header.begin(), header.end());
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

FuzzStreams EngineSeedStreams(uint32_t kind, uint8_t option, uint8_t level) {
  static Engine* engine = [] {
    Engine* e = new Engine();
    e->Init();
    return e;
  }();
  FuzzStreams io;
  CompressSettings s = FuzzEngineSettings(&io, option);
  s.SetLevel(level);
  // Seed building has no error path, so a failed open stops the program.
  if (engine->Open(ModeCompress, s) != 0) std::abort();
  std::vector<uint8_t> d = EngineSeedInput(kind);
  const uint32_t n = uint32_t(d.size());
  // Like the EngineRoundTripFuzz seeds, whose split byte is SeedFirstChunk / 256, detection sees
  // at most the first 4096 bytes.
  const uint32_t first = std::min(n, SeedFirstChunk);
  engine->BeginFile(d.data(), first);
  engine->Compress(d.data(), first);
  if (n > first) engine->Compress(d.data() + first, n - first);
  engine->EndFile(0);
  // The streams are taken from io only after Flush.
  engine->Flush();
  engine->Free();
  return io;
}
