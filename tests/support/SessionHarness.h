// Runs whole engine sessions through a real temporary file, the way the add
// and extract drivers do: one compression session for a list of files, each
// closed by BlockEnd and a 32-bit check value, then one decompression session
// that reads every file back block by block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blocks/Engine.h"
#include "engine/FileDirectIO.h"
#include "support/TempFiles.h"

struct SessionOptions {
  uint8_t Level = 4;
  uint32_t ChunkSize = 0x40000;
  uint32_t WindowSize = 0;  // 0: CompressFiles sets the add driver's size, total input + 1024
  // The add command's default of 2^26 bucket entries is far more than test
  // inputs need.
  uint32_t BucketTableSize = 1u << 20;
  uint32_t SparseBucketSlots = DefaultSparseBucketSlots;
};

// One decoded file: its blocks' types and lengths, its bytes, and how decoding
// ended (0, or the first negative result of DecodeBlock).
struct DecodedFile {
  Bytes Data;
  std::vector<uint32_t> Types;
  std::vector<uint32_t> Lengths;
  uint32_t Check = 0;
  int Result = 0;
};

// An Engine as the archive object holds it: built once, released at the end.
struct EngineHolder {
  std::unique_ptr<Engine> E;
  EngineHolder();
  ~EngineHolder();
  Engine* operator->() { return E.get(); }
  Engine& operator*() { return *E; }
};

// The check value a test session stores after each file's BlockEnd.
uint32_t CheckValue(const Bytes& data);

// Codes the files as one session into file (from its offset 0); chunks of at
// most 0x7FFFFF bytes go through BeginFile and Compress like the add driver's.
// Returns Engine::Open's result.
int CompressFiles(Engine& engine, TempFile& file, const std::vector<Bytes>& files,
                  SessionOptions& options, std::vector<uint32_t>* fileTypes = nullptr);

// Decodes up to fileCount files from the session in file. Stops a file at
// BlockEnd, at the first error, or once it has decoded more than maxBytes.
// After an error it calls DecodeBlock blocksAfterError more times, the way a
// careless caller would, before it ends the session.
std::vector<DecodedFile> DecodeFiles(Engine& engine, TempFile& file, size_t fileCount,
                                     const SessionOptions& options, uint64_t maxBytes,
                                     int blocksAfterError = 0);

// Compresses and decodes the files and expects every byte back.
void ExpectRoundTrip(const std::vector<Bytes>& files, SessionOptions options);

// Generated inputs of each kind the block analysis tells apart.
namespace gen {
Bytes Random(size_t n, uint32_t seed);
Bytes Zeros(size_t n);
Bytes English(size_t n, uint32_t seed);
Bytes Dna(size_t n, uint32_t seed);
Bytes X86(size_t n, uint32_t seed);
// Fixed-size records whose fields change slowly from record to record.
Bytes Records(size_t n, uint32_t recordSize, uint32_t seed);
// A complete 24-bit BMP file (header and pixel rows) of a smooth picture.
Bytes Bmp24(uint32_t width, uint32_t height, uint32_t seed);
// A complete WAV file of 16-bit samples.
Bytes Wav(uint32_t channels, uint32_t frames, uint32_t seed);
// The 44-byte WAV header alone, with any channel count and sample width.
Bytes WavHeader(uint32_t channels, uint32_t bitsPerSample, uint32_t dataBytes);
Bytes Concat(std::initializer_list<Bytes> parts);
}  // namespace gen
