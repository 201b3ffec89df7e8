#include "archive/SegmentReader.h"

#include <cstring>

#include "archive/RawIo.h"
#include "engine/Errors.h"

namespace {

// Smallest table entry: a FileRecord and a PackedName of prefix byte and terminator.
constexpr uint64_t MinTableEntry = FileRecordSize + 2;

}  // namespace

int SegmentReader::ReadHeader() {
  VX_CHECK(Offset <= FileLength && FileLength - Offset >= SegmentHeaderSize);
  uint8_t image[SegmentHeaderSize];
  VX_CHECK(ReadAt(Fd, Offset, image, SegmentHeaderSize));
  Header.Load(image);
  TableStart = Offset + SegmentHeaderSize;
  VX_CHECK(Header.BodyLength <= FileLength - TableStart);
  VX_CHECK(Header.FileCount <= Header.BodyLength / MinTableEntry);
  End = TableStart + Header.BodyLength;
  Position = TableStart;
  Previous[0] = 0;
  return 0;
}

int SegmentReader::NextName(FileRecord& record, char* name) {
  name[0] = 0;
  VX_CHECK(End - Position >= FileRecordSize);
  uint8_t image[FileRecordSize];
  VX_CHECK(ReadAt(Fd, Position, image, FileRecordSize));
  record.Load(image);
  VX_CHECK(record.NameLength >= 2 && record.NameLength <= MaxPackedName);
  VX_CHECK(End - Position - FileRecordSize >= record.NameLength);
  uint8_t packed[MaxPackedName];
  VX_CHECK(ReadAt(Fd, Position + FileRecordSize, packed, record.NameLength));
  VX_FORWARD(UnpackName(name, packed, record.NameLength, Previous));
  Position += FileRecordSize + record.NameLength;
  strcpy(Previous, name);
  return 0;
}
