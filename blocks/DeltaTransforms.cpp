#include "blocks/DeltaTransforms.h"

#include <cstring>

#include "blocks/Scratch.h"
#include "engine/LittleEndian.h"

namespace {

// Decoding with the channel count fixed: each channel's running value stays
// in a register. Read back from the buffer instead, every sample waited for
// the store of the same channel's sample before it: TransformBench's inverse
// went from 1.6 to 5.2 GB/s for S=2 N=2 and from 1.3 to 3.7 GB/s for S=1 N=3
// with this (S=4 N=1, with the unrolled loads, from 1.1 to 13 GB/s).
template <uint32_t S, uint32_t N>
void UndeltaFrames(uint8_t* data, uint32_t samples) {
  if (samples <= N) return;
  uint32_t h[N];
#pragma GCC unroll 8
  for (uint32_t c = 0; c < N; ++c) h[c] = LoadLe<S>(data + c * S);
  uint32_t i = N;
  for (; i + N <= samples; i += N) {
    uint8_t* p = data + i * S;
#pragma GCC unroll 8
    for (uint32_t c = 0; c < N; ++c) {
      h[c] += LoadLe<S>(p + c * S);
      StoreLe<S>(p + c * S, h[c]);
    }
  }
  for (uint32_t c = 0; i < samples; ++i, ++c) {
    h[c] += LoadLe<S>(data + i * S);
    StoreLe<S>(data + i * S, h[c]);
  }
}

// Whole samples from n on, each added to the same channel's sample before it.
template <uint32_t S>
void Undelta(uint8_t* data, uint32_t samples, uint32_t n) {
  switch (n) {
    case 1: return UndeltaFrames<S, 1>(data, samples);
    case 2: return UndeltaFrames<S, 2>(data, samples);
    case 3: return UndeltaFrames<S, 3>(data, samples);
    case 4: return UndeltaFrames<S, 4>(data, samples);
    case 5: return UndeltaFrames<S, 5>(data, samples);
    case 6: return UndeltaFrames<S, 6>(data, samples);
    case 7: return UndeltaFrames<S, 7>(data, samples);
    case 8: return UndeltaFrames<S, 8>(data, samples);
    default:
      for (uint32_t i = n; i < samples; ++i) {
        uint8_t* p = data + i * S;
        StoreLe<S>(p, LoadLe<S>(p) + LoadLe<S>(p - n * S));
      }
  }
}

// Sample i of channel c is differenced against sample i - N, the previous
// sample of c (or 0 for the first frame), which is the per-channel history.
// Encoding walks backwards so every sample still holds its input value when
// the one after it is differenced against it; decoding walks forwards so it
// is already restored. Arithmetic wraps at 32 bits and only the low S bytes
// are stored, which is the modular arithmetic at the sample's width.
template <uint32_t S, bool Decode>
void DeltaWalk(uint8_t* data, uint32_t len, uint32_t n) {
  const uint32_t samples = len / S;
  const uint32_t partial = len % S;
  const uint32_t span = n * S;  // byte distance to the same channel's previous sample

  // A partial last sample keeps only its present low-order bytes, which
  // depend only on the low-order bytes of its value and of its history.
  auto codePartial = [&] {
    if (partial == 0) return;
    uint8_t* p = data + samples * S;
    uint32_t v = 0;
    for (uint32_t k = 0; k < partial; ++k) v |= uint32_t(p[k]) << (8 * k);
    uint32_t h = samples >= n ? LoadLe<S>(p - span) : 0;
    v = Decode ? v + h : v - h;
    for (uint32_t k = 0; k < partial; ++k) p[k] = uint8_t(v >> (8 * k));
  };

  if constexpr (Decode) {
    Undelta<S>(data, samples, n);
    codePartial();
  } else {
    codePartial();
    for (uint32_t i = samples; i-- > n;) {
      uint8_t* p = data + i * S;
      StoreLe<S>(p, LoadLe<S>(p) - LoadLe<S>(p - span));
    }
  }
}

template <bool Decode>
void Delta(uint8_t* data, uint32_t len, uint32_t sampleSize, uint32_t n) {
  if (n < 1 || n > DeltaMaxChannels) return;
  switch (sampleSize) {
    case 1: DeltaWalk<1, Decode>(data, len, n); break;
    case 2: DeltaWalk<2, Decode>(data, len, n); break;
    case 3: DeltaWalk<3, Decode>(data, len, n); break;
    case 4: DeltaWalk<4, Decode>(data, len, n); break;
    default: break;
  }
}

inline uint16_t Cell(const uint8_t* values, uint32_t k) {
  return uint16_t(values[2 * k] | (values[2 * k + 1] << 8));
}

inline void SetCell(uint8_t* values, uint32_t k, uint32_t v) {
  values[2 * k] = uint8_t(v);
  values[2 * k + 1] = uint8_t(v >> 8);
}

// Half of a cell read as signed 16-bit, rounded toward minus infinity.
inline uint32_t HalfSigned(uint16_t cell) { return uint32_t(int32_t(int16_t(cell)) >> 1); }

void Transpose(uint8_t* data, uint32_t len, uint32_t stride, uint32_t minLength, ScratchBuffer& scratch) {
  if (len < minLength) return;
  uint8_t* s = scratch.Get(len);
  if (s == nullptr) return;  // the owner sees scratch.OutOfMemory
  memcpy(s, data, len);
  uint8_t prev = 0;
  uint8_t* out = data;
  for (uint32_t j = 0; j < stride && j < len; ++j) {
    for (uint32_t pos = j; pos < len; pos += stride) {
      *out++ = uint8_t(s[pos] - prev);
      prev = s[pos];
    }
  }
}

void Untranspose(uint8_t* data, uint32_t len, uint32_t stride, uint32_t minLength, ScratchBuffer& scratch) {
  if (len < minLength) return;
  uint8_t* s = scratch.Get(len);
  if (s == nullptr) return;  // the owner sees scratch.OutOfMemory
  memcpy(s, data, len);
  uint8_t sum = 0;
  const uint8_t* in = s;
  for (uint32_t j = 0; j < stride && j < len; ++j) {
    for (uint32_t pos = j; pos < len; pos += stride) {
      sum = uint8_t(sum + *in++);
      data[pos] = sum;
    }
  }
}

}  // namespace

void DeltaEncode(uint8_t* data, uint32_t len, uint32_t sampleSize, uint32_t channels) {
  Delta<false>(data, len, sampleSize, channels);
}
void DeltaDecode(uint8_t* data, uint32_t len, uint32_t sampleSize, uint32_t channels) {
  Delta<true>(data, len, sampleSize, channels);
}

void DecorrelateChannels(uint8_t* values, int32_t count, int32_t channels) {
  if (channels < 2 || count < channels) return;
  const uint32_t n = uint32_t(channels);
  const uint32_t frames = uint32_t(count) / n;
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* v = values + 2 * f * n;
    for (uint32_t k = 0; k + 1 < n; ++k) SetCell(v, k, Cell(v, k + 1) - Cell(v, k));
    SetCell(v, n - 1, Cell(v, n - 1) - HalfSigned(Cell(v, n - 2)));
  }
}

void CorrelateChannels(uint8_t* values, int32_t count, int32_t channels) {
  if (channels < 2 || count < channels) return;
  const uint32_t n = uint32_t(channels);
  const uint32_t frames = uint32_t(count) / n;
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* v = values + 2 * f * n;
    uint32_t a = Cell(v, n - 1) + HalfSigned(Cell(v, n - 2));
    SetCell(v, n - 1, a);
    for (uint32_t k = n - 1; k-- > 0;) {
      a -= Cell(v, k);
      SetCell(v, k, a);
    }
  }
}

void TransposeDelta(uint8_t* data, uint32_t len, uint32_t stride, ScratchBuffer& scratch) {
  Transpose(data, len, stride, TransposeMinLength, scratch);
}
void TransposeUndelta(uint8_t* data, uint32_t len, uint32_t stride, ScratchBuffer& scratch) {
  Untranspose(data, len, stride, TransposeMinLength, scratch);
}
void TrialTransposeDelta(uint8_t* data, uint32_t len, uint32_t stride, ScratchBuffer& scratch) {
  Transpose(data, len, stride, TrialTransposeMinLength, scratch);
}
void TrialTransposeUndelta(uint8_t* data, uint32_t len, uint32_t stride, ScratchBuffer& scratch) {
  Untranspose(data, len, stride, TrialTransposeMinLength, scratch);
}
