// Archive::Add: one add command appends one solid segment.
//
// Layout written: SegmentHeader, file table, then the chunks of one coding
// session holding every file in list order, each closed by its FileTrailer
// (BlockEnd in 5 raw bits, then the checksum's high and low 16 bits).
//
// Nothing reaches the file before the session is open: the streams are
// positioned behind the table, which is written once the session stands.
// Every write is checked; on any failure (a refused write, or memory the
// engine could not get) the file is cut back to where the segment began and
// the archive header restored, so the archive stays as it was. The header is
// rewritten last, so a killed add leaves bytes that no counted segment
// covers, up to one whole segment; the next add drops them first and starts
// at the end of the last counted segment. It first walks the archive as
// every reader does (ArchiveWalk): damage anywhere, header counts that are
// not the segments' sums, or more behind the counted segments than one
// interrupted add leaves, would mean the new segment goes over data the
// archive may still hold, so the add is refused and nothing is written.
//
// The table is written with the sizes the files had when they were checked
// (OpenInputs, before anything is written); a file that shrinks while it is
// read is stored shorter, so once the data is in, the table and the segment
// header are written again with the number of bytes each file really has in
// the archive. Readers check a file's decoded length
// against its record. When no file changed, the second write puts down the
// same bytes as the first. A file that can no longer be opened at its turn
// (see InputFile.h), or whose reading fails, would leave a record that x
// takes for a whole file and puts in place of the user's real one: the add
// is undone instead (ErrInputLost).
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "archive/Archive.h"
#include "archive/ArchiveTail.h"
#include "archive/ArchiveWalk.h"
#include "archive/CheckedChunkWriter.h"
#include "archive/Console.h"
#include "archive/Crc.h"
#include "archive/Interrupt.h"
#include "archive/FileList.h"
#include "archive/InputFile.h"
#include "archive/PackedName.h"
#include "archive/Paths.h"
#include "archive/RawIo.h"
#include "archive/SegmentReader.h"
#include "blocks/BlockTypes.h"
#include "engine/Errors.h"

namespace {

// The last 24 characters of a path, for the progress lines.
std::string DisplayName(const std::string& path) {
  return PrintableName(path.size() > 24 ? std::string_view(path).substr(path.size() - 24) : std::string_view(path));
}

}  // namespace

int Archive::AppendOffset(uint64_t& offset, uint64_t& leftover) {
  // The new segment goes where the last counted one ends, so every counted
  // segment must be whole and the header's counts their sums: otherwise it
  // would go over data that is still the archive's. Behind them only what one
  // interrupted add leaves may follow, which the walk tells from damage.
  // An archive of a million segments takes a while to walk: a signal ends it.
  class CheckOnly final : public SegmentVisitor {
    int Intact(uint32_t, SegmentReader&) override { return PendingInterrupt() != 0 ? ErrInterrupted : 0; }
    void Unverified(const char*, const char*) override {}
  } quiet;
  ArchiveWalk walk;
  VX_FORWARD(WalkArchive(Fd, Header, quiet, walk));
  VX_CHECK(!walk.Damaged);
  if (PendingInterrupt() != 0) return ErrInterrupted;
  offset = walk.CountedEnd;
  leftover = walk.Leftover;
  return 0;
}

namespace {

// The segment header and file table of an add, built whole in memory before
// any data: the placeholder written first, and again with the sizes stored.
struct SegmentTable {
  SegmentHeader Segment{};
  std::vector<uint8_t> Bytes;
  std::vector<size_t> RecordAt;  // offset of each file's record in Bytes

  explicit SegmentTable(const std::vector<FileEntry>& files) {
    Segment.Init();
    Bytes.resize(SegmentHeaderSize);
    char previous[NameBufferSize] = "";
    for (const FileEntry& entry : files) {
      Segment.TotalSize += uint64_t(entry.Size);
      const char* name = entry.Path.c_str() + SkipRoot(entry.Path.c_str());
      uint8_t packed[MaxPackedName] = {};
      FileRecord record;
      record.Size = uint64_t(entry.Size);
      record.NameLength = uint16_t(PackName(packed, name, previous) + PackedNameFiller + 1);
      size_t at = Bytes.size();
      RecordAt.push_back(at);
      Bytes.resize(at + FileRecordSize + record.NameLength);
      record.Store(&Bytes[at]);
      memcpy(&Bytes[at + FileRecordSize], packed, record.NameLength);
      strcpy(previous, name);
    }
    Segment.FileCount = uint32_t(files.size());
    Segment.Store(Bytes.data());
  }

  // The records and the total of what was stored.
  void Record(const std::vector<uint64_t>& storedSizes) {
    Segment.TotalSize = 0;
    for (size_t i = 0; i < RecordAt.size(); i++) {
      FileRecord record;
      record.Load(&Bytes[RecordAt[i]]);
      record.Size = storedSizes[i];
      record.Store(&Bytes[RecordAt[i]]);
      Segment.TotalSize += storedSizes[i];
    }
    Segment.Store(Bytes.data());
  }
};

// Reads one checked input into the add's session, from its descriptor or,
// when it was read ahead, from its bytes (at); 0, or the negative code that
// ends the add (the engine's, ErrArchive once the writer failed,
// ErrInterrupted). bytesRead is what went into the segment.
int CompressFile(Archive& archive, const FileEntry& entry, InputFile& input, const ReadAhead& ahead,
                 const uint8_t* at, uint8_t* buffer, const CheckedChunkWriter& writer, uint64_t& bytesRead) {
  ::Engine& Engine = archive.Engine;
  const std::string display = DisplayName(entry.Path);
  uint32_t checksum = 0;
  bytesRead = 0;
  uint64_t size = uint64_t(entry.Size);
  // Checked before each file too: a run of empty files reads no chunk.
  if (PendingInterrupt() != 0) return ErrInterrupted;
  // Bytes read ahead go to the engine in the very pieces the reads would
  // have brought, so that the archive is the same either way.
  size_t aheadLeft = ahead.Valid ? ahead.Length : 0;
  auto next = [&](size_t want) -> ssize_t {
    if (!ahead.Valid) return ReadInput(input.Fd.Get(), buffer, want);
    const size_t k = std::min(want, aheadLeft);
    memcpy(buffer, at, k);
    at += k;
    aheadLeft -= k;
    return ssize_t(k);
  };
  auto changed = [&] { return ahead.Valid ? ahead.Changed : ChangedWhileRead(input); };
  // The window was sized for the listed sizes, so a file that grew is
  // stored as it was listed. The last read asks for one byte more than is
  // left: coming back with just the rest it shows the end without a read of
  // its own (a regular file's read comes back short only at its end), and
  // with the byte more it shows that the file grew.
  bool longer = false;
  for (;;) {
    uint64_t left = size - bytesRead;
    uint64_t want = std::min<uint64_t>(archive.Settings.ReadSize - 1, left + 1);
    ssize_t k = next(size_t(want));
    if (k < 0 && PendingInterrupt() != 0) return ErrInterrupted;
    if (k < 0) {
      // Stored short, the file would come back from x as if whole.
      ReportError("Cannot read %s: %s at byte %" PRIu64 "; it is listed in the new segment already\n",
                  PrintableName(entry.Path).c_str(), strerror(errno), bytesRead);
      return ErrInputLost;
    }
    if (k == 0) break;
    const bool ended = uint64_t(k) == left && uint64_t(k) < want;
    if (uint64_t(k) > left) {
      longer = true;
      k = ssize_t(left);
    }
    if (k > 0) {
      if (bytesRead == 0) Engine.BeginFile(buffer, uint32_t(k));
      checksum = UpdateCrc(checksum, buffer, uint64_t(k));
      bytesRead += uint64_t(k);
      int coded = Engine.Compress(buffer, uint32_t(k));
      if (coded < 0) return coded;
      if (writer.Failed) return ErrArchive;
      if (PendingInterrupt() != 0) return ErrInterrupted;
      if (archive.Verbose) {
        printf("Compress ... %s  - %d %%\r", display.c_str(), int(bytesRead * 100 / (size + 1)));
        FlushProgress();
      }
    }
    if (longer || ended) break;
  }
  const std::string shown = PrintableName(entry.Path);
  if (bytesRead == size && !longer) {
    if (changed()) {
      ReportError("%s changed while it was read; what was stored may mix its old and new content\n", shown.c_str());
      archive.FileErrors++;
    }
  } else if ((!ahead.Valid && int64_t(input.Info.st_size) != entry.Size) || changed()) {
    if (longer)
      ReportError("%s grew while it was read; stored its first %" PRIu64 " bytes, its size when it was listed\n",
                  shown.c_str(), size);
    else
      ReportError("%s shrank while it was read; stored its %" PRIu64 " bytes instead of %" PRIu64 "\n", shown.c_str(),
                  bytesRead, size);
    archive.FileErrors++;
  } else {
    // Its content ends elsewhere than its size, with nothing in its status
    // changed since it was listed: the system lists a size that is not its
    // length, as it does for kernel files (size 0 in /proc, 4096 in /sys).
    // One read to its end stored a kernel file whole; anywhere else the
    // cause is not known.
    const bool kernel = ahead.Valid ? ahead.Kernel : OnKernelFileSystem(input.Fd.Get());
    const char* what = kernel ? " (a kernel file)" : "";
    if (longer)
      ReportError("%s: its size as listed, %" PRIu64 " bytes, does not match its content%s; stored its first %" PRIu64
                  " bytes only\n",
                  shown.c_str(), size, what, size);
    else
      ReportError("%s: its size as listed, %" PRIu64 " bytes, does not match its content%s; stored all of its %" PRIu64
                  " bytes\n",
                  shown.c_str(), size, what, bytesRead);
    if (longer || !kernel) archive.FileErrors++;
  }
  Engine.EndFile(checksum);
  return 0;
}

}  // namespace

int Archive::AppendSegment(const std::vector<FileEntry>& list, bool fresh) {
  FileErrors = 0;
  DroppedLeftover = 0;
  if (Fd < 0) return ErrArchive;
  uint64_t segmentStart = 0;
  uint64_t leftover = 0;
  if (int r = AppendOffset(segmentStart, leftover); r == ErrInterrupted) {
    return r;
  } else if (r < 0) {
    ReportError(" Archive is damaged: its segments do not match its header; nothing was added \n");
    return ErrBadData;
  }

  std::vector<FileEntry> files;
  files.reserve(list.size());
  for (const FileEntry& entry : list) {
    if (strlen(entry.Path.c_str() + SkipRoot(entry.Path.c_str())) > MaxStoredName) {
      ReportError("Name longer than %u characters, not stored: %s\n", MaxStoredName, PrintableName(entry.Path).c_str());
      FileErrors++;
      continue;
    }
    files.push_back(entry);
  }
  // Taken now, so that an archive another process created during the scan
  // is caught too.
  struct stat archiveInfo;
  const struct stat* archive = fstat(Fd, &archiveInfo) == 0 ? &archiveInfo : nullptr;
  CheckedInputs checked = OpenInputs(files, archive, FileErrors);
  if (PendingInterrupt() != 0) return ErrInterrupted;
  if (files.empty()) return 0;

  std::unique_ptr<uint8_t, decltype(&free)> owned(static_cast<uint8_t*>(malloc(WorkBufferSize)), free);
  if (owned == nullptr) return ErrNoMemory;
  uint8_t* buffer = owned.get();

  SegmentTable table(files);
  int64_t total = int64_t(table.Segment.TotalSize);
  uint32_t window = total + 1023 < int64_t(WindowLimit) ? uint32_t(total + 1024) : WindowLimit;
  Settings.WindowSize = window;
  table.Segment.Window = window;
  table.Segment.Store(table.Bytes.data());

  uint64_t tableEnd = segmentStart + table.Bytes.size();
  CheckedChunkWriter writer(Fd, Header.ChunkSize);
  Io.SetFd(Fd);
  // The chunks are written at the descriptor's offset: where a failed seek
  // left it they would go over the archive's first bytes.
  if (Io.Seek(tableEnd) < 0) {
    ReportError("Cannot write the archive: %s\n", strerror(errno));
    return ErrArchive;
  }
  CompressSettings session = Settings;
  session.Io = &writer;
  session.Stop = StopFlag();
  VX_FORWARD(Engine.Open(ModeCompress, session));

  // Held from the archive header's rewrite until the add returns, the
  // undo included, so that no reader sees the header half changed.
  TailLock commitLock;
  // Until the new header is down, any way out (a failure, a signal, an
  // exception from a container that could not grow) puts the file back as it
  // was: no byte of the new segment, the old header. The segment start never
  // lies before the old file's end of counted data, so nothing of the
  // archive is lost.
  struct Rollback {
    Archive& A;
    uint64_t SegmentStart;
    bool HeaderWritten = false;
    bool Committed = false;
    ~Rollback() {
      A.Engine.FreeIfOpen();
      if (Committed) return;
      // The old header goes back first, and reaches the disk before the
      // segment it may have counted is cut: a header never counts bytes
      // that are gone.
      if (HeaderWritten) {
        uint8_t image[ArchiveHeaderSize];
        A.Header.Store(image);
        // A header write that failed may still have put the new counts on
        // the disk. The segment behind them is whole and flushed, so left
        // in place it is either counted or one whole leftover the next add
        // drops; cut, it could be counted and gone.
        if (!WriteAt(A.Fd, 0, image, ArchiveHeaderSize) || fdatasync(A.Fd) != 0) return;
      }
      // A file that cannot be cut keeps the old header's count: readers
      // ignore the rest.
      bool cut = CutTail(A.Fd, SegmentStart) == 0;
      (void)cut;
    }
  } rollback{*this, segmentStart};
  auto fail = [&](int code) {
    const int error = writer.Failed ? writer.Error : errno;
    // A write that a signal cut short is the signal's doing.
    if (code == ErrArchive && error == EINTR && PendingInterrupt() != 0) code = ErrInterrupted;
    if (code != ErrNoMemory && code != ErrInterrupted && code != ErrInputLost)
      ReportError("Cannot write the archive: %s\n", strerror(error));
    return code;
  };

  // What an interrupted add left goes before anything is written: one killed
  // from here on then leaves its own segment alone behind the counted ones,
  // never a whole segment with bytes behind it, which would be damage.
  if (leftover > 0) {
    if (CutTail(Fd, segmentStart) != 0) return fail(ErrArchive);
    DroppedLeftover = leftover;
  }
  if (!WriteAt(Fd, segmentStart, table.Bytes.data(), table.Bytes.size())) return fail(ErrArchive);
  // On the disk before any chunk: a power cut then loses blocks of the
  // segment header and table only where no chunk follows (ArchiveTail.h).
  if (!fresh && SettleSegmentHead(Fd) != 0) return fail(ErrArchive);

  uint64_t totalInput = 0;
  uint64_t totalPacked = 0;
  std::vector<uint64_t> storedSizes;
  size_t nextHeld = 0;
  for (size_t i = 0; i < files.size(); i++) {
    const FileEntry& entry = files[i];
    const ReadAhead& ahead = checked.Ahead[i];
    InputFile input;
    if (!ahead.Valid) {
      input = ReadyInput(nextHeld < checked.Held.size() ? std::move(checked.Held[nextHeld]) : InputFile(), entry,
                         archive);
      nextHeld++;
      if (!input.Fd.Valid()) return fail(ErrInputLost);
    }
    uint64_t stored = 0;
    uint64_t base = Engine.PackedSize();
    if (int r = CompressFile(*this, entry, input, ahead, checked.Bytes.data() + ahead.At, buffer, writer, stored);
        r < 0)
      return fail(r);
    storedSizes.push_back(stored);
    uint64_t packed = Engine.PackedSize() - base;
    totalPacked += packed;
    totalInput += stored;
    if (Verbose)
      printf("Compress... %s  %" PRId64 " to %" PRId64 " \n", DisplayName(entry.Path).c_str(), int64_t(stored),
             int64_t(packed));
  }

  Engine.Flush();
  Engine.Free();
  if (writer.Failed) return fail(ErrArchive);
  off_t end = lseek(Fd, 0, SEEK_CUR);
  if (end < 0) return fail(ErrArchive);
  table.Segment.BodyLength = uint64_t(end) - segmentStart - SegmentHeaderSize;
  printf("Final compress... %" PRId64 " to %" PRId64 " Bytes \n", int64_t(totalInput), int64_t(totalPacked));

  // The records and totals of what was stored; the archive header's total
  // counts the same bytes.
  table.Record(storedSizes);
  if (!WriteAt(Fd, segmentStart, table.Bytes.data(), table.Bytes.size())) return fail(ErrArchive);
  // The segment is on the disk before the header that counts it: after a
  // power cut the header may miss a segment (the next add writes over it),
  // never count one that is not there. A new archive is flushed whole
  // before it takes its name, so only an existing one needs this.
  if (!fresh && fdatasync(Fd) != 0) return fail(ErrArchive);
  if (int r = commitLock.Hold(Fd); r < 0) return fail(r);
  // The last moment a signal can still undo the add.
  if (PendingInterrupt() != 0) return fail(ErrInterrupted);
  ArchiveHeader updated = Header;
  updated.SegmentCount++;
  updated.FileCount += table.Segment.FileCount;
  updated.TotalSize = Header.TotalSize + table.Segment.TotalSize;
  uint8_t headerImage[ArchiveHeaderSize];
  updated.Store(headerImage);
  rollback.HeaderWritten = true;
  if (!WriteAt(Fd, 0, headerImage, ArchiveHeaderSize)) return fail(ErrArchive);
  rollback.Committed = true;
  Header = updated;

  putchar('\n');
  return int(files.size());
}

int Archive::Add(const std::vector<FileEntry>& list) {
  try {
    return AppendSegment(list, false);
  } catch (const std::bad_alloc&) {
    // The rollback ran as the stack unwound.
    return ErrNoMemory;
  }
}

namespace {

// ".NAME.vxnew-PID-N" beside the archive's name: hidden, beginning with the
// name it will take, so one left by a killed process says what it is.
std::string TemporaryArchivePath(const std::string& path, unsigned serial) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string suffix = ".vxnew-" + std::to_string(getpid()) + "-" + std::to_string(serial);
  return directory + "." + name.substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
}

// Puts the finished file at its name, never over a file that is there
// already: the rename that refuses to replace, else a hard link (for file
// systems without it). 0, or errno.
int PublishWithoutReplacing(const char* temporary, const char* path) {
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (link(temporary, path) != 0) return errno;
  unlink(temporary);
  return 0;
}

}  // namespace

int Archive::CreateArchive(const char* path, const std::vector<FileEntry>& list) {
  std::string temporary;
  int created = ErrExists;
  for (unsigned serial = 0; created == ErrExists && serial < 100; serial++) {
    temporary = TemporaryArchivePath(path, serial);
    created = Create(temporary.c_str(), NewArchiveChunkSize);
  }
  if (created < 0) {
    ReportError("Cannot create %s: %s\n", PrintableName(path).c_str(), strerror(OpenError));
    return ErrCreate;
  }
  // Whatever way this returns before the archive is in place, its
  // temporary goes.
  struct Remove {
    const std::string& Path;
    bool Published = false;
    ~Remove() {
      if (!Published) unlink(Path.c_str());
    }
  } remove{temporary};
  // A container that cannot grow throws through here to AddToNew, and the
  // temporary goes as the stack unwinds.
  int r = AppendSegment(list, true);
  if (r <= 0) return r;
  if (PendingInterrupt() != 0) return ErrInterrupted;
  // On the disk before it has a name: a crash must not leave an empty file
  // where the user expects the archive.
  if (fsync(Fd) != 0) {
    ReportError("Cannot write the archive: %s\n", strerror(errno));
    return ErrArchive;
  }
  if (int error = PublishWithoutReplacing(temporary.c_str(), path); error != 0) {
    if (error == EEXIST)
      ReportError("%s was created by another process meanwhile; nothing was stored in it\n",
                  PrintableName(path).c_str());
    else
      ReportError("Cannot create %s: %s\n", PrintableName(path).c_str(), strerror(error));
    return error == EEXIST ? ErrExists : ErrCreate;
  }
  remove.Published = true;
  return r;
}

int Archive::AddToNew(const char* path, const std::vector<FileEntry>& list) {
  try {
    return CreateArchive(path, list);
  } catch (const std::bad_alloc&) {
    // The temporary was removed as the stack unwound.
    return ErrNoMemory;
  }
}
