// What each block type does to its run: the one table the block writer
// (Engine::EncodeRun) and reader (Engine::DecodeBlock) consult, so a new
// block type is one enum value and one row here.
//
// A media type codes its run with its own codec and context model. An LZ
// type may transform its run first: Forward returns false when it declines
// (the run then goes as plain BlockLz), and Inverse undoes it after the LZ
// block is decoded. Text and DNA blocks carry the run's length in front of
// the LZ block as well.
#pragma once

#include <array>
#include <cstdint>

#include "blocks/BlockTypes.h"

class Engine;

struct BlockCodec {
  enum Kinds : uint8_t { Unused, End, Lz, Media };
  Kinds Kind = Unused;
  bool LengthField = false;
  // LZ types; null: no transform.
  bool (*Forward)(Engine& e, uint8_t* data, uint32_t len, uint32_t type) = nullptr;
  int (*Inverse)(Engine& e, uint8_t* data, uint32_t len, uint32_t type) = nullptr;
  // Media types.
  void (*EncodeMedia)(Engine& e, uint8_t* data, uint32_t len, uint32_t type) = nullptr;
  int (*DecodeMedia)(Engine& e, uint8_t* out, uint32_t* len, uint32_t type) = nullptr;
};

// Indexed by the 5-bit block type; types missing from BlockType are Unused.
extern const std::array<BlockCodec, 1u << BlockTypeBits> BlockCodecs;
