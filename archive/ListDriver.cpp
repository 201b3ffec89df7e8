// Archive::List: the stored names of every segment, read from the file
// tables only; the streams are skipped by each segment's BodyLength.
#include <climits>

#include "archive/Archive.h"
#include "archive/RawIo.h"
#include "archive/SegmentReader.h"
#include "archive/Wildcard.h"
#include "engine/Errors.h"

int Archive::List(int patternCount, char* const* patterns, std::vector<std::string>& names) {
  if (Fd < 0) return ErrArchive;
  int64_t length = FileLength(Fd);
  if (length < 0) return ErrArchive;
  SegmentReader reader(Fd, uint64_t(length));
  for (uint32_t s = 0; s < Header.SegmentCount; s++) {
    VX_FORWARD(reader.ReadHeader());
    for (uint32_t i = 0; i < reader.Header.FileCount; i++) {
      FileRecord record;
      char name[NameBufferSize];
      VX_FORWARD(reader.NextName(record, name));
      if (patternCount == 0) {
        names.emplace_back(name);
        continue;
      }
      for (int p = 0; p < patternCount; p++) {
        if (WildMatch(patterns[p], name)) {
          names.emplace_back(name);
          break;
        }
      }
    }
    reader.NextSegment();
  }
  return Header.FileCount > uint32_t(INT_MAX) ? INT_MAX : int(Header.FileCount);
}
