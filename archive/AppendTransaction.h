// One add's change to an archive, from where its segment starts to the
// header that counts it, or to the exact undo.
//
// The steps, in this order:
//   Begin         walks the archive as every reader does (ArchiveWalk): the
//                 new segment starts where the last counted one ends, so
//                 every counted segment must be whole and the header's
//                 counts their sums, or the segment would go over data the
//                 archive still holds. Behind them only what one interrupted
//                 add leaves may stand: the leftover.
//   DropLeftover  cuts the leftover off (and flushes the cut) before
//                 anything is written, so that an add killed from here on
//                 leaves its own segment alone behind the counted ones,
//                 never a segment with bytes behind it, which would be
//                 damage.
//   Writing       the add is about to write from SegmentStart on.
//   Commit        flushes the segment (an existing archive: so that after a
//                 power cut the header may miss a segment, never count one
//                 that is not there), makes the last stop check, and writes
//                 the header that counts the segment, flushed as well.
// (Archive::Add then closes the archive and checks close's result: a
// write-back error may show only there.)
//
// Until Commit has written the header whole, Undo (run by the destructor
// too, so an exception from a container that could not grow undoes as well)
// puts the file back: the old header first, if the commit began writing one,
// flushed before the segment it may have counted is cut, so a header never
// counts bytes that are gone; then the file cut back to SegmentStart, if no
// reader holds the file at that moment (a reader that never lets go would
// hold the undo, which no signal can stop, for ever; the segment is then
// left for the next add to drop, and the message says so). The
// undo holds the catchable signals off and makes each of its calls again
// after EINTR until it is done or truly fails (RetryIo.h): the signal that
// ended the add is recorded already and must not end its undo too. What it
// could not undo goes to the result for the message: the bytes that stay
// behind the counted segments (which the next add drops as a leftover), and
// whether the header itself is in doubt.
#pragma once

#include <cstdint>

#include "archive/Archive.h"
#include "archive/ArchiveRecords.h"
#include "archive/ArchiveTail.h"

class AppendTransaction {
 public:
  // fd: the archive, open for writing under its lock; header: its header as
  // read. The outcome goes to result (LeftoverDropped, LeftBehind,
  // LeftWholeSegment, HeaderInDoubt, ReadError).
  AppendTransaction(int fd, const ArchiveHeader& header, DriverResult& result)
      : Fd(fd), Old(header), Result(result) {}
  ~AppendTransaction() { Undo(); }
  AppendTransaction(const AppendTransaction&) = delete;
  AppendTransaction& operator=(const AppendTransaction&) = delete;

  // 0, ErrInterrupted, ErrBadData (the damage was reported) or
  // ErrArchiveRead (Result.ReadError says why).
  int Begin();
  uint64_t SegmentStart() const { return Start; }
  // 0, or ErrArchive with errno (ErrInterrupted at a stop).
  int DropLeftover();
  void Writing() { Step = Step::Written; }
  // The segment is whole on the disk: its table and header rewritten with
  // what was stored, its chunks flushed by the engine.
  void SegmentWritten() { Whole = true; }
  // flush: fdatasync the segment first (not for a new archive, which is
  // flushed whole before it takes its name). 0, ErrInterrupted, or
  // ErrArchive with errno.
  int Commit(const SegmentHeader& segment, bool flush);
  // The header as committed (the old one before).
  const ArchiveHeader& Header() const { return Step == Step::Committed ? New : Old; }
  // Puts the file back unless committed; once only.
  void Undo();

 private:
  enum class Step { Begun, Written, HeaderWriting, Committed, Undone };

  // Cuts the file at Start if no reader holds it, each call retried until
  // done; false with errno (EWOULDBLOCK: a reader held it).
  bool CutAtStart();

  int Fd;
  ArchiveHeader Old;
  ArchiveHeader New{};
  DriverResult& Result;
  Step Step = Step::Begun;
  uint64_t Start = 0;
  uint64_t Leftover = 0;
  bool Whole = false;
  // Declared last, so released only after the destructor's undo.
  TailLock CommitLock;
};

// The failure of a write, flush or cut of the archive whose errno is error:
// ErrInterrupted when a signal cut it short, else ErrArchive, named on
// standard error.
int ArchiveWriteFailure(int error);
