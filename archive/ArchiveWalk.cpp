#include "archive/ArchiveWalk.h"

#include <cinttypes>
#include <cstdint>

#include "archive/Console.h"
#include "archive/PackedName.h"
#include "archive/RawIo.h"
#include "engine/Errors.h"

namespace {

constexpr const char* DamagedSegment = "its segment is damaged";
constexpr const char* UncountedSegment = "the archive header does not count its segment";

// What checking one segment found.
enum class SegmentState {
  Missing,       // the file ends before a whole segment header
  BodyPastEnd,   // its BodyLength runs past the end of the file
  TooManyFiles,  // it counts more files than its body can hold
  TableDamaged,  // a record within its count does not read as written
  ExtraRecords,  // whole records stand where its chunks should begin
  BodyDamaged,   // its chunks do not fill its body
  Intact,
};

struct SegmentCheck {
  SegmentState State;
  uint32_t Names;  // records, from the first, that read as written
};

// Records, from the table's first, that read as written; at most limit.
uint32_t ReadableRecords(SegmentReader& reader, uint32_t limit) {
  reader.RewindTable();
  FileRecord record;
  char name[NameBufferSize];
  uint32_t n = 0;
  while (n < limit && reader.NextName(record, name) == 0) n++;
  return n;
}

// Checks the segment at reader.Offset; an intact one is left with its table
// rewound and Streams set.
SegmentCheck CheckSegment(SegmentReader& reader, uint32_t chunkSize) {
  const int loaded = reader.ReadHeader();
  if (!reader.Loaded) return {SegmentState::Missing, 0};
  const uint32_t count = reader.Header.FileCount;
  if (loaded < 0) {
    // End was cut to the file's end: the records that lie in the file can
    // still be named.
    bool pastEnd = reader.Header.BodyLength > reader.End - reader.TableStart;
    return {pastEnd ? SegmentState::BodyPastEnd : SegmentState::TooManyFiles, ReadableRecords(reader, count)};
  }
  const uint32_t names = ReadableRecords(reader, count);
  if (names < count) return {SegmentState::TableDamaged, names};
  if (reader.CheckStreams(chunkSize) == 0) {
    reader.RewindTable();
    return {SegmentState::Intact, count};
  }
  // A lowered FileCount leaves whole records where the chunks should begin,
  // naming the files the count lost. Coded bytes pass for a record about as
  // often as they hold a terminator and seven zero bytes just where a length
  // field points, so a damaged body is not taken for more records.
  const uint32_t all = ReadableRecords(reader, UINT32_MAX);
  return {all > count ? SegmentState::ExtraRecords : SegmentState::BodyDamaged, all};
}

void ReportDamage(uint32_t segment, const SegmentCheck& check, uint32_t count) {
  switch (check.State) {
    case SegmentState::BodyPastEnd:
      ReportError("Segment %u is damaged: its body runs past the end of the file\n", segment);
      break;
    case SegmentState::TooManyFiles:
      ReportError("Segment %u is damaged: it counts %u files, more than its body can hold\n", segment, count);
      break;
    case SegmentState::TableDamaged:
      ReportError("Segment %u is damaged: record %u of its file table is not as written; %u file(s) from it on cannot "
                  "be named\n",
                  segment, check.Names + 1, count - check.Names);
      break;
    case SegmentState::ExtraRecords:
      ReportError("Segment %u is damaged: its file table holds %u files, not the %u it counts\n", segment, check.Names,
                  count);
      break;
    default:
      ReportError("Segment %u is damaged: its chunks do not fill its body\n", segment);
  }
}

// Hands the first names of the table to the visitor as files not vouched for.
void NameFiles(SegmentReader& reader, uint32_t names, SegmentVisitor& visitor, const char* why) {
  reader.RewindTable();
  FileRecord record;
  char name[NameBufferSize];
  for (uint32_t i = 0; i < names && reader.NextName(record, name) == 0; i++) visitor.Unverified(name, why);
}

}  // namespace

int WalkArchive(int fd, const ArchiveHeader& header, SegmentVisitor& visitor, ArchiveWalk& walk) {
  walk = ArchiveWalk{};
  const int64_t length = FileLength(fd);
  if (length < 0) return ErrArchive;
  SegmentReader reader(fd, uint64_t(length));
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool adrift = false;  // the last segment was damaged, so where it ends is a guess
  uint32_t s = 0;
  for (; s < header.SegmentCount; s++) {
    const SegmentCheck check = CheckSegment(reader, header.ChunkSize);
    if (check.State == SegmentState::Missing || (adrift && check.State != SegmentState::Intact)) break;
    files += reader.Header.FileCount;
    bytes += reader.Header.TotalSize;
    if (check.State == SegmentState::Intact) {
      VX_FORWARD(visitor.Intact(s, reader));
      adrift = false;
    } else {
      ReportDamage(s + 1, check, reader.Header.FileCount);
      NameFiles(reader, check.Names, visitor, DamagedSegment);
      if (check.State == SegmentState::TableDamaged) walk.Unnamed += reader.Header.FileCount - check.Names;
      walk.Damaged = true;
      adrift = true;
    }
    reader.NextSegment();
  }
  if (s < header.SegmentCount) {
    walk.Damaged = true;
    if (adrift && s + 1 == header.SegmentCount)
      ReportError("Segment %u cannot be found: the damaged segment %u does not show where it begins\n", s + 1, s);
    else if (adrift)
      ReportError("Segments %u to %u cannot be found: the damaged segment %u does not show where they begin\n", s + 1,
                  header.SegmentCount, s);
    else
      ReportError("The archive header counts %u segments; the file ends after %u\n", header.SegmentCount, s);
    return 0;
  }

  walk.CountedEnd = reader.Offset;
  const bool summed = files == header.FileCount && bytes == header.TotalSize;
  if (!summed) {
    walk.Damaged = true;
    ReportError("The archive header counts %u file(s) of %" PRIu64 " bytes; its segments hold %" PRIu64
                " of %" PRIu64 "\n",
                header.FileCount, header.TotalSize, files, bytes);
  }
  const uint64_t rest = uint64_t(length) - walk.CountedEnd;
  if (rest == 0) return 0;
  SegmentCheck behind = CheckSegment(reader, header.ChunkSize);
  // An add writes no segment without files; its placeholder header counts none.
  auto whole = [&] { return behind.State == SegmentState::Intact && reader.Header.FileCount > 0; };
  if (summed) {
    walk.Leftover = rest;
    walk.LeftoverSegment = whole();
    return 0;
  }
  for (uint64_t extra = uint64_t(header.SegmentCount) + 1; whole(); extra++) {
    ReportError("Segment %" PRIu64 " is whole but the archive header does not count it\n", extra);
    NameFiles(reader, reader.Header.FileCount, visitor, UncountedSegment);
    reader.NextSegment();
    behind = CheckSegment(reader, header.ChunkSize);
  }
  return 0;
}
