// Both chunk streams of a session laid into one file descriptor.
//
// Chunk on disk (integers little endian):
//   byte  flags   bit 7 ChunkCodeStream: 1 = CodeStream chunk, 0 = BitStream
//                 bit 6 ChunkDefaultLength: no length field, the payload is
//                       the default length (the stream chunk size)
//                 bits 0..5 written as 0, ignored when reading
//   u32   length  only when bit 6 is clear
//   ...   payload
//
// Writers append at the descriptor's offset and never seek, so the two
// streams interleave in the order their buffers filled. There is no index and
// no terminator: each reader keeps its own file position and walks chunk
// headers from there, skipping the other stream's chunks without reading their
// payload. Because every header visit starts with a seek, the two readers
// share the descriptor without disturbing each other.
//
// FileDirectIO, after a Seek, walks the headers once for both readers: each
// header read is queued for the stream it belongs to, so the other reader
// finds its next chunk without visiting the same headers again. The chunks
// each reader gets, its position after each read and where a damaged file
// stops it are those of the separate walks. This walk reads at explicit
// offsets and leaves the descriptor where it stands.
//
// A length field is not bounded by the format, but the reader's buffer only
// holds the stream chunk size; a chunk announcing more can only come from a
// damaged file and is reported as an empty chunk, never read into the buffer.
//
// The framing walk lives in free functions so any container that stores the
// two streams (with its own default length) can reuse it.
#pragma once

#include <cstdint>

#include "engine/IOProcedures.h"
#include "engine/StopToken.h"

enum : uint8_t {
  ChunkCodeStream = 0x80,
  ChunkDefaultLength = 0x40,
};

// The header of a chunk of len bytes: the flag byte, then the u32 length
// unless len is defaultLength. Returns its size, 1 or 5.
uint32_t StoreChunkHeader(uint8_t header[5], uint8_t streamFlag, uint32_t len, uint32_t defaultLength);

// Writes one chunk at fd's current offset: the flag (stream | default-length
// bit when len == defaultLength), the u32 length unless defaulted, the
// payload. streamFlag is ChunkCodeStream or 0. Returns the payload write's
// result (platform write results are not otherwise examined).
int64_t WriteChunk(int fd, uint8_t streamFlag, const uint8_t* data, uint32_t len,
                   uint32_t defaultLength);

// Walks chunk headers from *pos to the next chunk of the wanted stream
// (streamFlag ChunkCodeStream or 0), advancing *pos past every chunk visited
// including the one found. Returns false when no complete header can be read
// (end of file); *pos then stays past the chunks skipped so far. On success
// the descriptor stands at the found chunk's payload and *len holds the
// announced payload length.
// Chunks must lie whole before end: one that does not ends the stream there.
// A read that a signal interrupts is made again unless stop asks for a stop
// (see RetryIo.h); then it counts as failed, as any read error does.
bool FindChunk(int fd, uint64_t* pos, uint8_t streamFlag, uint32_t defaultLength, uint32_t* len,
               uint64_t end = UINT64_MAX, StopToken stop = StopToken());

// FindChunk, then the payload read into buf. A chunk longer than capacity is
// reported with length 0 and not read. Returns false (buf and *len untouched)
// when no chunk header was found. A payload cut short by the end of the file
// is not detected: the announced length is reported and the rest of buf keeps
// its earlier contents.
bool ReadChunk(int fd, uint64_t* pos, uint8_t streamFlag, uint32_t defaultLength,
               uint32_t capacity, uint8_t* buf, uint32_t* len, uint64_t end = UINT64_MAX,
               StopToken stop = StopToken());

// The shape of the chunks in [begin, end), as WalkChunks found it.
struct ChunkSummary {
  // The last two chunks: flag byte (-1 when there is none) and payload length.
  int LastFlag = -1;
  int BeforeLastFlag = -1;
  uint32_t LastLength = 0;
};

// Reads every chunk header in [begin, end) without reading a payload. True
// when the chunks tile the range exactly: every header and payload lies
// inside it and the last payload ends at end. A header or payload that
// crosses end, or bytes that cannot be read, give false.
bool WalkChunks(int fd, uint64_t begin, uint64_t end, uint32_t defaultLength, ChunkSummary* summary);

class FileDirectIO final : public IOProcedures {
 public:
  int32_t Fd = -1;           // not owned: the archive object opens and closes it
  uint64_t Total = 0;        // byte counter for the owner; nothing depends on it
  uint64_t CodePos = 0;      // where the search for the next CodeStream chunk starts
  uint64_t BitPos = 0;       // where the search for the next BitStream chunk starts
  uint32_t ChunkLength = 0;  // default payload length = stream chunk size = read buffer size
  // No chunk that reaches past this offset is read: a session's chunks end
  // where its container says they do. Seek lifts it; SetLimit sets it.
  uint64_t Limit = UINT64_MAX;
  // The owner's stop request (CompressSettings::Stop): a chunk read
  // that a signal interrupts is made again only while it is not set.
  StopToken Stop;

  void Init() { Fd = -1; }
  void SetFd(int32_t fd) { Fd = fd; }
  void SetChunkLength(uint32_t length) { ChunkLength = length; }
  void SetLimit(uint64_t end) { Limit = end; }

  // Sets both read positions and Total to offset, lifts the limit, then
  // positions the descriptor there.
  int64_t Seek(uint64_t offset);
  int64_t Tell();
  // Plain descriptor I/O for container headers; Total grows by the requested
  // n whatever the platform call returned.
  int32_t Read(void* buf, uint32_t n);
  int32_t Write(const void* data, uint32_t n);
  // Little-endian integers of n bytes (1..8); no effect / 0 without a
  // descriptor. Total is not changed.
  void WriteInt(uint64_t value, uint32_t n);
  uint64_t ReadInt(uint32_t n);

  // Without a descriptor all four do nothing (reads leave buf and *len as
  // they were).
  void ReadCodeChunk(uint8_t* buf, uint32_t* len) override;
  void WriteCodeChunk(const uint8_t* data, uint32_t len) override;
  void ReadBitChunk(uint8_t* buf, uint32_t* len) override;
  void WriteBitChunk(const uint8_t* data, uint32_t len) override;

 private:
  // Chunks the shared walk passed that their stream has not read yet.
  struct PendingChunk {
    uint64_t Payload;
    uint32_t Length;
  };
  static constexpr uint32_t PendingLimit = 64;
  struct PendingChunks {
    PendingChunk Chunks[PendingLimit];
    uint32_t First = 0;
    uint32_t Count = 0;
  };
  PendingChunks Pending[2];  // [0] BitStream, [1] CodeStream
  uint64_t Walked = 0;       // every chunk header before this offset has been read
  bool SharedWalk = false;   // set by Seek; off again if a queue overflows

  void ReadStreamChunk(uint64_t* pos, uint8_t streamFlag, uint8_t* buf, uint32_t* len);
  void WriteStreamChunk(uint8_t streamFlag, const uint8_t* data, uint32_t len);
};
