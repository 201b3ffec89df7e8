// What each block type does to its run: the one table the block writer
// (Engine::EncodeRun) and reader (Engine::DecodeBlock) consult, with the
// transforms and codecs it names side by side in BlockCodecs.cpp. A new
// block type is an enum value and a row; a new transform or codec adds its
// two directions there as well.
//
// A media type codes its run with its own codec and context model. An LZ
// type may transform its run first: the transform may decline (the run then
// goes as plain BlockLz), and its inverse runs after the LZ block is decoded.
// Text and DNA blocks carry the run's length in front of the LZ block as
// well.
#pragma once

#include <array>
#include <cstdint>

#include "blocks/BlockTypes.h"

class Engine;

struct BlockCodec {
  enum Kinds : uint8_t { Unused, End, Lz, Media };
  enum Codings : uint8_t { Plain, Exe, Text, Dna, Record, Audio, ImageRgb, ImageBgr, ImageGrey };
  Kinds Kind = Unused;
  Codings Coding = Plain;    // the transform of an LZ type, the codec of a media type
  bool LengthField = false;  // the run's length precedes the LZ block
};

// Indexed by the 5-bit block type; types missing from BlockType are Unused.
extern const std::array<BlockCodec, 1u << BlockTypeBits> BlockCodecs;

// An LZ type's transform, in place; false when it declines, leaving data
// as it was. Plain always applies.
bool ForwardTransform(Engine& e, const BlockCodec& codec, uint8_t* data, uint32_t len, uint32_t type);
// Undoes it after decoding; 0, ErrBadData or ErrNoMemory.
int InverseTransform(Engine& e, const BlockCodec& codec, uint8_t* data, uint32_t len, uint32_t type);
// A media type's codec (see Models).
void EncodeMedia(Engine& e, const BlockCodec& codec, uint8_t* data, uint32_t len);
int DecodeMedia(Engine& e, const BlockCodec& codec, uint8_t* out, uint32_t* len);
