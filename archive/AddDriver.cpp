// Archive::Add: one add command appends one solid segment.
//
// Layout written: SegmentHeader, file table, then the chunks of one coding
// session holding every file in list order, each closed by its FileTrailer
// (BlockEnd in 5 raw bits, then the checksum's high and low 16 bits).
//
// Nothing reaches the file before the session is open: the streams are
// positioned behind the table, which is written once the session stands.
// Every write is checked; on any failure (a refused write, or memory the
// engine could not get) the append transaction (AppendTransaction.h) cuts
// the file back to where the segment began and restores the archive header,
// so the archive stays as it was, or tells what stays behind. The header is
// rewritten last, so a killed add leaves bytes that no counted segment
// covers, up to one whole segment; the next add drops them first and starts
// at the end of the last counted segment. It first walks the archive as
// every reader does (ArchiveWalk): damage anywhere, header counts that are
// not the segments' sums, or more behind the counted segments than one
// interrupted add leaves, would mean the new segment goes over data the
// archive may still hold, so the add is refused and nothing is written.
//
// The table is written with the sizes the files had when they were checked
// (AddInputs, before anything is written); a file that shrinks while it is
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

#include "archive/AppendTransaction.h"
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
#include "engine/RetryIo.h"

namespace {

// The last 24 characters of a path, for the progress lines.
std::string DisplayName(const std::string& path) {
  return PrintableName(path.size() > 24 ? std::string_view(path).substr(path.size() - 24) : std::string_view(path));
}

// The segment header and file table of an add, built whole in memory before
// any data: the placeholder written first, and again with the sizes stored.
struct SegmentTable {
  SegmentHeader Segment{};
  std::vector<uint8_t> Bytes;
  std::vector<size_t> RecordAt;  // offset of each file's record in Bytes

  // windowLimit: the largest window a segment may take (-b).
  SegmentTable(const std::vector<FileEntry>& files, uint32_t windowLimit) {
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
    // The window covers the whole input and 1024 bytes more, within the limit.
    const int64_t total = int64_t(Segment.TotalSize);
    Segment.Window = total + 1023 < int64_t(windowLimit) ? uint32_t(total + 1024) : windowLimit;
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

// Reads one checked input into the add's session, through buffer; 0, or
// the negative code that ends the add (the engine's, ErrArchive once the
// writer failed, ErrInterrupted). bytesRead is what went into the segment; a
// file stored other than as listed is named and counted in failures.
int CompressFile(Archive& archive, CheckedInput& input, uint8_t* buffer, const CheckedChunkWriter& writer,
                 uint64_t& bytesRead, uint32_t& failures) {
  ::Engine& Engine = archive.Engine;
  const FileEntry& entry = input.Entry;
  // Names are escaped for a message only: every file of an add passes here.
  const std::string display = archive.Verbose ? DisplayName(entry.Path) : std::string();
  uint32_t checksum = 0;
  bytesRead = 0;
  uint64_t size = uint64_t(entry.Size);
  // Checked before each file too: a run of empty files reads no chunk.
  if (PendingInterrupt() != 0) return ErrInterrupted;
  // The window was sized for the listed sizes, so a file that grew is
  // stored as it was listed. The last read asks for one byte more than is
  // left: coming back with just the rest it shows the end without a read of
  // its own (a regular file's read comes back short only at its end), and
  // with the byte more it shows that the file grew. Bytes read ahead come
  // in the same pieces, so that the archive is the same either way.
  bool longer = false;
  for (;;) {
    uint64_t left = size - bytesRead;
    uint64_t want = std::min<uint64_t>(archive.Settings.ReadSize - 1, left + 1);
    ssize_t k = input.Read(buffer, size_t(want));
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
  const bool changed = input.Changed();
  if (bytesRead == size && !longer && !changed) {
    Engine.EndFile(checksum);
    return 0;
  }
  const std::string shown = PrintableName(entry.Path);
  if (bytesRead == size && !longer) {
    if (changed) {
      ReportError("%s changed while it was read; what was stored may mix its old and new content\n", shown.c_str());
      failures++;
    }
  } else if (changed) {
    if (longer)
      ReportError("%s grew while it was read; stored its first %" PRIu64 " bytes, its size when it was listed\n",
                  shown.c_str(), size);
    else
      ReportError("%s shrank while it was read; stored its %" PRIu64 " bytes instead of %" PRIu64 "\n", shown.c_str(),
                  bytesRead, size);
    failures++;
  } else {
    // Its content ends elsewhere than its size, with nothing in its status
    // changed since it was listed: the system lists a size that is not its
    // length, as it does for kernel files (size 0 in /proc, 4096 in /sys).
    // Most kernel files were read whole at their check and recorded with
    // the size read; one that was not is stored whole when it proved
    // shorter. Anywhere else the cause is not known.
    const bool kernel = input.OnKernelFileSystem();
    const char* what = kernel ? " (a kernel file)" : "";
    if (longer)
      ReportError("%s: its size as listed, %" PRIu64 " bytes, does not match its content%s; stored its first %" PRIu64
                  " bytes only\n",
                  shown.c_str(), size, what, size);
    else
      ReportError("%s: its size as listed, %" PRIu64 " bytes, does not match its content%s; stored all of its %" PRIu64
                  " bytes\n",
                  shown.c_str(), size, what, bytesRead);
    if (longer || !kernel) failures++;
  }
  Engine.EndFile(checksum);
  return 0;
}

// The files of list whose stored names fit; each other one is named and
// counted in failures.
std::vector<FileEntry> StorableNames(const std::vector<FileEntry>& list, uint32_t& failures) {
  std::vector<FileEntry> files;
  files.reserve(list.size());
  for (const FileEntry& entry : list) {
    if (strlen(entry.Path.c_str() + SkipRoot(entry.Path.c_str())) > MaxStoredName) {
      ReportError("Name longer than %u characters, not stored: %s\n", MaxStoredName, PrintableName(entry.Path).c_str());
      failures++;
      continue;
    }
    files.push_back(entry);
  }
  return files;
}

// One input at its turn into the add's session: its bytes read ahead, or
// its descriptor (held since its check, else opened again). 0, or the code
// that ends the add; stored is what went into the segment.
int StoreInput(Archive& archive, AddInputs& inputs, size_t index, uint8_t* buffer, const CheckedChunkWriter& writer,
               uint64_t& stored, uint32_t& failures) {
  int lost = 0;
  CheckedInput* input = inputs.Ready(index, lost);
  if (input == nullptr) return lost;
  VX_FORWARD(CompressFile(archive, *input, buffer, writer, stored, failures));
  // Its descriptor goes back at once: the descriptor budget is for the
  // inputs still to come.
  input->Release();
  return 0;
}

// The session's memory goes whatever way the add ends.
struct SessionGuard {
  ::Engine& E;
  ~SessionGuard() { E.FreeIfOpen(); }
};

// Opens the add's coding session with its chunks to go from chunksAt on.
int OpenSession(Archive& a, uint64_t chunksAt, CheckedChunkWriter& writer) {
  a.Io.SetFd(a.Fd);
  // The chunks are written at the descriptor's offset: where a failed seek
  // left it they would go over the archive's first bytes.
  if (a.Io.Seek(chunksAt) < 0) return ArchiveWriteFailure(errno);
  CompressSettings session = a.Settings;
  session.Io = &writer;
  session.Stop = InterruptStop();
  return a.Engine.Open(ModeCompress, session);
}

// Every checked input into the session, in list order; stored gets what
// went into the segment of each.
int CompressInputs(Archive& a, const std::vector<FileEntry>& files, AddInputs& inputs, uint8_t* buffer,
                   const CheckedChunkWriter& writer, std::vector<uint64_t>& stored, uint32_t& failures) {
  uint64_t totalInput = 0;
  uint64_t totalPacked = 0;
  for (size_t i = 0; i < files.size(); i++) {
    uint64_t bytes = 0;
    const uint64_t base = a.Engine.PackedSize();
    if (int r = StoreInput(a, inputs, i, buffer, writer, bytes, failures); r < 0)
      return r == ErrArchive ? ArchiveWriteFailure(writer.Failed ? writer.Error : errno) : r;
    stored.push_back(bytes);
    const uint64_t packed = a.Engine.PackedSize() - base;
    totalPacked += packed;
    totalInput += bytes;
    if (a.Verbose)
      printf("Compress... %s  %" PRId64 " to %" PRId64 " \n", DisplayName(files[i].Path).c_str(), int64_t(bytes),
             int64_t(packed));
  }
  a.Engine.Flush();
  a.Engine.Free();
  if (writer.Failed) return ArchiveWriteFailure(writer.Error);
  printf("Final compress... %" PRId64 " to %" PRId64 " Bytes \n", int64_t(totalInput), int64_t(totalPacked));
  return 0;
}

// Writes the table again with the body's length and the sizes stored; the
// archive header's total counts the same bytes.
int RecordSegment(int fd, uint64_t segmentStart, SegmentTable& table, const std::vector<uint64_t>& stored) {
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < 0) return ArchiveWriteFailure(errno);
  table.Segment.BodyLength = uint64_t(end) - segmentStart - SegmentHeaderSize;
  table.Record(stored);
  if (!WriteAt(fd, segmentStart, table.Bytes.data(), table.Bytes.size())) return ArchiveWriteFailure(errno);
  return 0;
}

}  // namespace

int Archive::AppendSegment(const std::vector<FileEntry>& list, bool fresh, DriverResult& result) {
  if (Fd < 0) return ErrArchive;
  AppendTransaction append(Fd, Header, result);
  if (int r = append.Begin(); r < 0) {
    if (r == ErrBadData) ReportError(" Archive is damaged: its segments do not match its header; nothing was added \n");
    return r;
  }

  std::vector<FileEntry> files = StorableNames(list, result.FilesFailed);
  // Taken now, so that an archive another process created during the scan
  // is caught too.
  struct stat archiveInfo;
  const struct stat* archive = fstat(Fd, &archiveInfo) == 0 ? &archiveInfo : nullptr;
  AddInputs inputs(files, archive, result.FilesFailed);
  if (PendingInterrupt() != 0) return ErrInterrupted;
  if (files.empty()) return 0;

  std::unique_ptr<uint8_t, decltype(&free)> buffer(static_cast<uint8_t*>(malloc(WorkBufferSize)), free);
  if (buffer == nullptr) return ErrNoMemory;
  SegmentTable table(files, WindowLimit);
  Settings.WindowSize = table.Segment.Window;
  const uint64_t start = append.SegmentStart();
  CheckedChunkWriter writer(Fd, Header.ChunkSize);
  VX_FORWARD(OpenSession(*this, start + table.Bytes.size(), writer));
  SessionGuard session{Engine};

  VX_FORWARD(append.DropLeftover());
  append.Writing();
  if (!WriteAt(Fd, start, table.Bytes.data(), table.Bytes.size())) return ArchiveWriteFailure(errno);
  // On the disk before any chunk: a power cut then loses blocks of the
  // segment header and table only where no chunk follows (ArchiveTail.h).
  if (!fresh && SettleSegmentHead(Fd) != 0) return ArchiveWriteFailure(errno);
  std::vector<uint64_t> stored;
  VX_FORWARD(CompressInputs(*this, files, inputs, buffer.get(), writer, stored, result.FilesFailed));
  VX_FORWARD(RecordSegment(Fd, start, table, stored));
  append.SegmentWritten();
  VX_FORWARD(append.Commit(table.Segment, !fresh));

  Header = append.Header();
  result.Committed = SegmentHeaderSize + table.Segment.BodyLength;
  result.FilesDone = uint32_t(files.size());
  return int(files.size());
}

DriverResult Archive::Add(const std::vector<FileEntry>& list) {
  DriverResult result;
  try {
    result.Status = AppendSegment(list, false, result);
  } catch (const std::bad_alloc&) {
    // The undo ran as the stack unwound.
    result.Status = ErrNoMemory;
  }
  // Only once the transaction has ended and its lock is gone: a terminal
  // held with Ctrl-S, or a full pipe, must not keep readers away.
  if (result.Status > 0) putchar('\n');
  return result;
}

void Archive::CloseAfterAdd(DriverResult& result) {
  // A write-back error may show only at close. The segment was flushed
  // before the header that counts it: whether that header reached the disk
  // is what is no longer known.
  if (CloseFd(Fd) == 0 || result.Committed == 0) return;
  ReportError("Cannot write the archive: %s\n", strerror(errno));
  result.Status = ErrArchive;
  result.LeftBehind = result.Committed;
  result.LeftWholeSegment = true;
  result.HeaderInDoubt = true;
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

int Archive::CreateArchive(const char* path, const std::vector<FileEntry>& list, DriverResult& result) {
  std::string temporary;
  int created = ErrExists;
  int why = 0;
  for (unsigned serial = 0; created == ErrExists && serial < 100; serial++) {
    temporary = TemporaryArchivePath(path, serial);
    created = Create(temporary.c_str(), NewArchiveChunkSize, &why);
  }
  if (created < 0) {
    ReportError("Cannot create %s: %s\n", PrintableName(path).c_str(), strerror(why));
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
  int r = AppendSegment(list, true, result);
  if (r <= 0) return r;
  putchar('\n');
  if (PendingInterrupt() != 0) return ErrInterrupted;
  // On the disk before it has a name: a crash must not leave an empty file
  // where the user expects the archive. Closed first, close's result
  // checked, since a write-back error may show only there; the file needs
  // no lock while nobody can open it by a name.
  if (Retried(InterruptStop(), [this] { return fsync(Fd); }) != 0 || CloseFd(Fd) != 0) return ArchiveWriteFailure(errno);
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

DriverResult Archive::AddToNew(const char* path, const std::vector<FileEntry>& list) {
  DriverResult result;
  try {
    result.Status = CreateArchive(path, list, result);
  } catch (const std::bad_alloc&) {
    // The temporary was removed as the stack unwound.
    result.Status = ErrNoMemory;
  }
  CloseFd(Fd);
  if (result.Status <= 0) result.FilesDone = 0;
  return result;
}
