// Typed blocks, writing side: how every stretch of a file is coded
// (Engine::Compress, Engine::EncodeRun).
#include "blocks/BlockTypes.h"
#include "blocks/DeltaTransforms.h"
#include "blocks/DnaDictionary.h"
#include "blocks/Engine.h"
#include "blocks/MediaContexts.h"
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

int Engine::Compress(uint8_t* data, uint32_t len) {
  if (len == 0) return Lz.OutOfMemory ? ErrNoMemory : 0;
  Run run{BlockLz, 0, 0, Detect.Media};
  for (uint32_t start = 0; start < len;) {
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
  return Lz.OutOfMemory ? ErrNoMemory : 0;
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

  switch (type) {
    case BlockExe:
      Coder.PutBits(BlockExe, BlockTypeBits);
      Filters.ExeEncode(data, len);
      break;
    case BlockLz:
      Coder.PutBits(BlockLz, BlockTypeBits);
      break;
    case BlockAudio:
      Coder.PutBits(type, BlockTypeBits);
      Model.EncodeAudio(data, len, Detect.Media);
      return;
    case BlockImageBgr:
      Coder.PutBits(type, BlockTypeBits);
      Model.EncodeImageBgr(data, len, Detect.Media, Detect.Estimators);
      return;
    case BlockImageGrey:
      Coder.PutBits(type, BlockTypeBits);
      Model.EncodeImageGrey(data, len, Detect.Media, Detect.Estimators);
      return;
    case BlockImageRgb:
      Coder.PutBits(type, BlockTypeBits);
      Model.EncodeImageRgb(data, len, Detect.Media, Detect.Estimators);
      return;
    case BlockText:
      if (len >= TextMinRun && Filters.TextEncode(data, len)) {
        Coder.PutBits(BlockText, BlockTypeBits);
        Coder.PutBlockLength(len);
      } else {
        Coder.PutBits(BlockLz, BlockTypeBits);
      }
      break;
    case BlockDna:
      if (len >= DnaMinRun && DnaEncode(data, len, Filters.Scratch)) {
        Coder.PutBits(BlockDna, BlockTypeBits);
        Coder.PutBlockLength(len);
      } else {
        Coder.PutBits(BlockLz, BlockTypeBits);
      }
      break;
    case BlockRecord1:
    case BlockRecord2:
    case BlockRecord3:
    case BlockRecord4:
    case BlockRecord8:
      Coder.PutBits(type, BlockTypeBits);
      if (len >= TransposeMinLength) TransposeDelta(data, len, StrideTable[type - BlockRecord1], Filters.Scratch);
      break;
    default:
      return;  // not a type detection gives: nothing is written
  }
  // The flag of the latest classification, which may be a later piece's
  // than the run's first: the format has always stored that one.
  Lz.EncodeBlock(data, len, Settings.ParseMode, Detect.RawLiterals);
}
