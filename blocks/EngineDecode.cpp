// Typed blocks, reading side: one typed block back per call
// (Engine::DecodeBlock).
#include "blocks/BlockTypes.h"
#include "blocks/DeltaTransforms.h"
#include "blocks/DnaDictionary.h"
#include "blocks/Engine.h"
#include "blocks/MediaContexts.h"
#include "engine/Errors.h"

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
      *len = Coder.GetBlockLength();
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
      VX_FORWARD(DnaDecode(out, *len, Filters.Scratch));
      break;
    case BlockLz:
      break;
    default:
      if (*len >= TransposeMinLength) TransposeUndelta(out, *len, StrideTable[type - BlockRecord1], Filters.Scratch);
      break;
  }
  return 0;
}
