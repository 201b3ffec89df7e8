// What may lie behind the counted segments, and how an add and the readers
// keep each other from seeing it half changed.
//
// An add to an existing archive writes, in this order:
//   1. when an earlier add left bytes behind the counted segments: the cut
//      back to where they begin, flushed (CutTail);
//   2. its segment header, with BodyLength 0, and its file table, the sizes
//      as listed; flushed (SettleSegmentHead);
//   3. the chunks of its session, appended: every chunk but the last two is
//      a whole one (flag byte 0xC0 or 0x40, then ChunkSize bytes), and the
//      session ends with a CodeStream chunk (0x80 and a length below
//      ChunkSize, or a whole one) and a BitStream chunk (0x00 and a length
//      below ChunkSize);
//   4. the segment header and table again, with BodyLength and the sizes
//      stored; flushed;
//   5. the archive header that counts the segment; flushed.
// Killed, it leaves a prefix of these writes. Cut off by a power cut, it
// leaves what reached the disk: nothing written after the last flush is
// sure to be there, each block of the file as it was at some moment since
// (so from some byte to the block's end it may read as zeros), and the
// file's length anywhere up to what was written. Because of the flush in 2,
// a lost block can hit the segment header and table only while no chunk
// has been written; because of the one in 1, the blocks of an earlier
// leftover never show through the new one.
//
// JudgeTail checks the bytes behind the counted segments against exactly
// that: the segment header's fields where they are not lost, each record of
// the table, and each place a chunk header must stand. A lost chunk header
// is taken for a whole chunk, the only kind that is not among the session's
// last two; once the structure is lost within the last two chunks' reach,
// or within a table (then no chunk was written yet, and the rest must still
// read as records: each ends in a terminator and seven filler zeros), what
// is left cannot be checked. Zeros alone, of any length, are what an add
// leaves when the file's length reached the disk and none of its blocks
// did: they are a leftover too. Anything else, where the add's structure
// must stand, was not written by an add.
//
// The readers judge the tail under a shared lock (TailLock::Share), with the
// file's length and archive header read again under it; the add takes the
// exclusive one around every change that is not an append: the cut (1, and
// an undo's), and the archive header's rewrite (5) until the add returns.
// Appends need none: a reader that read the length sees a prefix of them;
// nor does the rewrite of the segment header and table (4): a reader takes
// either version of each, as it must after a power cut.
// The counted segments never change, so decoding them takes no lock. These
// are open file description locks (fcntl), apart from the writer's flock
// that keeps a second add away; where the file system has none, everything
// goes on without them.
#pragma once

#include <cstdint>
#include <string>

struct TailVerdict {
  enum Kind {
    Nothing,       // the file ends where the counted segments end
    Leftover,      // what one interrupted add leaves, cut short or torn
    WholeSegment,  // an add's whole segment, stopped before the header counted it
    Foreign,       // bytes no add writes stand where its structure must
    Unreadable,    // the system refused a read of them (Error)
  } Is = Nothing;
  int Error = 0;  // Unreadable: the read's errno
  // Foreign: the offset where the bytes stop being an add's, and what
  // stands there instead.
  uint64_t At = 0;
  std::string What;
};

// Judges the bytes from start (where the counted segments end) to length.
TailVerdict JudgeTail(int fd, uint64_t start, uint64_t length, uint32_t chunkSize);

// An open file description lock on the whole archive, released by Release
// or the destructor.
class TailLock {
 public:
  TailLock() = default;
  TailLock(const TailLock&) = delete;
  TailLock& operator=(const TailLock&) = delete;
  ~TailLock() { Release(); }

  // Wait for the readers' shared hold (a read-only descriptor will do) or
  // the add's exclusive one. 0 once held, or at once where the file system
  // keeps no such locks; ErrInterrupted when a signal was recorded while
  // waiting (see Interrupt.h).
  // Share with a length holds the file's first bytes only: Open reading the
  // archive header.
  int Share(int fd, uint64_t length = 0) { return Take(fd, false, Wait::Yes, length); }
  int Hold(int fd) { return Take(fd, true, Wait::Yes, 0); }
  // The exclusive hold only if no one else holds the file: else ErrLocked
  // at once. For an undo, which runs with the signals held and so could
  // not be stopped while it waited for a reader that never lets go.
  int TryHold(int fd) { return Take(fd, true, Wait::No, 0); }
  void Release();

 private:
  enum class Wait { Yes, No };
  int Take(int fd, bool exclusive, Wait wait, uint64_t length);
  int Fd = -1;
};

// Cuts the archive back to at, under the exclusive lock, and flushes the cut
// so that no block of what was cut shows again after a power cut; also with
// a signal recorded (an undo must finish). 0, or -1 with errno, nothing cut
// when the lock was not had. wait: for readers to let go, until a signal is
// recorded (EINTR; the drop of a leftover, before the add writes); else the
// lock only if it is free (EWOULDBLOCK; an undo, which leaves what it could
// not cut for the next add to drop rather than wait for a reader that may
// never let go).
int CutTail(int fd, uint64_t at, bool wait);

// Flushes the new segment's header and table before its first chunk. 0, or
// -1 with errno.
int SettleSegmentHead(int fd);
