// The archive object: one per command, over one archive file.
//
// It embeds the header image, the chunk-stream object over the archive's
// descriptor, the engine and the settings each session is opened with.
// Calling order: Init; Open and one driver (for `a` on a path where nothing
// stands, AddToNew alone); CloseFd(Fd) (after Add, CloseAfterAdd); Close.
// Each driver returns one DriverResult.
//
// Only regular files that pass ArchiveHeader::IsValid are taken for
// archives: any other file named as the archive is refused (ErrNotRegular,
// ErrNotArchive) and never written, and its counts are never read. Readers
// open the file read-only. Every count and name read from a segment is
// checked against the file and the header's counts against the segments
// (ArchiveWalk), and an add that fails leaves the file as it was, or its
// result says what stays behind (AppendTransaction.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveRecords.h"
#include "archive/FileList.h"
#include "blocks/Engine.h"
#include "engine/CompressSettings.h"
#include "engine/Errors.h"
#include "engine/FileDirectIO.h"

// The buffer each input chunk is read into and each block decoded into.
inline constexpr uint32_t WorkBufferSize = 0x800000;
// Stream chunk size of archives the add command creates.
inline constexpr uint32_t NewArchiveChunkSize = 0x40000;

// What a driver did: its one result.
struct DriverResult {
  // Add: the number of files stored; extract: of files written whole and
  // verified, or tested. Or a negative code.
  int Status = 0;
  uint32_t FilesDone = 0;
  // Files named on standard error that could not be stored or written as
  // asked, while the command went on (unreadable input, unsafe or overlong
  // names, outputs that could not be created or written).
  uint32_t FilesFailed = 0;
  // Bytes an earlier interrupted add had left behind the counted segments,
  // which the add removed before it wrote (also when it then failed).
  uint64_t LeftoverDropped = 0;
  // Bytes of a failed add's own segment that its undo could not remove: they
  // stay behind the counted segments, where the next add drops them. 0 when
  // the undo was exact; UINT64_MAX when how many is not known.
  uint64_t LeftBehind = 0;
  bool LeftWholeSegment = false;  // they are the add's whole segment, flushed
  // The header write that would have counted the segment failed, and the old
  // header could not be put back: it may count the segment left behind.
  bool HeaderInDoubt = false;
  // Add: the bytes of the segment the archive header was written to count.
  uint64_t Committed = 0;
  // The errno of an archive that could not be read (ErrArchiveRead).
  int ReadError = 0;
};

class Archive {
 public:
  int Fd = -1;  // -1, or the negative result of a failed open: no archive
  ArchiveHeader Header;
  FileDirectIO Io;
  ::Engine Engine;
  CompressSettings Settings;
  uint32_t WindowLimit = 0;  // largest window of a new segment (-b)
  bool Verbose = false;      // -v: per-chunk and per-file lines of the drivers

  void Init();
  // 0, ErrOpen (no such file, no access, or a header that could not be
  // read; *why, when given, says which), ErrNotRegular, ErrNotArchive,
  // ErrBadData (an archive header cut short) or ErrLocked. The file is
  // opened without waiting, so a FIFO named as the archive is refused
  // instead of blocking the command. Reading commands pass readOnly so
  // archives without write permission still serve. Otherwise the writer's
  // lock is taken (flock, exclusive, not waiting) and held until Fd is
  // closed: one add at a time per archive.
  // Readers take only the brief shared lock of ArchiveTail.h, to read the
  // header here and to judge what lies behind the counted segments.
  int Open(const char* path, bool readOnly = false, int* why = nullptr);
  // Creates a new file, never over an existing one, locks it as Open does
  // and writes a fresh header with the chunk size clamped to
  // 4096..0x800000. 0, ErrCreate, ErrExists or ErrLocked (*why, when given,
  // says why); on a failure after the file was made, the file is removed.
  int Create(const char* path, uint32_t chunkSize, int* why = nullptr);
  void Close();
  void SetMethod(uint32_t window, uint8_t level);
  void SetAllSettings(uint32_t window, uint32_t bucketDepth, uint8_t parseMode);

  // Appends one segment holding the listed files (see AppendTransaction.h).
  // Status: the number stored, or a negative code (ErrNoMemory also when a
  // container could not grow, ErrInterrupted after a signal, ErrBadData for
  // a damaged archive, ErrArchiveRead for one that could not be read) with
  // the file byte for byte as it was but for LeftoverDropped, LeftBehind and
  // HeaderInDoubt.
  DriverResult Add(const std::vector<FileEntry>& list);
  // Closes the archive after the adds of a command. A close that fails once
  // a segment was committed fails the add: its header may not have reached
  // the disk (result says so).
  void CloseAfterAdd(DriverResult& result);
  // Creates the archive at path holding one segment of the listed files. It
  // is written under a temporary name beside path and given its name only
  // when whole, by a call that never replaces a file. Status: the number
  // stored, or a negative code (ErrExists when another process created path
  // meanwhile) with no file left at path nor beside it. Reports its own
  // failures.
  DriverResult AddToNew(const char* path, const std::vector<FileEntry>& list);
  // Decodes every file (selection > 0), writing it below outputDirectory (or
  // the current directory) unless test is set. Status: FilesDone, ErrBadData
  // once every segment was walked when anything was damaged (each file it
  // cost is named and in FilesFailed), or another negative code for a
  // failure that ended the walk (FilesDone still counts what was done
  // before it). A file is put at its name only whole and verified; one that
  // fails, or is being written when a signal or a memory failure ends the
  // command, leaves whatever stood there as it was.
  DriverResult Extract(int selection, const char* outputDirectory, uint8_t test);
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
  // fresh: the archive is a new one that is flushed whole before it is named.
  int AppendSegment(const std::vector<FileEntry>& list, bool fresh, DriverResult& result);
  int CreateArchive(const char* path, const std::vector<FileEntry>& list, DriverResult& result);
  int ExtractSegments(int selection, const char* outputDirectory, uint8_t test, DriverResult& result);
};

// Closes a descriptor (any but a negative one) and sets it to -1; close's
// result (0 for a negative one): a write-back error may show only here.
int CloseFd(int& fd);
