#include "archive/ArchiveTail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/ArchiveRecords.h"
#include "archive/Interrupt.h"
#include "archive/PackedName.h"
#include "archive/RawIo.h"
#include "engine/Errors.h"
#include "engine/FileDirectIO.h"
#include "engine/LittleEndian.h"
#include "engine/RetryIo.h"

namespace {

// The smallest unit a disk writes whole: a block the disk got only in part,
// or not at all, reads as zeros from some byte to its end.
constexpr uint64_t DiskBlock = 512;
// A table entry at its longest; each ends in a terminator and the filler.
constexpr uint64_t MaxTableEntry = FileRecordSize + MaxPackedName;
constexpr uint32_t EntryEndZeros = 1 + PackedNameFiller;
constexpr uint64_t MinEntry = FileRecordSize + 2 + PackedNameFiller;
// The window an add gives its segment: its input's size and 1 KiB, at most
// the -b limit (64 KiB to 512 MiB).
constexpr uint32_t SmallestWindow = 1024;
constexpr uint32_t LargestWindow = 512u << 20;

std::string At(uint64_t offset) { return "at byte " + std::to_string(offset); }

class TailJudge {
 public:
  TailJudge(int fd, uint64_t start, uint64_t length, uint32_t chunkSize)
      : Fd(fd), Start(start), Length(length), ChunkSize(chunkSize) {}

  TailVerdict Judge() {
    if (Length <= Start) return {};
    if (Length - Start >= ArchiveHeaderSize) {
      uint8_t image[ArchiveHeaderSize];
      if (!Read(Start, image, ArchiveHeaderSize)) return Unreadable(Start);
      ArchiveHeader other;
      other.Load(image);
      if (other.IsValid()) return Damage(Start, "another archive's header stands there");
    }
    return SegmentHead();
  }

 private:
  // False with errno 0 past the length, as a read at the end of the file.
  bool Read(uint64_t at, void* out, size_t n) {
    if (at > Length || n > Length - at) {
      errno = 0;
      return false;
    }
    return ReadAt(Fd, at, out, n);
  }

  // Whether a lost stretch (zeros to the end of a block, or of the file)
  // begins within [from, to).
  bool LostWithin(uint64_t from, uint64_t to) {
    to = std::min(to, Length);
    for (uint64_t at = from; at < to;) {
      const uint64_t end = std::min(Length, (at / DiskBlock + 1) * DiskBlock);
      uint8_t block[DiskBlock];
      if (!Read(at, block, size_t(end - at))) return false;
      uint64_t zerosFrom = end;
      while (zerosFrom > at && block[zerosFrom - 1 - at] == 0) zerosFrom--;
      if (zerosFrom < end && zerosFrom < to) return true;
      at = end;
    }
    return false;
  }
  bool Lost(uint64_t at) { return LostWithin(at, at + 1); }

  TailVerdict Result(TailVerdict::Kind kind) {
    TailVerdict v;
    v.Is = kind;
    return v;
  }
  TailVerdict Cut() { return Result(TailVerdict::Leftover); }
  TailVerdict Damage(uint64_t at, const std::string& what) {
    TailVerdict v;
    v.Is = TailVerdict::Foreign;
    v.At = at;
    v.What = what + " (" + At(at) + ")";
    return v;
  }
  // A read refused is the system's doing, not the bytes': the command names
  // it as a read error. One that met the end of the file found it cut
  // shorter than its length said, as a cut leftover is.
  TailVerdict Unreadable(uint64_t at) {
    if (errno == 0) return Cut();
    TailVerdict v;
    v.Is = TailVerdict::Unreadable;
    v.At = at;
    v.Error = errno;
    return v;
  }

  // The segment header: a field is judged where none of its bytes may have
  // been lost.
  TailVerdict SegmentHead() {
    const size_t present = size_t(std::min<uint64_t>(SegmentHeaderSize, Length - Start));
    uint8_t image[SegmentHeaderSize] = {};
    if (!Read(Start, image, present)) return Unreadable(Start);
    bool lost[SegmentHeaderSize] = {};
    for (size_t i = 0; i < present; i++) lost[i] = image[i] == 0 && Lost(Start + i);
    auto known = [&](size_t at, size_t width) {
      if (at + width > present) return false;
      for (size_t i = at; i < at + width; i++)
        if (lost[i]) return false;
      return true;
    };
    SegmentHeader header;
    header.Load(image);
    const bool bodyKnown = known(0, 8), countKnown = known(16, 4);
    const char* wrong = nullptr;
    if (known(24, 4) && header.Reserved != 0) wrong = "its reserved field is not 0";
    if (countKnown && header.FileCount == 0) wrong = "it counts no file";
    if (known(20, 4) && (header.Window < SmallestWindow || header.Window > LargestWindow))
      wrong = "its window is not one an add gives";
    TableStart = Start + SegmentHeaderSize;
    // Only the first write leaves a segment header cut short, and there its
    // BodyLength is 0.
    for (size_t i = 0; i < std::min<size_t>(present, 8) && present < SegmentHeaderSize; i++)
      if (image[i] != 0) wrong = "it is cut short, and its BodyLength is not 0";
    if (bodyKnown && header.BodyLength != 0) {
      const uint64_t leastTable = uint64_t(countKnown ? header.FileCount : 1) * MinEntry;
      if (countKnown && header.FileCount > header.BodyLength / MinEntry)
        wrong = "it counts more files than its body can hold";
      // The rewritten header follows the whole table, which was flushed.
      else if (Length < TableStart + leastTable)
        wrong = "it is the rewritten one, and its file table is cut short";
      else if (Length > TableStart && Length - TableStart > header.BodyLength)
        return Damage(TableStart + header.BodyLength, std::to_string(Length - TableStart - header.BodyLength) +
                                                          " byte(s) follow the end its segment header gives");
      Final = true;
      BodyEnd = TableStart + header.BodyLength;
    }
    if (wrong != nullptr) return Damage(Start, std::string("a segment header an add never writes: ") + wrong);
    if (countKnown) Count = header.FileCount;
    return Table(countKnown);
  }

  // The file table's records, each read as written, up to the count when it
  // is known; where the count is lost, the table is all an add had written.
  TailVerdict Table(bool countKnown) {
    char previous[NameBufferSize] = "";
    char name[NameBufferSize];
    uint64_t at = TableStart;
    for (uint32_t k = 0; !countKnown || k < Count; k++) {
      if (Length - std::min(Length, at) < FileRecordSize) return Cut();
      uint8_t image[FileRecordSize + MaxPackedName];
      if (!Read(at, image, FileRecordSize)) return Unreadable(at);
      FileRecord record;
      record.Load(image);
      uint64_t end = at + FileRecordSize + record.NameLength;
      const bool fits = record.NameLength >= 2 + PackedNameFiller && record.NameLength <= MaxPackedName;
      if (fits && end > Length) return Cut();
      bool sound = fits && Read(at + FileRecordSize, image + FileRecordSize, record.NameLength) &&
                   UnpackName(name, image + FileRecordSize, record.NameLength, previous) == 0;
      if (!sound) {
        if (LostWithin(at, fits ? end : at + FileRecordSize)) return LostTable(at, countKnown);
        return Damage(at, "record " + std::to_string(k + 1) + " of its file table is not as an add writes it");
      }
      strcpy(previous, name);
      at = end;
    }
    return Chunks(at);
  }

  // A table whose records cannot be followed past a lost block: no chunk
  // was written yet, so the rest is table bytes, every entry ending in a
  // run of zeros, and no more than the count's entries.
  TailVerdict LostTable(uint64_t at, bool countKnown) {
    if (countKnown && Length - TableStart > uint64_t(Count) * MaxTableEntry)
      return Damage(at, "more bytes follow than its file table of " + std::to_string(Count) + " record(s) can hold");
    uint64_t since = at;  // just behind the last run of zeros that can end an entry
    uint32_t zeros = 0;
    std::vector<uint8_t> piece(1 << 16);
    for (uint64_t from = at; from < Length;) {
      const size_t n = size_t(std::min<uint64_t>(piece.size(), Length - from));
      if (!Read(from, piece.data(), n)) return Unreadable(from);
      for (size_t i = 0; i < n; i++) {
        zeros = piece[i] == 0 ? zeros + 1 : 0;
        if (zeros >= EntryEndZeros) since = from + i + 1;
        if (from + i + 1 - since > MaxTableEntry) return Damage(since, "what follows is not a file table's records");
      }
      from += n;
    }
    return Cut();
  }

  // The chunks from the end of the table: each header where the last one
  // ends, a lost one taken for a whole chunk.
  TailVerdict Chunks(uint64_t at) {
    const uint64_t lastTwo = 2 * (uint64_t(ChunkSize) + 4);
    bool lossSeen = false;
    for (;;) {
      if (at >= Length) return Cut();
      uint8_t header[5] = {};
      const size_t got = size_t(std::min<uint64_t>(5, Length - at));
      if (!Read(at, header, got)) return Unreadable(at);
      const uint32_t length = Load32(header + 1);
      if (header[0] == (ChunkCodeStream | ChunkDefaultLength) || header[0] == ChunkDefaultLength) {
        at += 1 + uint64_t(ChunkSize);
        continue;
      }
      if (header[0] == ChunkCodeStream) {
        if (got < 5) return Cut();
        // Its length field may have lost its high bytes: then where the
        // last chunk begins is not known.
        const bool uncertain = LostWithin(at + 1, at + 5);
        if (length != 0 && length < ChunkSize) {
          TailVerdict last = LastBitChunk(at + 5 + length, lossSeen);
          return last.Is == TailVerdict::Foreign && uncertain ? Cut() : last;
        }
        if (uncertain && Length - at <= lastTwo) return Cut();
        break;
      }
      if (header[0] == 0) {
        if (got < 5) return Cut();
        // The session's last chunk, behind a whole last CodeStream chunk.
        if (length < ChunkSize && at + 5 + length >= Length) return Ends(at + 5 + length, lossSeen);
        if (LostWithin(at, at + 5)) {
          // From here on, the last two chunks may have been lost.
          if (Length - at <= lastTwo) return Cut();
          if (Lost(at)) {
            lossSeen = true;
            at += 1 + uint64_t(ChunkSize);
            continue;
          }
        }
      }
      break;
    }
    return Damage(at, "a chunk must begin there, and the byte is not a chunk header");
  }

  TailVerdict LastBitChunk(uint64_t at, bool lossSeen) {
    if (at >= Length) return Cut();
    uint8_t header[5] = {};
    const size_t got = size_t(std::min<uint64_t>(5, Length - at));
    if (!Read(at, header, got)) return Unreadable(at);
    if (header[0] != 0) return Damage(at, "the session's last chunk must begin there, and the byte is not its header");
    if (got < 5) return Cut();
    const uint32_t length = Load32(header + 1);
    if (length < ChunkSize && at + 5 + length >= Length) return Ends(at + 5 + length, lossSeen);
    if (LostWithin(at, at + 5) && Length - at <= uint64_t(ChunkSize) + 4) return Cut();
    const uint64_t end = length < ChunkSize ? at + 5 + length : at;
    return Damage(end, std::to_string(Length - end) + " byte(s) follow the last chunk of its session");
  }

  // The session's chunks end at end (the file's end or beyond).
  TailVerdict Ends(uint64_t end, bool lossSeen) {
    if (end == Length && Final && !lossSeen && end == BodyEnd) return Result(TailVerdict::WholeSegment);
    return Cut();
  }

  int Fd;
  uint64_t Start;
  uint64_t Length;
  uint32_t ChunkSize;
  uint64_t TableStart = 0;
  uint32_t Count = 0;
  bool Final = false;  // the segment header is the rewritten one: BodyLength set
  uint64_t BodyEnd = 0;
};

}  // namespace

TailVerdict JudgeTail(int fd, uint64_t start, uint64_t length, uint32_t chunkSize) {
  return TailJudge(fd, start, length, chunkSize).Judge();
}

int TailLock::Take(int fd, bool exclusive, Wait wait, uint64_t length) {
  Release();
  struct flock range {};
  range.l_type = short(exclusive ? F_WRLCK : F_RDLCK);
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = off_t(length);  // 0: the whole file, however long it grows
  for (;;) {
    if (fcntl(fd, wait == Wait::No ? F_OFD_SETLK : F_OFD_SETLKW, &range) == 0) {
      Fd = fd;
      return 0;
    }
    if (wait == Wait::No && (errno == EAGAIN || errno == EACCES)) return ErrLocked;
    if (errno != EINTR) return 0;  // no such locks here (ENOLCK, EINVAL): go on without
    if (PendingInterrupt() != 0) return ErrInterrupted;
  }
}

void TailLock::Release() {
  if (Fd < 0) return;
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  fcntl(Fd, F_OFD_SETLK, &range);
  Fd = -1;
}

int CutTail(int fd, uint64_t at, bool wait) {
  TailLock lock;
  if (int r = wait ? lock.Hold(fd) : lock.TryHold(fd); r != 0) {
    errno = r == ErrLocked ? EWOULDBLOCK : EINTR;
    return -1;
  }
  if (Retried(StopToken(), [&] { return ftruncate(fd, off_t(at)); }) != 0) return -1;
  return Retried(StopToken(), [&] { return fdatasync(fd); }) == 0 ? 0 : -1;
}

int SettleSegmentHead(int fd) {
  return Retried(InterruptStop(), [&] { return fdatasync(fd); }) == 0 ? 0 : -1;
}
