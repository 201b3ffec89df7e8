// Typed blocks: how every stretch of a file is coded, and how it is read back.
#include <cstdio>

#include "blocks/BlockTypes.h"
#include "blocks/DeltaTransforms.h"
#include "blocks/DnaDictionary.h"
#include "blocks/Engine.h"
#include "blocks/MediaContexts.h"
#include "blocks/MediaGlobals.h"
#include "engine/Errors.h"

namespace {

// A run never exceeds one read chunk (0x7FFFFF bytes), so 23 bits hold the
// length field of BlockText and BlockDna.
constexpr uint32_t RunLengthBits = 23;

inline bool IsMediaType(uint32_t type) {
  return type == BlockAudio || type == BlockImageBgr || type == BlockImageGrey ||
         type == BlockImageRgb;
}

}  // namespace

MediaGeometry MediaGeometry::Current() {
  return MediaGeometry{MediaWidth, MediaChannels, MediaSampleSize};
}

void MediaGeometry::MakeCurrent() const {
  MediaWidth = Width;
  MediaChannels = Channels;
  MediaSampleSize = SampleSize;
}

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
  Run run{BlockLz, 0, 0, MediaGeometry::Current()};
  for (uint32_t start = 0; start < len;) {
    const uint32_t limit = start == 0 ? FirstPieceSize : PieceSize;
    const uint32_t size = len - start < limit ? len - start : limit;
    uint8_t* piece = data + start;
    uint32_t type = FileType ? FileType : Detect.DetectBlockType(piece, size);
    const MediaGeometry classified = MediaGeometry::Current();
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
  if (IsMediaType(run.Type) && !MediaGeometry::Current().Fits(run.Type))
    run.Geometry.MakeCurrent();
  EncodeRun(data + run.Start, run.Length, run.Type);
}

void Engine::EncodeRun(uint8_t* data, uint32_t len, uint32_t type) {
  if (len == 0) return;
  if (IsMediaType(type) && !MediaGeometry::Current().Fits(type)) type = BlockLz;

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
      Model.EncodeAudio(data, len);
      return;
    case BlockImageBgr:
      Coder.PutBits(type, BlockTypeBits);
      Model.EncodeImageBgr(data, len);
      return;
    case BlockImageGrey:
      Coder.PutBits(type, BlockTypeBits);
      Model.EncodeImageGrey(data, len);
      return;
    case BlockImageRgb:
      Coder.PutBits(type, BlockTypeBits);
      Model.EncodeImageRgb(data, len);
      return;
    case BlockText:
      if (len >= TextMinRun && Filters.TextEncode(data, len)) {
        Coder.PutBits(BlockText, BlockTypeBits);
        PutBitsLong(len, RunLengthBits);
      } else {
        Coder.PutBits(BlockLz, BlockTypeBits);
      }
      break;
    case BlockDna:
      if (len >= DnaMinRun && DnaEncode(data, len)) {
        Coder.PutBits(BlockDna, BlockTypeBits);
        PutBitsLong(len, RunLengthBits);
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
      if (len >= TransposeMinLength) TransposeDelta(data, len, StrideTable[type - BlockRecord1]);
      break;
    default:
      printf("Bad data type:%d\n", static_cast<int>(type));
      return;
  }
  Lz.EncodeBlock(data, len, Settings.ParseMode);
}

int Engine::DecodeBlock(uint8_t* out, uint32_t* len, uint32_t* typeOut) {
  if (!IsOpen) return ErrEngineNotOpen;
  const uint32_t type = Coder.GetBits(BlockTypeBits);
  if (typeOut) *typeOut = type;

  switch (type) {
    case BlockEnd:
      *len = 0;
      return 0;
    case BlockAudio:
    case BlockImageBgr:
    case BlockImageGrey:
    case BlockImageRgb: {
      // A media decoder fills as many bytes as its header says, up to
      // MaxMediaBlockLength, before anyone can look at the length: out must
      // have room for that whatever the header holds.
      VX_CHECK(BlockLimit >= MaxMediaBlockLength);
      int result = type == BlockAudio       ? Model.DecodeAudio(out, len)
                   : type == BlockImageBgr  ? Model.DecodeImageBgr(out, len)
                   : type == BlockImageGrey ? Model.DecodeImageGrey(out, len)
                                            : Model.DecodeImageRgb(out, len);
      VX_FORWARD(result);
      // Only BlockEnd may yield an empty block: the extract driver takes a
      // length of 0 for the end of the file.
      VX_CHECK(*len != 0);
      Lz.AppendWindow(out, *len);
      return 0;
    }
    case BlockText:
    case BlockDna:
      // The LzBlock header repeats this length; the header is the one used.
      *len = GetBitsLong(RunLengthBits);
      [[fallthrough]];
    case BlockExe:
    case BlockLz:
    case BlockRecord1:
    case BlockRecord2:
    case BlockRecord3:
    case BlockRecord4:
    case BlockRecord8:
      break;
    default:
      return ErrBadData;
  }

  VX_FORWARD(Lz.DecodeBlock(out, *len, BlockLimit));
  VX_CHECK(*len != 0);
  switch (type) {
    case BlockExe:
      Filters.ExeDecode(out, *len);
      break;
    case BlockText:
      VX_FORWARD(Filters.TextDecode(out, *len));
      break;
    case BlockDna:
      VX_FORWARD(DnaDecode(out, *len));
      break;
    case BlockLz:
      break;
    default:
      if (*len >= TransposeMinLength) TransposeUndelta(out, *len, StrideTable[type - BlockRecord1]);
      break;
  }
  return 0;
}
