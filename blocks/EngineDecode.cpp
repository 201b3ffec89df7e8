// Typed blocks, reading side: one typed block back per call
// (Engine::DecodeBlock).
#include "blocks/BlockCodecs.h"
#include "blocks/BlockTypes.h"
#include "blocks/Engine.h"
#include "blocks/MediaContexts.h"
#include "engine/Errors.h"

int Engine::DecodeBlock(uint8_t* out, uint32_t* len, uint32_t* typeOut) {
  if (!IsOpen) return ErrEngineNotOpen;
  const uint32_t type = Coder.GetBits(BlockTypeBits);
  if (typeOut) *typeOut = type;

  const BlockCodec& codec = BlockCodecs[type];
  switch (codec.Kind) {
    case BlockCodec::End:
      *len = 0;
      return 0;
    case BlockCodec::Media:
      // A media decoder fills as many bytes as its header says, up to
      // MaxMediaBlockLength, before anyone can look at the length: out must
      // have room for that whatever the header holds.
      VX_CHECK(BlockLimit >= MaxMediaBlockLength);
      VX_FORWARD(DecodeMedia(*this, codec, out, len));
      // Only BlockEnd may yield an empty block: the extract driver takes a
      // length of 0 for the end of the file.
      VX_CHECK(*len != 0);
      Lz.AppendWindow(out, *len);
      return 0;
    case BlockCodec::Lz:
      break;
    default:
      return ErrBadData;
  }

  // The LzBlock header repeats this length; the header is the one used.
  if (codec.LengthField) *len = Coder.GetBlockLength();
  VX_FORWARD(Lz.DecodeBlock(out, *len, BlockLimit));
  VX_CHECK(*len != 0);
  VX_FORWARD(InverseTransform(*this, codec, out, *len, type));
  return 0;
}
