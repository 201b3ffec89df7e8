// Archive::List: the stored names of every segment, read from the file
// tables only; the streams are skipped by each segment's BodyLength. Names
// go to the caller one at a time as the tables are walked, so listing costs
// no memory per name.
#include <climits>

#include "archive/Archive.h"
#include "archive/RawIo.h"
#include "archive/SegmentReader.h"
#include "archive/Wildcard.h"
#include "engine/Errors.h"

int Archive::List(int patternCount, char* const* patterns, void (*found)(void* context, const char* name),
                  void* context) {
  if (Fd < 0) return ErrArchive;
  int64_t length = FileLength(Fd);
  if (length < 0) return ErrArchive;
  SegmentReader reader(Fd, uint64_t(length));
  uint64_t records = 0;
  for (uint32_t s = 0; s < Header.SegmentCount; s++) {
    VX_FORWARD(reader.ReadHeader());
    for (uint32_t i = 0; i < reader.Header.FileCount; i++) {
      FileRecord record;
      char name[NameBufferSize];
      VX_FORWARD(reader.NextName(record, name));
      if (patternCount == 0) {
        found(context, name);
        continue;
      }
      for (int p = 0; p < patternCount; p++) {
        if (WildMatch(patterns[p], name)) {
          found(context, name);
          break;
        }
      }
    }
    records += reader.Header.FileCount;
    reader.NextSegment();
  }
  // The header's count is written with the last segment; a mismatch means
  // one of the two was damaged.
  VX_CHECK(records == Header.FileCount);
  return Header.FileCount > uint32_t(INT_MAX) ? INT_MAX : int(Header.FileCount);
}

int Archive::List(int patternCount, char* const* patterns, std::vector<std::string>& names) {
  return List(
      patternCount, patterns,
      [](void* context, const char* name) { static_cast<std::vector<std::string>*>(context)->emplace_back(name); },
      &names);
}
