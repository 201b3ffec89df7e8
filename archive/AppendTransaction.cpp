#include "archive/AppendTransaction.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/ArchiveTail.h"
#include "archive/ArchiveWalk.h"
#include "archive/Console.h"
#include "archive/Interrupt.h"
#include "archive/RawIo.h"
#include "archive/SegmentReader.h"
#include "engine/Errors.h"
#include "engine/RetryIo.h"

namespace {

// The archive's data on the disk, the flush made again after EINTR while
// no signal is recorded; false with errno.
bool Flushed(int fd) { return Retried(InterruptStop(), [fd] { return fdatasync(fd); }) == 0; }

}  // namespace

int ArchiveWriteFailure(int error) {
  // A call that a signal cut short is the signal's doing.
  if (error == EINTR && PendingInterrupt() != 0) return ErrInterrupted;
  ReportError("Cannot write the archive: %s\n", strerror(error));
  return ErrArchive;
}

int AppendTransaction::Begin() {
  // An archive of a million segments takes a while to walk: a signal ends it.
  class CheckOnly final : public SegmentVisitor {
    int Intact(uint32_t, SegmentReader&) override { return PendingInterrupt() != 0 ? ErrInterrupted : 0; }
    void Unverified(const char*, const char*) override {}
  } quiet;
  ArchiveWalk walk;
  int r = WalkArchive(Fd, Old, quiet, walk);
  if (r == ErrInterrupted || PendingInterrupt() != 0) return ErrInterrupted;
  if (r == ErrArchiveRead || r == ErrArchive) {
    // ErrArchive: the file's length, or its header read again under the
    // readers' lock, could not be had.
    Result.ReadError = r == ErrArchiveRead ? walk.ReadError : errno;
    return ErrArchiveRead;
  }
  if (r < 0 || walk.Damaged) return ErrBadData;
  Start = walk.CountedEnd;
  Leftover = walk.Leftover;
  return 0;
}

int AppendTransaction::DropLeftover() {
  if (Leftover == 0) return 0;
  const int cut = CutTail(Fd, Start, true);
  const int error = errno;
  // The cut may stand though its flush failed: the message then says the
  // leftover is gone, not that the archive is as it was.
  if (cut == 0 || FileLength(Fd) == int64_t(Start)) Result.LeftoverDropped = Leftover;
  return cut == 0 ? 0 : ArchiveWriteFailure(error);
}

int AppendTransaction::Commit(const SegmentHeader& segment, bool flush) {
  if (flush && !Flushed(Fd)) return ArchiveWriteFailure(errno);
  // The last moment a signal can still undo the add.
  if (PendingInterrupt() != 0) return ErrInterrupted;
  // Held until the add returns, its undo included, so that no reader sees
  // the header half changed.
  VX_FORWARD(CommitLock.Hold(Fd));
  New = Old;
  New.SegmentCount++;
  New.FileCount += segment.FileCount;
  New.TotalSize = Old.TotalSize + segment.TotalSize;
  uint8_t image[ArchiveHeaderSize];
  New.Store(image);
  Step = Step::HeaderWriting;
  if (!WriteAt(Fd, 0, image, ArchiveHeaderSize)) return ArchiveWriteFailure(errno);
  // Flushed too: an add that said it stored its files still counts them
  // after a power cut, instead of leaving a whole uncounted segment that the
  // next add would drop. Until this returns, the undo can still put the old
  // header back.
  if (flush && !Flushed(Fd)) return ArchiveWriteFailure(errno);
  Step = Step::Committed;
  return 0;
}

bool AppendTransaction::CutAtStart() { return CutTail(Fd, Start, false) == 0; }

void AppendTransaction::Undo() {
  const enum Step step = Step;
  if (step == Step::Committed || step == Step::Undone) return;
  Step = Step::Undone;
  if (step == Step::Begun) return;
  InterruptsHeld held;
  const int saved = errno;
  // A header write that failed may still have put the new counts on the
  // disk. The segment behind them is whole and flushed, so left in place it
  // is either counted or one whole leftover the next add drops; cut, it
  // could be counted and gone.
  bool headerBack = true;
  if (step == Step::HeaderWriting) {
    uint8_t image[ArchiveHeaderSize];
    Old.Store(image);
    headerBack = WriteWhole(Fd, image, ArchiveHeaderSize, 0, StopToken()) &&
                 Retried(StopToken(), [this] { return fdatasync(Fd); }) == 0;
    Result.HeaderInDoubt = !headerBack;
  }
  // A file that cannot be cut keeps the old header's count: readers take the
  // rest for what an interrupted add left.
  if (!headerBack || !CutAtStart()) {
    if (headerBack && errno == EWOULDBLOCK)
      ReportError("Another process is reading the archive: the new segment is not cut off\n");
    const int64_t length = FileLength(Fd);
    // Its length unknown, what stays is known only to be there.
    Result.LeftBehind = length < 0 ? UINT64_MAX : length > int64_t(Start) ? uint64_t(length) - Start : 0;
    Result.LeftWholeSegment = Whole;
  }
  errno = saved;
}
