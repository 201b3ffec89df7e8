// The archive object: one per command, over one archive file.
//
// It embeds the header image, the chunk-stream object over the archive's
// descriptor, the engine and the settings each session is opened with.
// Calling order: Init; Open and one driver (for `a` on a path where nothing
// stands, AddToNew alone); CloseFd(Fd); Close.
//
// Only regular files that pass ArchiveHeader::IsValid are taken for
// archives: any other file named as the archive is refused (ErrNotRegular,
// ErrNotArchive) and never written, and its counts are never read. Readers
// open the file read-only. Every count and name read from a segment is
// checked against the file and the header's counts against the segments
// (ArchiveWalk), and an add that fails leaves the file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveRecords.h"
#include "archive/FileList.h"
#include "blocks/Engine.h"
#include "engine/CompressSettings.h"
#include "engine/FileDirectIO.h"

// The buffer each input chunk is read into and each block decoded into.
inline constexpr uint32_t WorkBufferSize = 0x800000;
// Stream chunk size of archives the add command creates.
inline constexpr uint32_t NewArchiveChunkSize = 0x40000;
// Archive::Open on a file that is not a Vexlor archive.
inline constexpr int ErrNotArchive = -11;
// Another process holds the writer's lock on the archive.
inline constexpr int ErrLocked = -12;
// Archive::Create on a path where a file has appeared since it was looked up;
// AddToNew when another process created the archive meanwhile.
inline constexpr int ErrExists = -13;
// Archive::Open on a path that names a FIFO, a device or a directory.
inline constexpr int ErrNotRegular = -15;
// An add stopped at an input listed in its segment that could not be read
// whole (no longer there at its turn, or a read error), after undoing its
// work; the input was named.
inline constexpr int ErrInputLost = -16;

class Archive {
 public:
  int Fd = -1;  // -1, or the negative result of a failed open: no archive
  ArchiveHeader Header;
  FileDirectIO Io;
  ::Engine Engine;
  CompressSettings Settings;
  uint32_t WindowLimit = 0;  // largest window of a new segment (-b)
  bool Verbose = false;      // -v: per-chunk and per-file lines of the drivers
  // Files the last driver reported and could not store or write as asked,
  // while the command went on (unreadable input, unsafe or overlong names,
  // outputs that could not be created or written).
  uint32_t FileErrors = 0;
  // Files the last extract wrote whole and verified, or tested.
  uint32_t FilesDone = 0;
  // The errno of the last Open that gave ErrOpen, or of the last Create that
  // failed, for the message naming why.
  int OpenError = 0;
  // Bytes an earlier interrupted add had left behind the counted segments,
  // which the last Add removed before it wrote (also when it then failed).
  uint64_t DroppedLeftover = 0;

  void Init();
  // 0, ErrOpen (no such file, no access, or a header that could not be
  // read; OpenError says which),
  // ErrNotRegular, ErrNotArchive, ErrBadData (an archive header cut short)
  // or ErrLocked. The file is opened without
  // waiting, so a FIFO named as the archive is refused instead of blocking
  // the command. Reading commands pass readOnly so archives without write
  // permission still serve. Otherwise the writer's lock is taken (flock, exclusive, not
  // waiting) and held until Fd is closed: one add at a time per archive.
  // Readers take only the brief shared lock of ArchiveTail.h, to read the
  // header here and to judge what lies behind the counted segments.
  int Open(const char* path, bool readOnly = false);
  // Creates a new file, never over an existing one, locks it as Open does
  // and writes a fresh header with the chunk size clamped to
  // 4096..0x800000. 0, ErrCreate, ErrExists or ErrLocked (OpenError says
  // why); on a failure after the file was made, the file is removed.
  int Create(const char* path, uint32_t chunkSize);
  void Close();
  void SetMethod(uint32_t window, uint8_t level);
  void SetAllSettings(uint32_t window, uint32_t bucketDepth, uint8_t parseMode);

  // Appends one segment holding the listed files; the number stored, or a
  // negative code with the file left byte for byte as it was but for
  // DroppedLeftover (ErrNoMemory also when a container could not grow,
  // ErrInterrupted after a signal).
  int Add(const std::vector<FileEntry>& list);
  // Creates the archive at path holding one segment of the listed files. It
  // is written under a temporary name beside path and given its name only
  // when whole, by a call that never replaces a file: the number stored, or a
  // negative code (ErrExists when another process created path meanwhile)
  // with no file left at path nor beside it. Reports its own failures.
  int AddToNew(const char* path, const std::vector<FileEntry>& list);
  // Decodes every file (selection > 0), writing it below outputDirectory (or
  // the current directory) unless test is set; FilesDone, ErrBadData once
  // every segment was walked when anything was damaged (each file it cost is
  // named and in FileErrors), or another negative code for a failure that
  // ended the walk (FilesDone still counts what was done before it).
  // A file is put at its name only whole and verified; one that fails, or
  // is being written when a signal or a memory failure ends the command,
  // leaves whatever stood there as it was.
  int Extract(int selection, const char* outputDirectory, uint8_t test);
  // Hands each stored name that matches one of the patterns (all names when
  // patternCount is 0) to found(context, name), in archive order;
  // ArchiveHeader::FileCount, or a negative code (ErrBadData when the walk
  // found damage, after every name the tables still hold was handed over).
  // A plain function and context keep the library free of type information
  // for callers' closures.
  int List(int patternCount, char* const* patterns, void (*found)(void* context, const char* name), void* context);
  // The same, appending the names.
  int List(int patternCount, char* const* patterns, std::vector<std::string>& names);

 private:
  int AppendOffset(uint64_t& offset, uint64_t& leftover);
  // fresh: the archive is a new one that is flushed whole before it is named.
  int AppendSegment(const std::vector<FileEntry>& list, bool fresh);
  int CreateArchive(const char* path, const std::vector<FileEntry>& list);
  int ExtractSegments(int selection, const char* outputDirectory, uint8_t test);
};

// Closes a descriptor (any but a negative one) and sets it to -1; returns 0.
int CloseFd(int& fd);
