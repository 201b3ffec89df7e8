// The session object of the coding engine.
//
// One Engine lives inside the archive object for the whole command. It holds
// by value everything a coding session needs: a copy of the settings, the
// range coder, every model, the LZ object, the transform state and the
// detection state. A session is either a compression session (one per `a`
// command) or a decompression session (one per archive segment); Open starts
// one and Free ends it.
//
// Memory that exists only while a session is open: the two stream buffers and,
// through the LZ object, the window and the match-finder tables. A decoding
// session leaves its stream buffers and a small window behind for the next
// one, since an archive may hold a million tiny segments; Release frees them.
// The literal model outlives a session: the next Open reuses it and Release
// frees it. The transforms' scratch buffer (in Filters) only grows; Open
// reserves it whole and Release frees it. Open reports memory it cannot get as
// ErrNoMemory, and Compress reports tables that cannot grow later in the
// session, so the caller can undo what it wrote.
//
// Everything a session changes lives in its Engine, so sessions in separate
// Engines run side by side, in one thread or in several: the tables they
// share (bit prices, word and codon tries) are constant data.
//
// The typed-block layer (Compress and EncodeRun in EngineCompress.cpp,
// DecodeBlock in EngineDecode.cpp) decides how every stretch of a file is
// coded. Compress cuts a read chunk into pieces (16384 bytes, then 8192),
// classifies each, merges pieces of one class into runs and writes every run
// as one typed block: a 5-bit BlockType in the BitStream, then either an
// LzBlock of the run after its reversible transform, or a media-codec block,
// as the type's row of BlockCodecs (BlockCodecs.h) says. DecodeBlock gives
// back one run per call.
//
// Window order: on both sides every byte of a file enters the LZ window once,
// in file order. LZ runs enter through the LZ block coder; the bytes of a media
// run enter the encoder's window piece by piece while the run is open (the
// repeat probe), and the decoder's window after the codec has rebuilt them.
// A media run is therefore never re-coded as an LZ block once its pieces lie
// in the window: when its geometry no longer fits at write time, it is written
// with the geometry its first piece was classified with.
#pragma once

#include <cstdint>

#include "blocks/DetectState.h"
#include "blocks/FilterState.h"
#include "engine/CompressSettings.h"
#include "engine/LzEngine.h"
#include "engine/Models.h"
#include "engine/RangeCoder.h"

// Pieces of a read chunk. Every piece boundary lies a multiple of 4 bytes from
// the chunk start, which lets the add driver checksum whole chunks while the
// extract driver checksums single blocks.
inline constexpr uint32_t FirstPieceSize = 16384;
inline constexpr uint32_t PieceSize = 8192;
static_assert(FirstPieceSize % 4 == 0 && PieceSize % 4 == 0);

// Smallest stream chunk size a session accepts: the decoder reads bytes 1 to 4
// of the first CodeStream chunk when it starts.
inline constexpr uint32_t MinChunkSize = 16;

class Engine {
 public:
  CompressSettings Settings;
  uint8_t IsOpen = 0;
  uint32_t Mode = 0;
  uint8_t* CodeBuf = nullptr;
  uint8_t* BitBuf = nullptr;
  // The stream buffers of the last decoding session, kept for the next one
  // of the same chunk size until Release: one per segment otherwise.
  uint8_t* SpareCodeBuf = nullptr;
  uint8_t* SpareBitBuf = nullptr;
  uint32_t SpareChunkSize = 0;
  uint32_t FileType = 0;  // whole-file BlockType of the file being added, 0 = none
  FilterState Filters;
  RangeCoder Coder;
  Models Model;
  LzEngine Lz;
  DetectState Detect;
  uint32_t BlockLimit = 0;  // most bytes one decoded block may produce

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Session lifecycle (EngineSession.cpp).
  void Init();
  int Open(uint32_t mode, const CompressSettings& settings);
  void Free();
  void FreeIfOpen();
  void Release();
  void FreeSpareBuffers();
  uint32_t BeginFile(const uint8_t* data, uint32_t len);
  // Closes a file in a compression session: BlockEnd, then the file's
  // checksum as two raw 16-bit halves, high half first.
  void EndFile(uint32_t checksum);
  // Reads the checksum behind the BlockEnd that DecodeBlock reported (as
  // length 0). Returns 0 or ErrEngineNotOpen.
  int ReadFileEnd(uint32_t& checksum);
  void Flush();
  // Bytes a compression session has produced so far, flushed or buffered.
  uint64_t PackedSize() const;
  // Stream bytes a decompression session has taken in whole chunks so far.
  uint64_t BytesConsumed() const { return IsOpen ? Coder.Flushed : 0; }
  void PutBitsLong(uint32_t value, uint32_t n);

  // Typed blocks (EngineCompress.cpp, EngineDecode.cpp).
  // Codes one read chunk (at most 0x7FFFFF bytes) in place: the transforms
  // rewrite the buffer, so take the checksum first. ErrNoMemory once a table
  // or the scratch buffer could not grow during the session, ErrInterrupted
  // once the settings' Stop flag was seen set: everything coded since is
  // void.
  int Compress(uint8_t* data, uint32_t len);
  void CompressIfOpen(uint8_t* data, uint32_t len);
  // Writes one run as one typed block; len 0 writes nothing.
  void EncodeRun(uint8_t* data, uint32_t len, uint32_t type);
  // Reads one typed block into out (which holds BlockLimit bytes) and its
  // length into *len; *len is 0 at a file's end marker. When type is given it
  // receives the block's 5-bit type. Returns 0, ErrEngineNotOpen or ErrBadData.
  int DecodeBlock(uint8_t* out, uint32_t* len, uint32_t* type = nullptr);

 private:
  // 0, or the code Compress reports for a session whose output is void.
  int Status() const;
  struct Run {
    uint32_t Type;
    uint32_t Start;
    uint32_t Length;
    MediaGeometry Geometry;  // as the classification of its first piece left it
  };
  void WriteRun(uint8_t* data, const Run& run);
};
