// Opening, closing and the small per-session operations of the Engine.
#include <algorithm>
#include <cstdlib>

#include "blocks/BlockTypes.h"
#include "blocks/Engine.h"
#include "blocks/FilterState.h"
#include "engine/Errors.h"

void Engine::Init() {
  Settings.SetDefaults();
  // Freed rather than only marked empty, so building the engine again does
  // not leak the buffer of its earlier use.
  Filters.Scratch.Free();
  Detect.Remaining = 0;
  IsOpen = 0;
  Model.Coder = &Coder;
  Lz.Model = &Model;
  FileType = 0;
}

Engine::~Engine() { Release(); }

int Engine::Open(uint32_t mode, const CompressSettings& settings) {
  if (IsOpen) return ErrEngineOpen;
  if (settings.ChunkSize < MinChunkSize) return ErrBadData;
  Mode = mode;
  Settings = settings;
  // What the classifications of a session leave for its block writer starts
  // afresh with each session, as it does in a new process.
  Detect.Media = MediaGeometry{};
  Detect.RawLiterals = 0;
  Coder.Io = Settings.Io;
  Lz.Stop = Settings.Stop;
  Model.Stop = Settings.Stop;
  Detect.Estimators.Stop = Settings.Stop;
  BlockLimit = Settings.BlockLimit;

  if (SpareCodeBuf != nullptr && SpareChunkSize == Settings.ChunkSize) {
    CodeBuf = SpareCodeBuf;
    BitBuf = SpareBitBuf;
    SpareCodeBuf = SpareBitBuf = nullptr;
  } else {
    FreeSpareBuffers();
    CodeBuf = static_cast<uint8_t*>(malloc(Settings.ChunkSize));
    BitBuf = CodeBuf ? static_cast<uint8_t*>(malloc(Settings.ChunkSize)) : nullptr;
  }
  if (!CodeBuf || !BitBuf) {
    free(CodeBuf);
    CodeBuf = BitBuf = nullptr;
    return ErrNoMemory;
  }
  Coder.Start(mode, CodeBuf, BitBuf, Settings.ChunkSize);
  // The literal model (kept from the previous session when there was one);
  // it must exist before the LZ object resets every probability.
  int result = Model.Alloc();
  // The transforms' largest request: a read chunk (a DNA run takes two
  // bytes more) or a decoded block. Taken now so that no transform has to
  // grow the buffer while the session codes.
  Filters.Scratch.OutOfMemory = false;
  if (result == 0 && !Filters.Scratch.Reserve(std::max(Settings.ReadSize + 2, Settings.BlockLimit)))
    result = ErrNoMemory;
  if (result == 0)
    result = Lz.Init(Settings.WindowSize, mode, Settings.BucketDepth, Settings.BucketTableSize,
                     Settings.SparseBucketSlots);
  if (result < 0) {
    free(CodeBuf);
    free(BitBuf);
    CodeBuf = BitBuf = nullptr;
    return result;
  }
  IsOpen = 1;
  return 0;
}

void Engine::Free() {
  bool keep = Mode == ModeDecompress;
  Lz.Free(keep);
  FreeSpareBuffers();
  if (keep) {
    SpareCodeBuf = CodeBuf;
    SpareBitBuf = BitBuf;
    SpareChunkSize = Settings.ChunkSize;
  } else {
    free(CodeBuf);
    free(BitBuf);
  }
  CodeBuf = BitBuf = nullptr;
  IsOpen = 0;
}

void Engine::FreeSpareBuffers() {
  free(SpareCodeBuf);
  free(SpareBitBuf);
  SpareCodeBuf = SpareBitBuf = nullptr;
  SpareChunkSize = 0;
}

void Engine::FreeIfOpen() {
  if (IsOpen) Free();
}

void Engine::Release() {
  FreeIfOpen();
  FreeSpareBuffers();
  Lz.Free();
  Model.FreeLiteralProbs();
  Filters.Scratch.Free();
}

uint32_t Engine::BeginFile(const uint8_t* data, uint32_t len) {
  Detect.Type = BlockLz;
  Detect.Remaining = 0;
  FileType = len >= 128 ? Detect.DetectFileType(data, len) : 0;
  return FileType;
}

void Engine::EndFile(uint32_t checksum) {
  if (!IsOpen) return;
  Coder.PutBits(BlockEnd, BlockTypeBits);
  Coder.PutBitsLong(checksum, 32);
}

int Engine::ReadFileEnd(uint32_t& checksum) {
  if (!IsOpen) return ErrEngineNotOpen;
  checksum = Coder.GetBitsLong(32);
  return 0;
}

void Engine::Flush() {
  if (IsOpen) Coder.Flush();
}

uint64_t Engine::PackedSize() const {
  if (!IsOpen) return 0;
  return Coder.Flushed + Coder.BitFill + Coder.CodeFill;
}

void Engine::PutBitsLong(uint32_t value, uint32_t n) { Coder.PutBitsLong(value, n); }
