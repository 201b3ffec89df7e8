/*
 * Drives engine sessions through a temporary file's descriptor using FileDirectIO, always from
 * offset 0. CompressFiles opens a compression session, feeds each file to BeginFile and Compress
 * in pieces, and closes each with EndFile and its check value. DecodeFiles opens a decompression
 * session with the same options and reads each file block by block until a zero-length block, then
 * reads its stored check. ExpectRoundTrip runs both on one EngineHolder and compares bytes and
 * checks. Both sides build their settings from SessionOptions through MakeSettings, so the options
 * passed to each must match.
 */
#include "support/SessionHarness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/LzEngine.h"

namespace {

// Largest piece given to the engine at once: a 20 MB file goes in as 0x7FFFFF, 0x7FFFFF and the
// remaining 4194306 bytes.
constexpr uint32_t ReadChunkSize = 0x7FFFFF;
// Output buffer for one DecodeBlock call, one byte larger than ReadChunkSize.
constexpr uint32_t OutBufferSize = 0x800000;


// The explicit fields are set after SetLevel, so the options override whatever the level chose for
// them.
CompressSettings MakeSettings(FileDirectIO& io, const SessionOptions& options) {
  CompressSettings s;
  s.SetDefaults();
  s.SetLevel(options.Level);
  s.ChunkSize = options.ChunkSize;
  s.Io = &io;
  s.WindowSize = options.WindowSize;
  s.BucketTableSize = options.BucketTableSize;
  s.SparseBucketSlots = options.SparseBucketSlots;
  return s;
}

}  // namespace

EngineHolder::EngineHolder() : E(std::make_unique<Engine>()) { E->Init(); }

EngineHolder::~EngineHolder() { E->Release(); }

// XORs each byte into the hash, then multiplies modulo 2^32; empty data yields the starting value.
uint32_t CheckValue(const Bytes& data) {
  uint32_t h = 2166136261u;
  for (uint8_t b : data) h = (h ^ b) * 16777619u;
  return h;
}

int CompressFiles(Engine& engine, TempFile& file, const std::vector<Bytes>& files,
                  SessionOptions& options, std::vector<uint32_t>* fileTypes) {
  uint64_t total = 0;
  for (const Bytes& f : files) total += f.size();
  // Written back through the reference, so a later DecodeFiles with the same options uses the same
  // window. Example: 3000 input bytes give 4024; the size is capped at 0x4000000.
  if (options.WindowSize == 0) options.WindowSize = uint32_t(std::min<uint64_t>(total + 1024, 0x4000000));
  FileDirectIO io;
  io.Init();
  io.SetFd(file.Fd());
  io.SetChunkLength(options.ChunkSize);
  io.Seek(0);
  int result = engine.Open(ModeCompress, MakeSettings(io, options));
  // On failure nothing has been written and the engine is not freed.
  if (result < 0) return result;

  Bytes work;
  for (const Bytes& f : files) {
    size_t done = 0;
    // A do-while, so an empty file still makes one BeginFile and one Compress call with n = 0, and
    // its type is recorded.
    do {
      const size_t n = std::min<size_t>(ReadChunkSize, f.size() - done);
      work.assign(f.begin() + done, f.begin() + done + n);
      if (done == 0) {
        uint32_t type = engine.BeginFile(work.data(), uint32_t(n));
        if (fileTypes) fileTypes->push_back(type);
      }
      engine.Compress(work.data(), uint32_t(n));
      done += n;
    } while (done < f.size());
    engine.EndFile(CheckValue(f));
  }
  engine.Flush();
  engine.Free();
  return 0;
}

std::vector<DecodedFile> DecodeFiles(Engine& engine, TempFile& file, size_t fileCount,
                                     const SessionOptions& options, uint64_t maxBytes,
                                     int blocksAfterError) {
  FileDirectIO io;
  io.Init();
  io.SetFd(file.Fd());
  io.SetChunkLength(options.ChunkSize);
  io.Seek(0);
  std::vector<DecodedFile> decoded;
  // The Open result is checked inside the file loop: a failed Open yields one DecodedFile carrying
  // that result.
  int result = engine.Open(ModeDecompress, MakeSettings(io, options));
  Bytes out(OutBufferSize);
  for (size_t i = 0; i < fileCount; ++i) {
    DecodedFile d;
    if (result < 0) {
      d.Result = result;
      decoded.push_back(std::move(d));
      break;
    }
    for (;;) {
      uint32_t len = 0, type = 0;
      int r = engine.DecodeBlock(out.data(), &len, &type);
      // Type and length are recorded even for the block that failed.
      d.Types.push_back(type);
      d.Lengths.push_back(len);
      if (r < 0) {
        d.Result = r;
        // The extra calls pass no type pointer, and their results are ignored.
        for (int k = 0; k < blocksAfterError; ++k) engine.DecodeBlock(out.data(), &len);
        break;
      }
      if (len == 0) break;
      d.Data.insert(d.Data.end(), out.begin(), out.begin() + len);
      if (d.Data.size() > maxBytes) break;
    }
    // The file end is read only after a clean end within maxBytes; otherwise no later file is
    // attempted.
    const bool ended = d.Result == 0 && d.Data.size() <= maxBytes;
    if (ended) d.Result = engine.ReadFileEnd(d.Check);
    decoded.push_back(std::move(d));
    if (!ended) break;
  }
  // FreeIfOpen, because Open may have failed.
  engine.FreeIfOpen();
  return decoded;
}

void ExpectRoundTrip(const std::vector<Bytes>& files, SessionOptions options) {
  EngineHolder engine;
  TempFile file;
  ASSERT_EQ(CompressFiles(*engine, file, files, options), 0);
  uint64_t total = 0;
  for (const Bytes& f : files) total += f.size();
  // The limit of total + 16 lets an overlong decode stop soon after it passes the real size.
  std::vector<DecodedFile> decoded = DecodeFiles(*engine, file, files.size(), options, total + 16);
  ASSERT_EQ(decoded.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(decoded[i].Result, 0) << "file " << i;
    EXPECT_EQ(decoded[i].Check, CheckValue(files[i])) << "file " << i;
    ASSERT_EQ(decoded[i].Data.size(), files[i].size()) << "file " << i;
    if (decoded[i].Data != files[i]) {
      // Reports only the first differing offset instead of printing both whole files.
      size_t at = std::mismatch(files[i].begin(), files[i].end(), decoded[i].Data.begin()).first -
                  files[i].begin();
      ADD_FAILURE() << "file " << i << " differs first at byte " << at;
    }
  }
}
