#include "blocks/BlockCodecs.h"

#include <array>

#include "blocks/DeltaTransforms.h"
#include "blocks/DnaDictionary.h"
#include "blocks/Engine.h"

namespace {

bool ExeForward(Engine& e, uint8_t* data, uint32_t len, uint32_t) {
  e.Filters.ExeEncode(data, len);
  return true;
}
int ExeInverse(Engine& e, uint8_t* data, uint32_t len, uint32_t) {
  e.Filters.ExeDecode(data, len);
  return 0;
}

bool TextForward(Engine& e, uint8_t* data, uint32_t len, uint32_t) {
  return len >= TextMinRun && e.Filters.TextEncode(data, len);
}
int TextInverse(Engine& e, uint8_t* data, uint32_t len, uint32_t) { return e.Filters.TextDecode(data, len); }

bool DnaForward(Engine& e, uint8_t* data, uint32_t len, uint32_t) {
  return len >= DnaMinRun && DnaEncode(data, len, e.Filters.Scratch);
}
int DnaInverse(Engine& e, uint8_t* data, uint32_t len, uint32_t) { return DnaDecode(data, len, e.Filters.Scratch); }

// Record blocks keep their type when the run is too short to transform.
bool RecordForward(Engine& e, uint8_t* data, uint32_t len, uint32_t type) {
  if (len >= TransposeMinLength) TransposeDelta(data, len, StrideTable[type - BlockRecord1], e.Filters.Scratch);
  return true;
}
int RecordInverse(Engine& e, uint8_t* data, uint32_t len, uint32_t type) {
  if (len >= TransposeMinLength) TransposeUndelta(data, len, StrideTable[type - BlockRecord1], e.Filters.Scratch);
  return 0;
}

void AudioEncode(Engine& e, uint8_t* data, uint32_t len, uint32_t) {
  e.Model.EncodeAudio(data, len, e.Detect.Media);
}
int AudioDecode(Engine& e, uint8_t* out, uint32_t* len, uint32_t) { return e.Model.DecodeAudio(out, len); }

void ImageEncode(Engine& e, uint8_t* data, uint32_t len, uint32_t type) {
  MediaGeometry& media = e.Detect.Media;
  TrialEstimators& estimators = e.Detect.Estimators;
  if (type == BlockImageBgr) e.Model.EncodeImageBgr(data, len, media, estimators);
  else if (type == BlockImageGrey) e.Model.EncodeImageGrey(data, len, media, estimators);
  else e.Model.EncodeImageRgb(data, len, media, estimators);
}
int ImageDecode(Engine& e, uint8_t* out, uint32_t* len, uint32_t type) {
  if (type == BlockImageBgr) return e.Model.DecodeImageBgr(out, len);
  if (type == BlockImageGrey) return e.Model.DecodeImageGrey(out, len);
  return e.Model.DecodeImageRgb(out, len);
}

constexpr BlockCodec LzCodec(bool (*forward)(Engine&, uint8_t*, uint32_t, uint32_t),
                             int (*inverse)(Engine&, uint8_t*, uint32_t, uint32_t), bool lengthField = false) {
  BlockCodec c;
  c.Kind = BlockCodec::Lz;
  c.LengthField = lengthField;
  c.Forward = forward;
  c.Inverse = inverse;
  return c;
}

constexpr BlockCodec MediaCodec(void (*encode)(Engine&, uint8_t*, uint32_t, uint32_t),
                                int (*decode)(Engine&, uint8_t*, uint32_t*, uint32_t)) {
  BlockCodec c;
  c.Kind = BlockCodec::Media;
  c.EncodeMedia = encode;
  c.DecodeMedia = decode;
  return c;
}

constexpr std::array<BlockCodec, 1u << BlockTypeBits> MakeTable() {
  std::array<BlockCodec, 1u << BlockTypeBits> t{};
  t[BlockEnd].Kind = BlockCodec::End;
  t[BlockLz] = LzCodec(nullptr, nullptr);
  t[BlockExe] = LzCodec(ExeForward, ExeInverse);
  t[BlockText] = LzCodec(TextForward, TextInverse, true);
  t[BlockDna] = LzCodec(DnaForward, DnaInverse, true);
  for (uint32_t type : {BlockRecord1, BlockRecord2, BlockRecord3, BlockRecord4, BlockRecord8})
    t[type] = LzCodec(RecordForward, RecordInverse);
  t[BlockAudio] = MediaCodec(AudioEncode, AudioDecode);
  for (uint32_t type : {BlockImageBgr, BlockImageGrey, BlockImageRgb}) t[type] = MediaCodec(ImageEncode, ImageDecode);
  return t;
}

}  // namespace

constexpr std::array<BlockCodec, 1u << BlockTypeBits> BlockCodecs = MakeTable();

// Media types are exactly the ones IsMediaType names.
static_assert([] {
  for (uint32_t type = 0; type < BlockCodecs.size(); ++type)
    if ((BlockCodecs[type].Kind == BlockCodec::Media) != IsMediaType(type)) return false;
  return true;
}());
