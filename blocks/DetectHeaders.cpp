// Media headers: the whole-file detector, the scan for headers embedded in a
// piece, and the decimal width/height parser of PGM/PPM headers.
#include "blocks/DetectState.h"
#include "blocks/MediaContexts.h"  // MaxImageWidth: an image block carries 24 bits of width
#include "engine/LittleEndian.h"     // header fields are little endian wherever the host is

namespace {

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// White space as the C locale's isspace sees it.
inline bool IsSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Offsets of the fields read from each header, from its first byte.
constexpr uint32_t BmpFileSize = 2, BmpWidth = 18, BmpBitsPerPixel = 28;
constexpr uint32_t WavRiffSize = 4, WavChannels = 22, WavBitsPerSample = 34;
constexpr uint32_t TgaWidth = 12, TgaPixelBits = 16;
// The embedded scan looks at offsets up to len - ScanTail; no field lies
// further than 35 bytes past an offset, so the reads stay in the piece.
constexpr uint32_t ScanTail = 65;
static_assert(WavBitsPerSample + 2 <= ScanTail && BmpBitsPerPixel + 2 <= ScanTail);

bool IsWavHeader(const uint8_t* p) {
  return p[0] == 'R' && p[1] == 'I' && p[2] == 'F' && p[3] == 'F' && p[8] == 'W' && p[9] == 'A' &&
         p[10] == 'V' && p[11] == 'E';
}

// Sample format of a WAV header into media.SampleSize and media.Channels:
// 24-bit samples count as three 1-byte channels per channel. Returns whether
// the codec can take it (sample size 1..4, 1..8 channels); the values are
// set either way.
bool TakeWavFormat(const uint8_t* header, MediaGeometry& media) {
  media.SampleSize = Load16(header + WavBitsPerSample) >> 3;
  media.Channels = Load16(header + WavChannels);
  if (media.SampleSize == 3) {
    media.SampleSize = 1;
    media.Channels *= 3;
  }
  return media.SampleSize >= 1 && media.SampleSize <= 4 && media.Channels >= 1 && media.Channels <= 8;
}

// One "%d" conversion of scanf over text[pos..end): white space, an optional
// sign, then decimal digits, wrapping modulo 2^32 as they are read. The end of
// the buffer ends the number. Returns false, with value untouched, when no
// digit follows.
bool ReadDecimal(const uint8_t* text, uint32_t end, uint32_t& pos, uint32_t& value) {
  while (pos < end && IsSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos >= end || !IsDigit(text[pos])) return false;
  uint32_t v = 0;
  while (pos < end && IsDigit(text[pos])) v = v * 10 + uint32_t(text[pos++] - '0');
  value = negative ? 0u - v : v;
  return true;
}

// Width then height from text[start..end) into media.Width and media.Height;
// a missing number leaves the previous value. Returns the 32-bit product.
uint32_t ParsePnmNumbers(const uint8_t* text, uint32_t start, uint32_t end, MediaGeometry& media) {
  uint32_t pos = start;
  if (ReadDecimal(text, end, pos, media.Width)) ReadDecimal(text, end, pos, media.Height);
  return media.Width * media.Height;
}

// Where the numbers of a header of count bytes are read from: the first pair
// of adjacent digits at 2..count-33 (so a one-digit width is passed over),
// else count - 32; a short header is read from its third byte.
uint32_t PnmNumbersStart(const uint8_t* header, uint32_t count) {
  if (count <= 34) return 2;
  for (uint32_t k = 2; k <= count - 33; ++k)
    if (IsDigit(header[k]) && IsDigit(header[k + 1])) return k;
  return count - 32;
}

// The whole-file width rule: 0 is read as 1.
inline uint32_t FileWidth(uint32_t width) { return width == 0 ? 1 : width; }

}  // namespace

int32_t ParsePnmSize(const uint8_t* header, uint32_t count, MediaGeometry& media) {
  return int32_t(ParsePnmNumbers(header, PnmNumbersStart(header, count), count, media));
}

uint32_t DetectState::DetectFileType(const uint8_t* data, uint32_t len) {
  if (len < 128) return 0;
  if (data[0] == 'B' && data[1] == 'M') {
    const uint32_t bits = Load16(data + BmpBitsPerPixel);
    const uint32_t width = FileWidth(Load32(data + BmpWidth));
    if ((bits != 24 && bits != 8) || width > MaxImageWidth) return 0;
    Media.SampleSize = 1;
    Media.Channels = bits == 24 ? 3 : 1;
    Media.Width = width;
    return bits == 24 ? BlockImageBgr : BlockImageGrey;
  }
  if (data[0] == 'P') {
    // P6 needs a newline after the signature, P5 does not. The pixel count is
    // compared with the chunk's byte count, so an image that fits into the
    // first chunk is left to the per-piece detector.
    if (data[1] == '6' && data[2] != '\n') return 0;
    if (data[1] != '5' && data[1] != '6') return 0;
    const uint32_t pixels = uint32_t(ParsePnmSize(data, len, Media));
    if (pixels <= len) return 0;
    if (FileWidth(Media.Width) > MaxImageWidth) return 0;
    Media.Width = FileWidth(Media.Width);
    Media.SampleSize = 1;
    Media.Channels = data[1] == '6' ? 3 : 1;
    return data[1] == '6' ? BlockImageRgb : BlockImageGrey;
  }
  if (IsWavHeader(data)) return TakeWavFormat(data, Media) ? uint32_t(BlockAudio) : 0;
  if (data[0] == 0 && data[1] == 0 && data[3] == 0 && (data[2] == 2 || data[2] == 10) &&
      (data[TgaPixelBits] == 24 || data[TgaPixelBits] == 32)) {
    // 32-bit pixels are coded as if they had 3 bytes.
    Media.Channels = 3;
    Media.SampleSize = 1;
    Media.Width = FileWidth(Load16(data + TgaWidth));
    return BlockImageBgr;
  }
  return 0;
}

uint32_t DetectState::ScanHeaders(const uint8_t* piece, uint32_t len) {
  if (len < ScanTail) return 0;
  // Every PGM/PPM header at offset i reads its numbers from the first digit
  // pair at i+2..len-33, or from len-32 when there is none. The limit is the
  // same for every offset, so one forward search serves the whole scan and a
  // piece full of "P5\n" stays linear. pairAt is the first pair at or after
  // the last search start (len - 32 when there is none).
  const uint32_t lastPair = len - 33;
  uint32_t pairAt = 0;
  auto numbersStart = [&](uint32_t from) {
    if (pairAt < from) {
      pairAt = from;
      while (pairAt <= lastPair && !(IsDigit(piece[pairAt]) && IsDigit(piece[pairAt + 1]))) ++pairAt;
      if (pairAt > lastPair) pairAt = len - 32;
    }
    return pairAt;
  };

  for (uint32_t i = 0; i + ScanTail <= len; ++i) {
    const uint8_t* h = piece + i;
    const uint32_t tail = len - i;  // bytes from the header to the piece end
    if (h[0] == 'B' && h[1] == 'M') {
      const uint32_t size = Load32(h + BmpFileSize);
      const uint32_t width = Load32(h + BmpWidth);
      const uint32_t bits = Load16(h + BmpBitsPerPixel);
      if (width < 1 || width > 65535) continue;
      // A 24-bit image must reach past the piece; an 8-bit one must declare
      // more than 1024 bytes beyond the header's tail, which a header whose
      // size ends inside the piece also passes through the wrap.
      if ((bits == 24 && size > len) || (bits == 8 && size - tail > 1024)) {
        Media.SampleSize = 1;
        Media.Channels = bits == 24 ? 3 : 1;
        Media.Width = width;
        Type = bits == 24 ? BlockImageBgr : BlockImageGrey;
        Remaining = int32_t(size - tail);
        return uint32_t(Type);
      }
    } else if (h[0] == 'P' && (h[1] == '5' || h[1] == '6') && h[2] == '\n') {
      const uint32_t pixels = ParsePnmNumbers(piece, numbersStart(i + 2), len, Media);
      const uint32_t bytes = h[1] == '6' ? 3 * pixels : pixels;
      if (bytes > len && Media.Width > 16 && Media.Height > 16 && Media.Width <= MaxImageWidth) {
        Media.SampleSize = 1;
        Media.Channels = h[1] == '6' ? 3 : 1;
        Type = h[1] == '6' ? BlockImageRgb : BlockImageGrey;
        Remaining = int32_t(bytes - tail);
        return uint32_t(Type);
      }
    } else if (IsWavHeader(h)) {
      if (!TakeWavFormat(h, Media)) return 0;
      Type = BlockAudio;
      Remaining = int32_t(Load32(h + WavRiffSize) - tail);
      return BlockAudio;
    }
  }
  return 0;
}
