/*
 * Builds a standalone coding session and generates the seed inputs. The constructor wires the
 * coder, models and LZ engine to each other and to the caller's FuzzStreams. SeedData fills a
 * buffer deterministically per kind from an xorshift state seeded by the kind.
 */
#include "fuzz/FuzzSession.h"

#include <cmath>
#include <cstdlib>

#include "engine/Errors.h"

FuzzSession::FuzzSession(uint32_t mode, FuzzStreams* io, uint32_t window, uint32_t depth)
    : Model(std::make_unique<Models>()), CodeBuf(FuzzStreams::ChunkSize), BitBuf(FuzzStreams::ChunkSize) {
  Model->Coder = &Coder;
  Lz.Model = Model.get();
  // Io is set before Start. Both buffers are ChunkSize bytes, the same size as the chunks
  // FuzzStreams hands over.
  Coder.Io = io;
  Coder.Start(mode, CodeBuf.data(), BitBuf.data(), FuzzStreams::ChunkSize);
  Model->Alloc();
  // A small bucket table keeps each run cheap.
  if (Lz.Init(window, mode, depth, 1u << 12) != 0) std::abort();
}

std::vector<uint8_t> SeedData(uint32_t kind, uint32_t size) {
  static const char* const words[] = {"the ", "of ", "and ", "archive ", "window ", "match ",
                                      "literal ", "with ", "stream. ", "coder, "};
  std::vector<uint8_t> d(size);
  // The multiplier is odd, so the state is nonzero for every kind used here, which xorshift needs.
  uint32_t x = 0x9E3779B9u * (kind + 1);
  auto next = [&x] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };
  // Each case advances i itself, and some write several bytes per pass.
  for (uint32_t i = 0; i < size;) {
    switch (kind) {
      case 0: {
        // A word can be cut off at size.
        for (const char* w = words[next() % 10]; *w && i < size; ++w) d[i++] = uint8_t(*w);
        break;
      }
      case 1:
        // After 64 random bytes, each byte copies one from 1 to 40 places back.
        d[i] = i < 64 ? uint8_t(next()) : d[i - 1 - next() % 40];
        ++i;
        break;
      case 2: d[i++] = uint8_t(next()); break;
      case 3: d[i++] = 0; break;
      case 4: {
        // A sine of amplitude 8000 plus noise from 0 to 63, stored low byte first. With an odd
        // size the last high byte is dropped.
        int16_t v = int16_t(8000 * std::sin(i * 0.01) + int(next() % 64));
        d[i++] = uint8_t(v);
        if (i < size) d[i++] = uint8_t(uint16_t(v) >> 8);
        break;
      }
      // For example, i = 4 gives 40 + 1 + noise from 0 to 2.
      case 5: d[i] = uint8_t((i % 3) * 40 + (i / 3) % 97 + next() % 3); ++i; break;
      case 6: d[i++] = uint8_t("acgt"[next() % 4]); break;
      // For example, i = 9 is byte 1 of counter 977, which is 3.
      case 8: d[i] = uint8_t((uint64_t(i / 8) * 977) >> (8 * (i % 8))); ++i; break;
      case 9: d[i] = uint8_t((i / 2 * 3 + next() % 2) >> (8 * (i % 2))); ++i; break;
      // Covers kind 7 and any kind above 9.
      default:
        if (next() % 7 == 0 && i + 5 <= size) {
          // Unsigned wrap gives an offset from -2000 to 1999, written low byte first after E8.
          uint32_t rel = (next() % 4000) - 2000;
          d[i++] = 0xE8;
          for (int k = 0; k < 4; ++k) d[i++] = uint8_t(rel >> (8 * k));
        } else if (next() % 5 == 0 && i + 2 <= size) {
          d[i++] = 0x8B;  // mov r32, r/m32: with the calls, what marks x86 code
          d[i++] = uint8_t(0x45 + 8 * (next() % 4));
        } else {
          d[i++] = uint8_t(next() % 32 + 0x40);
        }
        break;
    }
  }
  return d;
}
