/*
 * Builds a compile-time table that maps each 5-bit block type to its kind and coding, and
 * dispatches on that coding. For LZ types the dispatch goes to the forward and inverse transforms,
 * and for media types to the codecs in Models. Each switch reads only codec.Coding to pick its
 * routine. The Record case also needs the block type, because the stride comes from it.
 */
#include "blocks/BlockCodecs.h"

#include "blocks/DeltaTransforms.h"
#include "blocks/DnaDictionary.h"
#include "blocks/Engine.h"

namespace {

constexpr BlockCodec Row(BlockCodec::Kinds kind, BlockCodec::Codings coding, bool lengthField = false) {
  BlockCodec c;
  c.Kind = kind;
  c.Coding = coding;
  c.LengthField = lengthField;
  return c;
}

// Every slot not set below keeps the default row: Unused, Plain, and no length field.
constexpr std::array<BlockCodec, 1u << BlockTypeBits> MakeTable() {
  using C = BlockCodec;
  std::array<BlockCodec, 1u << BlockTypeBits> t{};
  t[BlockEnd] = Row(C::End, C::Plain);
  t[BlockLz] = Row(C::Lz, C::Plain);
  t[BlockExe] = Row(C::Lz, C::Exe);
  t[BlockText] = Row(C::Lz, C::Text, true);
  t[BlockDna] = Row(C::Lz, C::Dna, true);
  // The five record types share one row. Each finds its stride at run time as StrideTable[type -
  // BlockRecord1], so type 22 gets stride 3.
  for (uint32_t type : {BlockRecord1, BlockRecord2, BlockRecord3, BlockRecord4, BlockRecord8})
    t[type] = Row(C::Lz, C::Record);
  t[BlockAudio] = Row(C::Media, C::Audio);
  t[BlockImageRgb] = Row(C::Media, C::ImageRgb);
  t[BlockImageBgr] = Row(C::Media, C::ImageBgr);
  t[BlockImageGrey] = Row(C::Media, C::ImageGrey);
  return t;
}

}  // namespace

constexpr std::array<BlockCodec, 1u << BlockTypeBits> BlockCodecs = MakeTable();

// Media types are exactly the ones IsMediaType names.
static_assert([] {
  // This runs at compile time over all 32 slots. A media row added without a matching IsMediaType
  // change, or the reverse, fails the build.
  for (uint32_t type = 0; type < BlockCodecs.size(); ++type)
    if ((BlockCodecs[type].Kind == BlockCodec::Media) != IsMediaType(type)) return false;
  return true;
}());

bool ForwardTransform(Engine& e, const BlockCodec& codec, uint8_t* data, uint32_t len, uint32_t type) {
  switch (codec.Coding) {
    case BlockCodec::Exe:
      e.Filters.ExeEncode(data, len);
      return true;
    case BlockCodec::Text:
      // A zero result from the try-encoders becomes false, which the caller reads as the transform
      // declining the run.
      return e.Filters.TryTextEncode(data, len) != 0;
    case BlockCodec::Dna:
      return TryDnaEncode(data, len, e.Filters.Scratch) != 0;
    case BlockCodec::Record:
      // A run too short to transform keeps its type (TransposeDelta leaves it).
      TransposeDelta(data, len, StrideTable[type - BlockRecord1], e.Filters.Scratch);
      return true;
    default:
      return true;
  }
}

int InverseTransform(Engine& e, const BlockCodec& codec, uint8_t* data, uint32_t len, uint32_t type) {
  switch (codec.Coding) {
    case BlockCodec::Exe:
      e.Filters.ExeDecode(data, len);
      return 0;
    case BlockCodec::Text:
      return e.Filters.TextDecode(data, len);
    case BlockCodec::Dna:
      return DnaDecode(data, len, e.Filters.Scratch);
    case BlockCodec::Record:
      TransposeUndelta(data, len, StrideTable[type - BlockRecord1], e.Filters.Scratch);
      // TransposeUndelta returns nothing. A failed scratch allocation is seen only through
      // OutOfMemory, which becomes ErrNoMemory here.
      return e.Filters.Scratch.OutOfMemory ? ErrNoMemory : 0;
    default:
      return 0;
  }
}

void EncodeMedia(Engine& e, const BlockCodec& codec, uint8_t* data, uint32_t len) {
  // Geometry and trial estimators come from e.Detect rather than from arguments, so they must
  // already describe this run.
  MediaGeometry& media = e.Detect.Media;
  TrialEstimators& estimators = e.Detect.Estimators;
  switch (codec.Coding) {
    case BlockCodec::Audio: return e.Model.EncodeAudio(data, len, media);
    case BlockCodec::ImageRgb: return e.Model.EncodeImageRgb(data, len, media, estimators);
    case BlockCodec::ImageBgr: return e.Model.EncodeImageBgr(data, len, media, estimators);
    // The default arm serves ImageGrey, the only other media coding in the table.
    default: return e.Model.EncodeImageGrey(data, len, media, estimators);
  }
}

int DecodeMedia(Engine& e, const BlockCodec& codec, uint8_t* out, uint32_t* len) {
  switch (codec.Coding) {
    case BlockCodec::Audio: return e.Model.DecodeAudio(out, len);
    case BlockCodec::ImageRgb: return e.Model.DecodeImageRgb(out, len);
    case BlockCodec::ImageBgr: return e.Model.DecodeImageBgr(out, len);
    default: return e.Model.DecodeImageGrey(out, len);
  }
}
