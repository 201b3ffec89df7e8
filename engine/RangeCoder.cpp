#include "engine/RangeCoder.h"

#include <cstring>

void RangeCoder::Start(uint32_t mode, uint8_t* codeBuf, uint8_t* bitBuf, uint32_t size) {
  Mode = mode;
  Low = 0;
  CacheSize = 1;
  Range = 0xFFFFFFFF;
  Code = 0;
  Cache = 0;
  BitCount = 0;
  BitAcc = 0;
  BitFill = CodeFill = 0;
  Flushed = 0;
  CodeBuf = CodeCursor = codeBuf;
  BitBuf = BitCursor = bitBuf;
  Capacity = size;
  if (mode != ModeDecompress) {
    CodeLen = BitLen = size;
    return;
  }
  CodeLen = Fetch(true, CodeBuf);
  BitLen = Fetch(false, BitBuf);
  // Byte by byte through the normal take step, so a first chunk shorter than
  // five bytes (only a damaged or tiny-chunk session has one) hands over to
  // the next chunk instead of running off its end.
  TakeCodeByte();
  for (int i = 0; i < 4; i++) Code = (Code << 8) | TakeCodeByte();
}

uint32_t RangeCoder::Fetch(bool code, uint8_t* buf) {
  uint32_t len = 0;
  if (Io) {
    if (code) Io->ReadCodeChunk(buf, &len);
    else Io->ReadBitChunk(buf, &len);
  }
  if (len == 0 || len > Capacity) [[unlikely]] {
    // No further chunk: feed zeros. The decoded data is garbage that the
    // block layer's checks reject; what matters is that nothing is read
    // beyond what the stream delivered. A zero-capacity coder gets one zero
    // byte so the take step still has a byte to return.
    len = Capacity ? Capacity : 1;
    memset(buf, 0, len);
  }
  return len;
}

void RangeCoder::FetchCode() {
  Flushed += CodeFill;
  CodeLen = Fetch(true, CodeBuf);
  CodeFill = 0;
  CodeCursor = CodeBuf;
}

void RangeCoder::FetchCodeAfterLast() {
  CodeFill = CodeLen;
  FetchCode();
}

void RangeCoder::FetchBits() {
  Flushed += BitFill;
  BitLen = Fetch(false, BitBuf);
  BitFill = 0;
  BitCursor = BitBuf;
}

void RangeCoder::EmitCodeByte(uint8_t byte) {
  *CodeCursor++ = byte;
  if (++CodeFill == CodeLen) {
    Flushed += CodeFill;
    if (Io) Io->WriteCodeChunk(CodeBuf, CodeFill);
    CodeFill = 0;
    CodeCursor = CodeBuf;
  }
}

void RangeCoder::HandOverBits() {
  Flushed += BitFill;
  if (Io) Io->WriteBitChunk(BitBuf, BitFill);
  BitFill = 0;
  BitCursor = BitBuf;
}

void RangeCoder::ShiftLow() {
  if (uint32_t(Low) < 0xFF000000u || (Low >> 32) != 0) {
    uint8_t carry = uint8_t(Low >> 32);
    EmitCodeByte(uint8_t(Cache + carry));
    while (--CacheSize != 0) EmitCodeByte(uint8_t(0xFF + carry));
    Cache = uint8_t(Low >> 24);
  }
  CacheSize++;
  Low = uint32_t(Low) << 8;
}

void RangeCoder::Flush() {
  for (int i = 0; i < 5; i++) ShiftLow();
  // The pad byte never needs a hand-over test: ShiftLow hands a full buffer
  // over at once, so at least one position is free here.
  *CodeCursor++ = 0;
  CodeFill++;
  PutBitByte(uint8_t(BitAcc << (8 - BitCount)));
  PutBitByte(0);
  BitAcc = 0;
  BitCount = 0;
  if (Io) {
    Io->WriteCodeChunk(CodeBuf, CodeFill);
    Io->WriteBitChunk(BitBuf, BitFill);
  }
}
