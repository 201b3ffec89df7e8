// Archive::Extract: the x and t commands.
//
// Each segment is one decoding session over the segment's two streams; each
// file's blocks are decoded in table order, checksummed and, for x, written
// to the file's output path. A stored name comes from the archive, so it is
// written only below the target directory (the output directory, else the
// current one): a root or leading '..' components are dropped with a notice,
// and a name with any other '..' component is decoded and checked but not
// written. Files and directories are created through OutputTree, which
// never follows a link and never replaces the archive being read.
// t writes nothing and checks every file alike.
//
// A file counts as done only when it was written whole (x) and its checksum
// matched; every other file is reported by name on standard error. x
// writes each file under a temporary name and renames it over its stored
// name only then, so a damaged, cut-off or interrupted file never replaces
// what the user had there. Damage in
// a segment's coded data ends that segment at the damaged file: what follows
// it in the segment depends on the damaged data and is counted as not checked.
// Each segment is a session of its own, so the next one is still read, and
// one damaged byte does not cost the segments added after it. A segment whose
// chunks do not fill its body exactly is damaged as a whole: its files are
// named, none is decoded, and the command goes on with the next segment.
//
// Names are rebuilt one at a time, twice per segment: once to check the whole
// table before anything is written, once as each file is decoded. Memory then
// stays bounded by the archive, however long the names a table unpacks to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "archive/Archive.h"
#include "archive/Console.h"
#include "archive/Crc.h"
#include "archive/Interrupt.h"
#include "archive/OutputTree.h"
#include "archive/PackedName.h"
#include "archive/Paths.h"
#include "archive/RawIo.h"
#include "archive/SegmentReader.h"
#include "engine/Errors.h"

namespace {

// The file being decoded; built when it comes up, so one path is held at a
// time.
struct ExtractEntry {
  std::string Path;   // below the target (x; with the target at most MaxOutputPath), or the stored name
  std::string Shown;  // how messages name it: the path with the target, control bytes escaped
  bool Write;         // false: decode and check only
  uint64_t Size;      // the record's size, which the decoded length must equal
};

// The entry of one stored name; prints why a name is not written as stored
// (for x, an entry that is not written was reported here).
ExtractEntry MakeEntry(const char* name, uint64_t size, const char* outputDirectory, bool test) {
  ExtractEntry entry{name, PrintableName(name), false, size};
  if (test) return entry;
  std::string safe;
  NameSafety safety = SafeOutputName(name, safe);
  if (safety == NameSafety::Refused) {
    ReportError("Unsafe name, not extracted: %s\n", entry.Shown.c_str());
    return entry;
  }
  if (safety == NameSafety::Stripped)
    ReportError("Stored name %s is extracted as %s\n", entry.Shown.c_str(), PrintableName(safe).c_str());
  std::string path = outputDirectory != nullptr ? std::string(outputDirectory) + "/" + safe : safe;
  if (path.size() > MaxOutputPath) {
    ReportError("Output path longer than %u characters, not extracted: %s\n", MaxOutputPath,
                PrintableName(path).c_str());
    return entry;
  }
  entry.Path = safe;
  entry.Shown = PrintableName(path);
  entry.Write = true;
  return entry;
}

// Names the files of a segment whose body is damaged: none of them can be
// decoded or checked.
int ReportDamagedSegment(SegmentReader& reader, uint32_t segment, uint32_t& fileErrors) {
  ReportError("Segment %u is damaged: its chunks do not fill its body\n", segment + 1);
  reader.RewindTable();
  for (uint32_t i = 0; i < reader.Header.FileCount; i++) {
    FileRecord record;
    char name[NameBufferSize];
    VX_FORWARD(reader.NextName(record, name));
    ReportError("%s is not checked: its segment is damaged\n", PrintableName(name).c_str());
    fileErrors++;
  }
  return 0;
}

// Where one file's decoding ended.
enum class FileResult {
  Done,         // decoded, verified and (x) in place
  Failed,       // verified or not, but not in place; the segment goes on
  Damaged,      // its data is damaged: the segment ends here
  Interrupted,  // a signal: the command ends here
};

// What messages add when a file that stood at the name stays.
const char* KeptNote(const OutputFile& out) { return out.Replacing() ? "; the existing file was kept" : ""; }

// Decodes one file of an open session and, for x, puts it in place. The
// record bounds the output: decoding stops at the first block that passes
// the recorded size, so a record cannot make x write, or t read, more than
// it claims. A damaged file ends the segment (the session cannot go on past
// it); a file that was decoded but could not be written does not.
FileResult ExtractFile(::Engine& engine, const ExtractEntry& entry, uint64_t bodyLength, OutputTree& tree,
                       const struct stat& archive, uint8_t* buffer, bool test) {
  const char* shown = entry.Shown.c_str();
  // A name x refuses was reported by MakeEntry; it is still decoded and
  // checked, since the files after it depend on its data.
  bool failed = !test && !entry.Write;
  OutputFile out;
  if (!test && entry.Write) {
    std::string why;
    if (tree.CreateFile(entry.Path, archive.st_dev, archive.st_ino, out, why) != 0) {
      ReportError("Cannot create %s: %s, not extracted%s\n", shown, why.c_str(), KeptNote(out));
      failed = true;
    }
  }
  uint32_t checksum = 0;
  uint64_t decoded = 0;
  for (;;) {
    uint32_t len = 0;
    int r = engine.DecodeBlock(buffer, &len);
    // A session never reads more than its segment holds; a damaged one could
    // otherwise wander through the rest of the file.
    if (r >= 0 && (len > WorkBufferSize || engine.BytesConsumed() > bodyLength)) r = ErrBadData;
    if (r < 0) {
      ReportError("%s is damaged: its data cannot be decoded%s\n", shown, KeptNote(out));
      return FileResult::Damaged;
    }
    if (len == 0) break;
    if (len > entry.Size - decoded) {
      ReportError("%s is damaged: its data runs past its recorded %" PRIu64 " bytes%s\n", shown, entry.Size,
                  KeptNote(out));
      return FileResult::Damaged;
    }
    checksum = UpdateCrc(checksum, buffer, len);
    decoded += len;
    if (out.IsOpen() && !WriteAll(out.Fd(), buffer, len)) {
      const char* why = strerror(errno);
      ReportError("Cannot write %s: %s%s\n", shown, why, KeptNote(out));
      failed = true;
      // Its disk space back at once: the rest is only checked.
      out.Discard();
    }
    if (int signal = PendingInterrupt(); signal != 0) {
      ReportError("Interrupted by %s: %s is not extracted%s\n", InterruptName(signal), shown, KeptNote(out));
      return FileResult::Interrupted;
    }
  }
  uint32_t stored = 0;
  if (engine.ReadFileEnd(stored) < 0) {
    ReportError("%s is damaged: its end marker cannot be read%s\n", shown, KeptNote(out));
    return FileResult::Damaged;
  }
  if (stored != checksum) {
    ReportError("%s is damaged: its checksum does not match%s\n", shown, KeptNote(out));
    return FileResult::Damaged;
  }
  // The record is part of the file's data: a length that differs from it is
  // damage as a wrong checksum is.
  if (decoded != entry.Size) {
    ReportError("%s is damaged: %" PRIu64 " bytes decoded, its record says %" PRIu64 "%s\n", shown, decoded,
                entry.Size, KeptNote(out));
    return FileResult::Damaged;
  }
  if (out.IsOpen()) {
    std::string why;
    if (out.Commit(why) != 0) {
      ReportError("Cannot create %s: %s, not extracted%s\n", shown, why.c_str(), KeptNote(out));
      failed = true;
    }
  }
  return failed ? FileResult::Failed : FileResult::Done;
}

}  // namespace

int Archive::ExtractSegments(int selection, const char* outputDirectory, uint8_t test) {
  FileErrors = 0;
  FilesDone = 0;
  if (Fd < 0) return ErrArchive;
  int64_t length = FileLength(Fd);
  struct stat archiveInfo;
  if (length < 0 || fstat(Fd, &archiveInfo) != 0) return ErrArchive;
  OutputTree tree;
  if (test == 0) {
    if (int error = tree.Open(outputDirectory); error != 0) {
      ReportError("Cannot open the output directory %s: %s\n",
                  PrintableName(outputDirectory != nullptr ? outputDirectory : ".").c_str(), strerror(error));
      return ErrCreate;
    }
  }
  std::unique_ptr<uint8_t, decltype(&free)> buffer(static_cast<uint8_t*>(malloc(WorkBufferSize)), free);
  if (buffer == nullptr) return ErrNoMemory;
  // Whatever way this returns, the session's memory goes with it.
  struct SessionGuard {
    ::Engine& E;
    ~SessionGuard() { E.FreeIfOpen(); }
  } session{Engine};

  SegmentReader reader(Fd, uint64_t(length));
  int lastDamage = 0;
  for (uint32_t s = 0; s < Header.SegmentCount; s++) {
    VX_FORWARD(reader.ReadHeader());
    VX_FORWARD(reader.SkipTable());
    if (reader.CheckStreams(Header.ChunkSize) < 0) {
      VX_FORWARD(ReportDamagedSegment(reader, s, FileErrors));
      reader.NextSegment();
      continue;
    }
    const uint32_t fileCount = selection > 0 ? reader.Header.FileCount : 0;

    if (fileCount > 0) {
      Io.SetFd(Fd);
      Io.Seek(reader.Streams);
      Io.SetLimit(reader.End);
      Settings.Io = &Io;
      Settings.WindowSize = reader.Header.Window;
      Settings.ChunkSize = Header.ChunkSize;
      if (!Engine.IsOpen) VX_FORWARD(Engine.Open(ModeDecompress, Settings));
      reader.RewindTable();
      // Damage in the coded data ends this segment at the damaged file: the
      // files after it were coded against its bytes. The next segment is a
      // session of its own and is still read.
      int damage = 0;
      uint32_t i = 0;
      for (; i < fileCount; i++) {
        FileRecord record;
        char name[NameBufferSize];
        VX_FORWARD(reader.NextName(record, name));
        const ExtractEntry entry = MakeEntry(name, record.Size, outputDirectory, test != 0);
        FileResult result =
            ExtractFile(Engine, entry, reader.Header.BodyLength, tree, archiveInfo, buffer.get(), test != 0);
        if (result == FileResult::Interrupted) return ErrInterrupted;
        if (result == FileResult::Damaged) {
          FileErrors++;
          damage = ErrBadData;
          break;
        }
        // Each file counts once among the failures, however many of its
        // steps went wrong.
        if (result == FileResult::Failed) {
          FileErrors++;
        } else {
          FilesDone++;
          if (Verbose) printf("%s  -- OK!\n", entry.Shown.c_str());
        }
      }
      if (damage < 0) {
        lastDamage = damage;
        // One line for the rest: a crafted table of a million names must not
        // turn one damaged byte into a million lines; `l` lists them.
        if (uint32_t rest = fileCount - i - 1; rest > 0) {
          ReportError(" %u later file(s) of its segment are not checked: they depend on its data\n", rest);
          FileErrors += rest;
        }
      }
      Engine.FreeIfOpen();
    }
    reader.NextSegment();
  }
  return lastDamage < 0 ? lastDamage : int(FilesDone);
}

int Archive::Extract(int selection, const char* outputDirectory, uint8_t test) {
  try {
    return ExtractSegments(selection, outputDirectory, test);
  } catch (const std::bad_alloc&) {
    // The file being written was removed as the stack unwound.
    return ErrNoMemory;
  }
}
