#include "engine/FileDirectIO.h"

#include <unistd.h>

#include <algorithm>

#include "engine/LittleEndian.h"
#include "engine/RetryIo.h"

uint32_t StoreChunkHeader(uint8_t header[5], uint8_t streamFlag, uint32_t len, uint32_t defaultLength) {
  header[0] = streamFlag;
  if (len == defaultLength) {
    header[0] |= ChunkDefaultLength;
    return 1;
  }
  Store32(header + 1, len);
  return 5;
}

int64_t WriteChunk(int fd, uint8_t streamFlag, const uint8_t* data, uint32_t len,
                   uint32_t defaultLength) {
  uint8_t header[5];
  uint32_t headerSize = StoreChunkHeader(header, streamFlag, len, defaultLength);
  // One write for the header keeps a chunk at two system calls.
  if (write(fd, header, headerSize) < 0) {
    // Failures of the platform writes are not reported by this layer.
  }
  return write(fd, data, len);
}

namespace {

// Reads the chunk header at `at` in one pread, leaving the descriptor where
// it was: its flag byte, the payload length and the payload's offset. False
// when the header is cut short by the end of file (a header cut inside its
// length field ends the stream like a missing one). The shared walk and
// WalkChunks visit headers at known offsets, and a seek and two reads per
// header were most of the cost of a tiny segment's session.
bool PeekChunkHeader(int fd, uint64_t at, uint32_t defaultLength, uint8_t* flag, uint32_t* length,
                     uint64_t* payload, StopToken stop) {
  uint8_t header[5];
  size_t got = ReadWhole(fd, header, sizeof header, at, stop);
  if (got < 1) return false;
  *flag = header[0];
  *length = defaultLength;
  *payload = at + 1;
  if (!(header[0] & ChunkDefaultLength)) {
    if (got < 5) return false;
    *length = Load32(header + 1);
    *payload += 4;
  }
  return true;
}

// PeekChunkHeader for a chunk that must lie whole in [at, end): header and
// payload. A length field from the file is only used once it passed this.
bool PeekChunkWithin(int fd, uint64_t at, uint64_t end, uint32_t defaultLength, uint8_t* flag,
                     uint32_t* length, uint64_t* payload, StopToken stop = StopToken()) {
  return at < end && PeekChunkHeader(fd, at, defaultLength, flag, length, payload, stop) && *payload <= end &&
         *length <= end - *payload;
}

}  // namespace

bool FindChunk(int fd, uint64_t* pos, uint8_t streamFlag, uint32_t defaultLength, uint32_t* len, uint64_t end,
               StopToken stop) {
  for (;;) {
    uint8_t flag;
    uint32_t length;
    uint64_t payload;
    if (!PeekChunkWithin(fd, *pos, end, defaultLength, &flag, &length, &payload, stop)) return false;
    *pos = payload + length;
    if ((flag & ChunkCodeStream) == streamFlag) {
      *len = length;
      return lseek(fd, off_t(payload), SEEK_SET) >= 0;
    }
  }
}

bool ReadChunk(int fd, uint64_t* pos, uint8_t streamFlag, uint32_t defaultLength,
               uint32_t capacity, uint8_t* buf, uint32_t* len, uint64_t end, StopToken stop) {
  uint32_t length;
  if (!FindChunk(fd, pos, streamFlag, defaultLength, &length, end, stop)) return false;
  if (length > capacity) {
    *len = 0;
    return true;
  }
  // A short or failed payload read is not detected (see the header).
  ReadWhole(fd, buf, length, AtDescriptorOffset, stop);
  *len = length;
  return true;
}

bool WalkChunks(int fd, uint64_t begin, uint64_t end, uint32_t defaultLength, ChunkSummary* summary) {
  *summary = ChunkSummary{};
  for (uint64_t at = begin; at != end;) {
    uint8_t flag;
    uint32_t length;
    uint64_t payload;
    if (!PeekChunkWithin(fd, at, end, defaultLength, &flag, &length, &payload)) return false;
    summary->BeforeLastFlag = summary->LastFlag;
    summary->LastFlag = flag;
    summary->LastLength = length;
    at = payload + length;
  }
  return true;
}

int64_t FileDirectIO::Seek(uint64_t offset) {
  CodePos = BitPos = Total = offset;
  Limit = UINT64_MAX;
  Walked = offset;
  Pending[0].Count = Pending[1].Count = 0;
  SharedWalk = true;
  return lseek(Fd, off_t(offset), SEEK_SET);
}

int64_t FileDirectIO::Tell() { return lseek(Fd, 0, SEEK_CUR); }

int32_t FileDirectIO::Read(void* buf, uint32_t n) {
  int32_t result = int32_t(read(Fd, buf, n));
  Total += n;
  return result;
}

int32_t FileDirectIO::Write(const void* data, uint32_t n) {
  int32_t result = int32_t(write(Fd, data, n));
  Total += n;
  return result;
}

void FileDirectIO::WriteInt(uint64_t value, uint32_t n) {
  if (Fd < 0) return;
  uint8_t bytes[8];
  n = std::min<uint32_t>(n, 8);
  PutLE(bytes, int64_t(value), n);
  if (write(Fd, bytes, n) < 0) {
    // Not reported, as for every plain write.
  }
}

uint64_t FileDirectIO::ReadInt(uint32_t n) {
  if (Fd < 0) return 0;
  uint8_t bytes[8] = {};
  n = std::min<uint32_t>(n, 8);
  if (read(Fd, bytes, n) < 0) return 0;
  return uint64_t(GetLE(bytes, int(n)));
}

void FileDirectIO::ReadStreamChunk(uint64_t* pos, uint8_t streamFlag, uint8_t* buf, uint32_t* len) {
  if (Fd < 0) return;
  if (SharedWalk) {
    PendingChunks& mine = Pending[streamFlag ? 1 : 0];
    while (mine.Count == 0) {
      uint8_t flag;
      uint32_t length;
      uint64_t payload;
      if (!PeekChunkWithin(Fd, Walked, Limit, ChunkLength, &flag, &length, &payload, Stop)) {
        // Where the separate walk of this stream would have stopped too.
        *pos = Walked;
        *len = 0;
        return;
      }
      PendingChunks& owner = Pending[(flag & ChunkCodeStream) ? 1 : 0];
      if (owner.Count == PendingLimit) {
        // One stream is far ahead of the other (only a damaged file gets
        // here: the writers keep them close). Both go back to walking on
        // their own from where their last chunk ended.
        SharedWalk = false;
        break;
      }
      owner.Chunks[(owner.First + owner.Count++) % PendingLimit] = {payload, length};
      Walked = payload + length;
    }
    if (SharedWalk) {
      const PendingChunk chunk = mine.Chunks[mine.First];
      mine.First = (mine.First + 1) % PendingLimit;
      mine.Count--;
      *pos = chunk.Payload + chunk.Length;
      *len = 0;
      if (chunk.Length <= ChunkLength) {
        // A short or failed payload read is not detected (see the header).
        ReadWhole(Fd, buf, chunk.Length, chunk.Payload, Stop);
        *len = chunk.Length;
      }
      Total = std::max(CodePos, BitPos);
      return;
    }
  }
  if (!ReadChunk(Fd, pos, streamFlag, ChunkLength, ChunkLength, buf, len, Limit, Stop)) {
    *len = 0;
    return;
  }
  Total = std::max(CodePos, BitPos);
}

void FileDirectIO::WriteStreamChunk(uint8_t streamFlag, const uint8_t* data, uint32_t len) {
  if (Fd < 0) return;
  WriteChunk(Fd, streamFlag, data, len, ChunkLength);
  Total += len;
}

void FileDirectIO::ReadCodeChunk(uint8_t* buf, uint32_t* len) {
  ReadStreamChunk(&CodePos, ChunkCodeStream, buf, len);
}
void FileDirectIO::WriteCodeChunk(const uint8_t* data, uint32_t len) {
  WriteStreamChunk(ChunkCodeStream, data, len);
}
void FileDirectIO::ReadBitChunk(uint8_t* buf, uint32_t* len) { ReadStreamChunk(&BitPos, 0, buf, len); }
void FileDirectIO::WriteBitChunk(const uint8_t* data, uint32_t len) {
  WriteStreamChunk(0, data, len);
}
