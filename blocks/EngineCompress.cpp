// Typed blocks, writing side: how every stretch of a file is coded
// (Engine::Compress, Engine::EncodeRun).
#include "blocks/BlockCodecs.h"
#include "blocks/BlockTypes.h"
#include "blocks/Engine.h"
#include "engine/Errors.h"

bool MediaGeometry::Fits(uint32_t type) const {
  if (Channels < 1 || Channels > 8) return false;
  if (type == BlockAudio) return SampleSize == 1 || SampleSize == 2 || SampleSize == 4;
  if (SampleSize < 1 || SampleSize > 4) return false;
  return Width >= 1 && Width <= 0xFFFFFF;
}

void Engine::CompressIfOpen(uint8_t* data, uint32_t len) {
  if (IsOpen) Compress(data, len);
}

int Engine::Status() const {
  if (Lz.OutOfMemory || Filters.Scratch.OutOfMemory) return ErrNoMemory;
  return Lz.Stop.Requested() ? ErrInterrupted : 0;
}

int Engine::Compress(uint8_t* data, uint32_t len) {
  if (len == 0) return Status();
  Run run{BlockLz, 0, 0, Detect.Media};
  for (uint32_t start = 0; start < len;) {
    if (Lz.Stop.Requested()) [[unlikely]] return ErrInterrupted;
    const uint32_t limit = start == 0 ? FirstPieceSize : PieceSize;
    const uint32_t size = len - start < limit ? len - start : limit;
    uint8_t* piece = data + start;
    uint32_t type = FileType ? FileType : Detect.DetectBlockType(piece, size);
    const MediaGeometry classified = Detect.Media;
    // A media class whose geometry no codec can take is coded by LZ from the
    // start, before any of its bytes enter the window.
    if (IsMediaType(type) && !classified.Fits(type)) type = BlockLz;

    bool joins;
    uint32_t nextType = type;
    if (type == BlockContinue) {
      if (IsMediaType(run.Type)) Lz.AppendWindow(piece, size);
      joins = true;
    } else if (IsMediaType(type)) {
      if (type == run.Type) {
        joins = Lz.ProbeRepeat(piece, size) == ProbeNoRepeat;
        nextType = BlockLz;
      } else {
        // The open run must reach the window before this piece is probed.
        WriteRun(data, run);
        run.Length = 0;
        joins = false;
        if (Lz.ProbeRepeat(piece, size) != ProbeNoRepeat) nextType = BlockLz;
      }
    } else {
      joins = type == run.Type;  // transform classes and BlockLz
    }

    if (joins) {
      run.Length += size;
    } else {
      WriteRun(data, run);
      run = Run{nextType, start, size, classified};
    }
    start += size;
  }
  WriteRun(data, run);
  return Status();
}

void Engine::WriteRun(uint8_t* data, const Run& run) {
  if (run.Length == 0) return;
  // The run's pieces already lie in the encoder's window, so it must be coded
  // by its codec: when a later classification (a rejected header scanned
  // while the run was open) left values that do not fit, the values of the
  // run's own first piece are put back, and they stay current afterwards.
  if (IsMediaType(run.Type) && !Detect.Media.Fits(run.Type)) {
    Detect.Media.Width = run.Geometry.Width;
    Detect.Media.Channels = run.Geometry.Channels;
    Detect.Media.SampleSize = run.Geometry.SampleSize;
  }
  EncodeRun(data + run.Start, run.Length, run.Type);
}

void Engine::EncodeRun(uint8_t* data, uint32_t len, uint32_t type) {
  if (len == 0) return;
  if (IsMediaType(type) && !Detect.Media.Fits(type)) type = BlockLz;
  if (type >= BlockCodecs.size()) return;  // not a type detection gives: nothing is written
  const BlockCodec& codec = BlockCodecs[type];
  if (codec.Kind == BlockCodec::Media) {
    Coder.PutBits(type, BlockTypeBits);
    EncodeMedia(*this, codec, data, len);
    return;
  }
  if (codec.Kind != BlockCodec::Lz) return;
  const bool transformed = ForwardTransform(*this, codec, data, len, type);
  Coder.PutBits(transformed ? type : uint32_t(BlockLz), BlockTypeBits);
  if (transformed && codec.LengthField) Coder.PutBlockLength(len);
  // The flag of the latest classification, which may be a later piece's
  // than the run's first: the format has always stored that one.
  Lz.EncodeBlock(data, len, Settings.ParseMode, Detect.RawLiterals);
}
