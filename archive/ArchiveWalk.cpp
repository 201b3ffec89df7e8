#include "archive/ArchiveWalk.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/ArchiveTail.h"
#include "archive/Console.h"
#include "archive/PackedName.h"
#include "archive/RawIo.h"
#include "engine/Errors.h"

namespace {

constexpr const char* DamagedSegment = "its segment is damaged";
constexpr const char* UncountedSegment = "the archive header does not count its segment";

// What checking one segment found, in the order of trust: from TableDamaged
// on, the header itself checks out, so its BodyLength is taken to show where
// the next segment begins.
enum class SegmentState {
  Missing,       // the file ends before a whole segment header
  TooManyFiles,  // it counts more files than its BodyLength can hold
  NoFiles,       // it counts none: an add never writes a segment without files
  BodyPastEnd,   // its BodyLength runs past the end of the file
  TableDamaged,  // a record within its count does not read as written
  ExtraRecords,  // whole records stand where its chunks should begin
  BodyDamaged,   // its chunks do not fill its body
  SizesDamaged,  // its records' sizes do not add up to its TotalSize
  Intact,
};

struct SegmentCheck {
  SegmentState State;
  uint32_t Names;  // records, from the first, that read as written
  bool HeaderSound() const { return State >= SegmentState::TableDamaged; }
};

struct Records {
  uint32_t Names = 0;
  uint64_t Bytes = 0;  // the sum of their sizes, unless Overflow
  bool Overflow = false;
};

// Records, from the table's first, that read as written; at most limit.
Records ReadRecords(SegmentReader& reader, uint32_t limit) {
  reader.RewindTable();
  FileRecord record;
  char name[NameBufferSize];
  Records found;
  while (found.Names < limit && reader.NextName(record, name) == 0) {
    if (record.Size > UINT64_MAX - found.Bytes) found.Overflow = true;
    found.Bytes += record.Size;
    found.Names++;
  }
  return found;
}

uint32_t ReadableRecords(SegmentReader& reader, uint32_t limit) { return ReadRecords(reader, limit).Names; }

// Checks the segment at reader.Offset; an intact one is left with its table
// rewound and Streams set.
SegmentCheck CheckSegment(SegmentReader& reader, uint32_t chunkSize) {
  const int loaded = reader.ReadHeader();
  if (!reader.Loaded) return {SegmentState::Missing, 0};
  const SegmentHeader& header = reader.Header;
  const uint32_t count = header.FileCount;
  // A header that failed its checks has End cut to the file's end: the
  // records that lie in the file can still be named.
  if (count > header.BodyLength / MinTableEntry) return {SegmentState::TooManyFiles, ReadableRecords(reader, count)};
  if (count == 0) {
    // A zeroed header does not say where its table ends; the records that
    // follow it still name their files.
    if (header.BodyLength == 0) reader.ReadToFileEnd();
    return {SegmentState::NoFiles, ReadableRecords(reader, UINT32_MAX)};
  }
  if (loaded < 0) return {SegmentState::BodyPastEnd, ReadableRecords(reader, count)};
  const Records table = ReadRecords(reader, count);
  if (table.Names < count) return {SegmentState::TableDamaged, table.Names};
  if (reader.CheckStreams(chunkSize) == 0) {
    reader.RewindTable();
    bool summed = !table.Overflow && table.Bytes == header.TotalSize;
    return {summed ? SegmentState::Intact : SegmentState::SizesDamaged, count};
  }
  // A lowered FileCount leaves whole records where the chunks should begin,
  // naming the files the count lost. Coded bytes pass for a record about as
  // often as they hold a terminator and seven zero bytes just where a length
  // field points, so a damaged body is not taken for more records.
  const uint32_t all = ReadableRecords(reader, UINT32_MAX);
  return {all > count ? SegmentState::ExtraRecords : SegmentState::BodyDamaged, all};
}

void ReportDamage(uint32_t segment, const SegmentCheck& check, const SegmentHeader& header) {
  switch (check.State) {
    case SegmentState::TooManyFiles:
      ReportError("Segment %u is damaged: it counts %u files, more than its body can hold\n", segment,
                  header.FileCount);
      break;
    case SegmentState::NoFiles:
      ReportError("Segment %u is damaged: its header counts no file\n", segment);
      break;
    case SegmentState::BodyPastEnd:
      ReportError("Segment %u is damaged: its body runs past the end of the file\n", segment);
      break;
    case SegmentState::TableDamaged:
      ReportError("Segment %u is damaged: record %u of its file table is not as written; %u file(s) from it on cannot "
                  "be named\n",
                  segment, check.Names + 1, header.FileCount - check.Names);
      break;
    case SegmentState::ExtraRecords:
      ReportError("Segment %u is damaged: its file table holds %u files, not the %u it counts\n", segment, check.Names,
                  header.FileCount);
      break;
    case SegmentState::SizesDamaged:
      ReportError("Segment %u is damaged: the sizes in its file table do not add up to the %" PRIu64
                  " bytes its header counts\n",
                  segment, header.TotalSize);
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

// Whether an archive header, with its chunk size, stands at offset.
bool ArchiveHeaderAt(int fd, uint64_t offset, uint64_t length, uint32_t& chunkSize) {
  uint8_t image[ArchiveHeaderSize];
  if (length - offset < ArchiveHeaderSize || !ReadAt(fd, offset, image, ArchiveHeaderSize)) return false;
  ArchiveHeader found;
  found.Load(image);
  if (!found.IsValid()) return false;
  chunkSize = found.ChunkSize;
  return true;
}

// "segment N", or the archive header when N is 0.
std::string Behind(uint64_t segment) {
  return segment == 0 ? std::string("the archive header") : "segment " + std::to_string(segment);
}

// Names the files of every segment from reader.Offset to the end of the file,
// none of which the archive header counts; number is the first one's. An
// archive header at resume (where the tail's judgement found foreign bytes)
// is looked for behind a segment that is not whole: another archive behind
// what an add began.
void NameUncounted(int fd, SegmentReader& reader, uint64_t length, uint32_t chunkSize, uint64_t number,
                   SegmentVisitor& visitor, uint64_t resume) {
  while (reader.Offset < length) {
    // Another archive appended to this one: its segments follow its header.
    if (ArchiveHeaderAt(fd, reader.Offset, length, chunkSize)) {
      ReportError("Another archive's header stands behind %s\n", Behind(number - 1).c_str());
      reader.Offset += ArchiveHeaderSize;
      continue;
    }
    const uint64_t start = reader.Offset;
    const SegmentCheck check = CheckSegment(reader, chunkSize);
    uint32_t otherChunkSize;
    if (check.State != SegmentState::Intact && resume > start && ArchiveHeaderAt(fd, resume, length, otherChunkSize)) {
      NameFiles(reader, check.Names, visitor, UncountedSegment);
      reader.Offset = resume;
      number++;
      continue;
    }
    if (check.State != SegmentState::Intact) {
      ReportError("The %" PRIu64 " byte(s) behind %s are not a whole segment\n", length - start,
                  Behind(number - 1).c_str());
      NameFiles(reader, check.Names, visitor, UncountedSegment);
      return;
    }
    ReportError("Segment %" PRIu64 " is whole but the archive header does not count it\n", number);
    NameFiles(reader, reader.Header.FileCount, visitor, UncountedSegment);
    reader.NextSegment();
    number++;
  }
}

// Where the segments an add counted after the walk read the header end:
// they stand behind the counted ones, whole, and the header now counts
// them with their files and bytes. Anything else rewrote the header, and is
// damage.
int StepOverNewlyCounted(int fd, const ArchiveHeader& header, uint64_t length, uint64_t& end, bool& foreign,
                         int& readError) {
  uint8_t was[ArchiveHeaderSize], image[ArchiveHeaderSize];
  header.Store(was);
  if (!ReadAt(fd, 0, image, ArchiveHeaderSize)) {
    // A read the system refused is named as one; a file that now ends
    // inside its header was cut by something no add does.
    if (errno != 0) {
      readError = errno;
      return ErrArchiveRead;
    }
    ReportError("The archive was cut inside its header while it was read\n");
    foreign = true;
    return 0;
  }
  if (memcmp(was, image, ArchiveHeaderSize) == 0) return 0;
  ArchiveHeader now;
  now.Load(image);
  bool successor = now.IsValid() && now.ChunkSize == header.ChunkSize && now.SegmentCount > header.SegmentCount &&
                   now.FileCount >= header.FileCount && now.TotalSize >= header.TotalSize;
  uint64_t files = header.FileCount, bytes = header.TotalSize;
  SegmentReader reader(fd, length);
  reader.Offset = end;
  for (uint32_t s = header.SegmentCount; successor && s < now.SegmentCount; s++) {
    successor = CheckSegment(reader, header.ChunkSize).State == SegmentState::Intact;
    files += reader.Header.FileCount;
    bytes += reader.Header.TotalSize;
    reader.NextSegment();
  }
  if (successor && files == now.FileCount && bytes == now.TotalSize) {
    end = reader.Offset;
    return 0;
  }
  ReportError("The archive header was rewritten while it was read, and not as an add rewrites it\n");
  foreign = true;
  return 0;
}

// Judges what lies behind the counted segments, which end at
// walk.CountedEnd: nothing, what one interrupted add leaves (walk.Leftover),
// or damage, reported with the files of whatever segments stand there.
// The tail is judged as it stands now, with no add changing it meanwhile:
// the length and the header read again under the lock, and the segments
// an add counted since this walk began stepped over.
int JudgeBehindCounted(int fd, const ArchiveHeader& header, SegmentVisitor& visitor, ArchiveWalk& walk) {
  TailLock lock;
  VX_FORWARD(lock.Share(fd));
  const int64_t nowLength = FileLength(fd);
  if (nowLength < 0) {
    walk.ReadError = errno;
    return ErrArchiveRead;
  }
  const uint64_t current = uint64_t(nowLength);
  uint64_t end = walk.CountedEnd;
  bool rewritten = false;
  VX_FORWARD(StepOverNewlyCounted(fd, header, current, end, rewritten, walk.ReadError));
  if (rewritten) {
    walk.Damaged = true;
    return 0;
  }
  const uint64_t rest = current - std::min(current, end);
  if (rest == 0) return 0;
  TailVerdict tail;
  if (!walk.Damaged && header.SegmentCount > 0) {
    tail = JudgeTail(fd, end, current, header.ChunkSize);
    if (tail.Is == TailVerdict::Unreadable) {
      walk.ReadError = tail.Error;
      return ErrArchiveRead;
    }
    if (tail.Is == TailVerdict::Leftover || tail.Is == TailVerdict::WholeSegment) {
      walk.Leftover = rest;
      walk.LeftoverSegment = tail.Is == TailVerdict::WholeSegment;
      return 0;
    }
    ReportError("The %" PRIu64 " byte(s) behind the last counted segment are not what an interrupted add leaves: %s\n",
                rest, tail.What.c_str());
  } else if (!walk.Damaged) {
    ReportError("The archive header counts no segment, yet %" PRIu64 " byte(s) follow it\n", rest);
  }
  walk.Damaged = true;
  SegmentReader behind(fd, current);
  behind.Offset = end;
  NameUncounted(fd, behind, current, header.ChunkSize, uint64_t(header.SegmentCount) + 1, visitor, tail.At);
  return 0;
}

}  // namespace

int WalkArchive(int fd, const ArchiveHeader& header, SegmentVisitor& visitor, ArchiveWalk& walk) {
  walk = ArchiveWalk{};
  const int64_t fileLength = FileLength(fd);
  if (fileLength < 0) return ErrArchive;
  const uint64_t length = uint64_t(fileLength);
  SegmentReader reader(fd, length);
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool overflow = false;
  uint64_t reached = 0;  // files visited, named or counted in Unnamed
  bool segmentDamaged = false;
  // What the next segment must reach to be taken for one: behind a damaged
  // segment, where it begins is only as good as the damaged one's header.
  SegmentState least = SegmentState::Missing;
  uint32_t s = 0;
  for (; s < header.SegmentCount; s++) {
    const SegmentCheck check = CheckSegment(reader, header.ChunkSize);
    if (reader.ReadError != 0) {
      walk.ReadError = reader.ReadError;
      return ErrArchiveRead;
    }
    if (check.State == SegmentState::Missing || check.State < least) break;
    files += reader.Header.FileCount;
    if (reader.Header.TotalSize > UINT64_MAX - bytes) overflow = true;
    bytes += reader.Header.TotalSize;
    if (check.State == SegmentState::Intact) {
      VX_FORWARD(visitor.Intact(s, reader));
      reached += reader.Header.FileCount;
      least = SegmentState::Missing;
    } else {
      ReportDamage(s + 1, check, reader.Header);
      NameFiles(reader, check.Names, visitor, DamagedSegment);
      // Past the names, the count is all that is known of its files; it is
      // trusted where the body could hold them.
      uint64_t unnamed = 0;
      if (check.State == SegmentState::TableDamaged || check.State == SegmentState::BodyPastEnd)
        unnamed = reader.Header.FileCount - check.Names;
      walk.Unnamed += unnamed;
      reached += check.Names + unnamed;
      walk.Damaged = true;
      segmentDamaged = true;
      least = check.HeaderSound() ? SegmentState::TableDamaged : SegmentState::Intact;
    }
    reader.NextSegment();
  }
  if (s < header.SegmentCount) {
    walk.Damaged = true;
    // Only the header counts the files of the segments not found.
    const uint64_t lost = header.FileCount > reached ? header.FileCount - reached : 0;
    walk.Unnamed += lost;
    const std::string lostFiles =
        lost == 0 ? std::string() : "; " + std::to_string(lost) + " more file(s) the archive header counts are lost";
    if (length - reader.Offset < SegmentHeaderSize)
      ReportError("The archive header counts %u segments; the file ends before segment %u%s\n", header.SegmentCount,
                  s + 1, lostFiles.c_str());
    else if (s + 1 == header.SegmentCount)
      ReportError("Segment %u cannot be found: the damaged segment %u does not show where it begins%s\n", s + 1, s,
                  lostFiles.c_str());
    else
      ReportError("Segments %u to %u cannot be found: the damaged segment %u does not show where they begin%s\n",
                  s + 1, header.SegmentCount, s, lostFiles.c_str());
    return 0;
  }

  walk.CountedEnd = reader.Offset;
  const bool summed = files == header.FileCount && !overflow && bytes == header.TotalSize;
  if (!summed) {
    walk.Damaged = true;
    if (overflow)
      ReportError("The archive header counts %u file(s) of %" PRIu64 " bytes; its segments hold %" PRIu64
                  " whose sizes add up past a 64-bit total\n",
                  header.FileCount, header.TotalSize, files);
    else
      ReportError("The archive header counts %u file(s) of %" PRIu64 " bytes; its segments hold %" PRIu64
                  " of %" PRIu64 "\n",
                  header.FileCount, header.TotalSize, files, bytes);
  }
  // A damaged segment's own FileCount may be the damaged field: raised, the
  // tally would count files that never were; zeroed or beyond its body, the
  // files nothing names would go uncounted. With every counted segment
  // found, the archive header's count says how many files there are.
  if (segmentDamaged) {
    const uint64_t known = reached - walk.Unnamed;
    const uint64_t lost = header.FileCount > known ? header.FileCount - known : 0;
    if (lost > walk.Unnamed)
      ReportError("%" PRIu64 " more file(s) the archive header counts are in damaged segments and cannot be named\n",
                  lost - walk.Unnamed);
    walk.Unnamed = lost;
  }
  // Behind a damaged last segment nothing is judged: where it ends is
  // itself in doubt.
  if (least != SegmentState::Missing) return 0;
  return JudgeBehindCounted(fd, header, visitor, walk);
}
