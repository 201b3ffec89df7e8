#include "archive/CheckedChunkWriter.h"

#include <unistd.h>

#include "engine/FileDirectIO.h"

void CheckedChunkWriter::WriteCodeChunk(const uint8_t* data, uint32_t len) {
  Write(ChunkCodeStream, data, len);
}

void CheckedChunkWriter::WriteBitChunk(const uint8_t* data, uint32_t len) { Write(0, data, len); }

void CheckedChunkWriter::Write(uint8_t streamFlag, const uint8_t* data, uint32_t len) {
  if (Failed) return;
  // WriteChunk appends at the descriptor's offset, which moves only by what
  // reached the file: the distance travelled tells a whole chunk from a cut one.
  off_t before = lseek(Fd, 0, SEEK_CUR);
  WriteChunk(Fd, streamFlag, data, len, ChunkLength);
  off_t after = lseek(Fd, 0, SEEK_CUR);
  off_t expected = off_t(len) + (len == ChunkLength ? 1 : 5);
  if (before < 0 || after - before != expected) Failed = true;
}
