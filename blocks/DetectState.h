// Block type detection: what kind of data a file, or a piece of one, holds.
//
// Two detectors
//   DetectFileType looks at the start of a file's first read chunk for a
//   whole-file media header (BMP, PGM, PPM, WAV, TGA). When it names a type,
//   every piece of the file gets that type and DetectBlockType is not asked.
//   DetectBlockType classifies one piece (16384 bytes first, then 8192):
//     1. pieces under 1024 bytes keep the type of the area they are in;
//     2. while a media object found by an embedded header is being followed
//        (Remaining > 0), its pieces keep the media type; audio also has to
//        keep showing sample structure;
//     3. otherwise the piece is scanned for an embedded media header;
//     4. failing that, byte statistics decide: DNA, x86 code, text, record
//        data with a stride of 1, 2, 3, 4 or 8 (confirmed by an estimate of
//        the stride-transpose delta), or generic data. Generic data of 7.95
//        bits per byte or more sets RawLiterals, since LZ would not gain on it.
//
// Determinism
//   Archives must be the same on every build, so every floating-point step
//   has a fixed precision: the entropy is summed in single precision from
//   double-precision terms, the record test compares in double, the rest is
//   unsigned integer arithmetic with strict comparisons.
//
// Untrusted data
//   Headers are just bytes of the input. Every read stays inside the buffer
//   given (the header scan reads at most 36 bytes past an offset that is at
//   least 65 bytes before the end; the decimal parser stops at the end), and a
//   header whose width an image block cannot carry (outside 1..0xFFFFFF) never
//   gives an image type.
//
// Results kept in the state
//   Detection sets the session's media description (Media) that the codecs
//   and transforms read, also from headers it ends up rejecting, and it
//   clears or sets RawLiterals for every piece it is asked about. Both
//   persist across pieces and files until the next classification changes
//   them: the block writer codes each run with the values the latest
//   classification left.
#pragma once

#include <cstdint>

#include "blocks/BlockTypes.h"
#include "blocks/MediaGeometry.h"
#include "blocks/SizeEstimator.h"

struct DetectState {
  // The class of the area being read: BlockLz, or the media type of the media
  // object being followed.
  int32_t Type = BlockLz;
  // Bytes of the followed media object still expected after the pieces seen
  // so far; 0 = none; negative once the object has ended inside a piece.
  int32_t Remaining = 0;
  // The media description of the latest classification (see above).
  MediaGeometry Media;
  // The raw-literal flag of the latest piece classified: nonzero when its
  // literals go as 8 raw bits each (see Models::RawLiterals).
  uint32_t RawLiterals = 0;
  // The trials' estimators; the image encoders' delta trial uses them too.
  TrialEstimators Estimators;

  // Whole-file media type of a file's first read chunk, or 0. The add driver
  // asks only for chunks of 128 bytes or more; shorter ones give 0 here too.
  uint32_t DetectFileType(const uint8_t* data, uint32_t len);

  // Class of one piece; sets RawLiterals.
  uint32_t DetectBlockType(const uint8_t* piece, uint32_t len);

 private:
  // The media type of the first embedded header the scan accepts, which also
  // starts following that object; 0 when none is accepted or the scan ends
  // early on a WAV header with an unusable sample format.
  uint32_t ScanHeaders(const uint8_t* piece, uint32_t len);
  // Byte statistics: the class of a piece that is not part of a media object.
  uint32_t ClassifyByStatistics(const uint8_t* piece, uint32_t len);
};

// Record structure of a piece: the index 0..4 of the best stride of
// StrideTable, or -1. Mode 1 tests for record data, mode 0 whether a followed
// audio object still shows structure.
int32_t RecordStats(const uint8_t* piece, uint32_t len, int mode);

// Reads the width and height of a PGM/PPM header into media.Width and
// media.Height and returns their product (32-bit). Never reads past
// header[count - 1]; a number that is missing leaves the old value.
int32_t ParsePnmSize(const uint8_t* header, uint32_t count, MediaGeometry& media);
