// Small reversible transforms that prepare media and record data for coding.
//
// Sample delta: every sample becomes its difference to the previous sample
// of the same channel. Samples are sampleSize bytes, little endian, and
// go to the channels in turn; the history starts at 0 in every
// call. A partial last sample is differenced at its own width (only its
// present low-order bytes take part), so nothing outside the buffer is
// touched.
//
// Channel decorrelation: within each frame of 16-bit cells every cell but the
// last becomes its right neighbour minus itself, and the last becomes itself
// minus half (arithmetic shift) of the new value before it. For stereo that
// is (right - left, right - ((right - left) >> 1)). A partial last frame is
// left alone.
//
// Stride-transpose delta: the record columns (every T-th byte from 0, then
// from 1, ...) are laid out one after another and byte-delta coded as one
// stream, the first byte of a column against the last of the one before.
// Below a minimum length the data is left unchanged: 512 bytes for blocks,
// 128 for the size-estimate trial.
//
// All arithmetic is modular in the width of the value worked on. None of
// these can fail; geometry outside the supported ranges leaves the data
// unchanged.
#pragma once

#include <cstdint>

class ScratchBuffer;

inline constexpr uint32_t TransposeMinLength = 512;
inline constexpr uint32_t TrialTransposeMinLength = 128;
inline constexpr uint32_t DeltaMaxChannels = 32;  // history room; callers use 1..8

// Sample size 1, 2, 3 or 4 and channel count 1..DeltaMaxChannels; anything
// else leaves data unchanged.
void DeltaEncode(uint8_t* data, uint32_t len, uint32_t sampleSize, uint32_t channels);
void DeltaDecode(uint8_t* data, uint32_t len, uint32_t sampleSize, uint32_t channels);

// values: count little-endian 16-bit cells; nothing happens for channels < 2.
void DecorrelateChannels(uint8_t* values, int32_t count, int32_t channels);
void CorrelateChannels(uint8_t* values, int32_t count, int32_t channels);

// stride: 1..len; the block layer passes StrideTable entries. The session's
// scratch buffer holds a copy of the data while it is rearranged.
void TransposeDelta(uint8_t* data, uint32_t len, uint32_t stride, ScratchBuffer& scratch);
void TransposeUndelta(uint8_t* data, uint32_t len, uint32_t stride, ScratchBuffer& scratch);
// With the trial's minimum length: what the record trial estimates.
void TrialTransposeDelta(uint8_t* data, uint32_t len, uint32_t stride, ScratchBuffer& scratch);
void TrialTransposeUndelta(uint8_t* data, uint32_t len, uint32_t stride, ScratchBuffer& scratch);
