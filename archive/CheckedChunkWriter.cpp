/*
 * Frames each code or bit chunk with a chunk header and writes both; after the first write that
 * fails, later chunks are dropped and that write's errno is kept.
 */
#include "archive/CheckedChunkWriter.h"

#include <cerrno>

#include "archive/RawIo.h"
#include "engine/FileDirectIO.h"

void CheckedChunkWriter::WriteCodeChunk(const uint8_t* data, uint32_t len) {
  Write(ChunkCodeStream, data, len);
}

void CheckedChunkWriter::WriteBitChunk(const uint8_t* data, uint32_t len) { Write(0, data, len); }

void CheckedChunkWriter::Write(uint8_t streamFlag, const uint8_t* data, uint32_t len) {
  if (Failed) return;
  uint8_t header[5];
  uint32_t headerSize = StoreChunkHeader(header, streamFlag, len, ChunkLength);
  // The || short-circuits, so a chunk whose header did not fully reach the file never has its data
  // written.
  if (!WriteAll(Fd, header, headerSize) || !WriteAll(Fd, data, len)) {
    Failed = true;
    Error = errno;
  }
}
