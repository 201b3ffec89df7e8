// Archive::Extract: the x and t commands.
//
// Each segment is one decoding session over the segment's two streams; each
// file's blocks are decoded in table order, checksummed and, for x, written
// to the file's output path. A stored name comes from the archive, so it is
// written only below the target directory (the output directory, else the
// current one): a root or leading '..' components are dropped (told once
// for each kind of cut, with how many names it took, when the command
// ends), and a name with any other '..' component is decoded and checked
// but not written. Files and directories are created through OutputTree,
// which never follows a link, never replaces the archive being read, and
// renames or removes only what it made.
// t writes nothing and checks every file alike.
//
// A file counts as done only when it was written whole (x) and its checksum
// matched; every other file is reported by name on standard error. x
// writes a file whose name holds something under a temporary name and
// renames it over its stored name only then, and removes a file it created
// at a free name when the file fails, so a damaged, cut-off or interrupted
// file never replaces what the user had there nor stays where nothing was.
// Damage in
// a segment's coded data ends that segment at the damaged file: what follows
// it in the segment depends on the damaged data, and each of those files is
// named as not checked. Each segment is a session of its own, so the next one
// is still read, and one damaged byte does not cost the segments added after
// it. Which segments are decoded is ArchiveWalk's decision: one whose header,
// table or chunks do not check out is damaged as a whole, its files are
// named, none is decoded, and the command goes on with the next segment. Any
// damage the walk or a file reports makes the result ErrBadData.
//
// Names are rebuilt one at a time, twice per segment: once to check the whole
// table before anything is written, once as each file is decoded. Memory then
// stays bounded by the archive, however long the names a table unpacks to.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveWalk.h"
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
  std::string Path;   // below the target (x), or the stored name
  std::string Shown;  // how messages name it: the path with the target, control bytes escaped
  bool Write;         // false: decode and check only
  uint64_t Size;      // the record's size, which the decoded length must equal
};

// The stored names x cut to their safe part, told once per kind of cut at
// the end of the command rather than once per file (an archive made from
// "../src" cuts every name alike). A kind is the root and the number of
// '..' components, so however an archive spells its names there are at
// most a few hundred kinds.
class CutNames {
 public:
  void Add(const std::string& stored, const std::string& output) {
    bool root = IsPathSeparator(stored[0]);
    size_t ups = 0;
    const size_t cut = stored.size() - output.size();
    for (size_t i = 0; i + 1 < cut; i++)
      if (stored[i] == '.' && stored[i + 1] == '.' && (i == 0 || IsPathSeparator(stored[i - 1]))) ups++;
    for (Kind& kind : Kinds) {
      if (kind.Root == root && kind.Ups == ups) {
        kind.Count++;
        return;
      }
    }
    Kinds.push_back({root, ups, 1, PrintableName(stored), PrintableName(output)});
  }
  void Report() const {
    for (const Kind& kind : Kinds) {
      if (kind.Count == 1) {
        ReportError("Stored name %s is extracted as %s\n", kind.Stored.c_str(), kind.Output.c_str());
        continue;
      }
      std::string prefix = kind.Root ? "/" : "";
      for (size_t i = 0; i < kind.Ups; i++) prefix += "../";
      ReportError("Stored name %s is extracted as %s, as are %" PRIu64 " more whose names begin with %s\n",
                  kind.Stored.c_str(), kind.Output.c_str(), kind.Count - 1, prefix.c_str());
    }
  }

 private:
  struct Kind {
    bool Root;
    size_t Ups;
    uint64_t Count;
    std::string Stored;  // the first name of the kind, and what it became, as printed
    std::string Output;
  };
  std::vector<Kind> Kinds;
};

// The entry of one stored name; prints why a name is not written (for x,
// an entry that is not written was reported here).
ExtractEntry MakeEntry(const char* name, uint64_t size, const char* outputDirectory, bool test, CutNames& cut) {
  ExtractEntry entry{name, PrintableName(name), false, size};
  if (test) return entry;
  std::string safe;
  NameSafety safety = SafeOutputName(name, safe);
  if (safety == NameSafety::Refused) {
    ReportError("Unsafe name, not extracted: %s\n", entry.Shown.c_str());
    return entry;
  }
  if (safety == NameSafety::Stripped) cut.Add(entry.Path, safe);
  // No length is checked here: the tree walks one component at a time, and
  // a component the system refuses is named with its reason when created.
  // "out/" names its files "out/a", not "out//a".
  std::string shown = outputDirectory != nullptr ? outputDirectory : "";
  if (!shown.empty() && !IsPathSeparator(shown.back())) shown += '/';
  entry.Shown = PrintableName(shown + safe);
  entry.Path = std::move(safe);
  entry.Write = true;
  return entry;
}

// Where one file's decoding ended.
enum class FileResult {
  Done,         // decoded, verified and (x) in place
  Failed,       // verified or not, but not in place; the segment goes on
  Damaged,      // its data is damaged: the segment ends here
  Interrupted,  // a signal: the command ends here
  NoMemory,     // the session could not get memory: the command ends here
};

// What messages add when a file that stood at the name stays.
const char* KeptNote(const OutputFile& out) { return out.Replacing() ? "; the existing file was kept" : ""; }

// Removes what x made of a failed file, and says so when another process
// had put its own file there, which stays.
void Drop(OutputFile& out, const char* shown) {
  if (!out.Discard()) ReportError("%s: %s\n", shown, PrintableName(out.LeftAlone()).c_str());
}

// Whether the file decoded (checksum, decoded bytes) ends as its end marker
// and its record say; else it is named as damaged.
bool EndsWhole(::Engine& engine, const ExtractEntry& entry, uint32_t checksum, uint64_t decoded,
               const OutputFile& out) {
  const char* shown = entry.Shown.c_str();
  uint32_t stored = 0;
  if (engine.ReadFileEnd(stored) < 0) {
    ReportError("%s is damaged: its end marker cannot be read%s\n", shown, KeptNote(out));
    return false;
  }
  if (stored != checksum) {
    ReportError("%s is damaged: its checksum does not match%s\n", shown, KeptNote(out));
    return false;
  }
  // The record is part of the file's data: a length that differs from it is
  // damage as a wrong checksum is.
  if (decoded != entry.Size) {
    ReportError("%s is damaged: %" PRIu64 " bytes decoded, its record says %" PRIu64 "%s\n", shown, decoded,
                entry.Size, KeptNote(out));
    return false;
  }
  return true;
}

// Decodes one file of an open session and, for x, puts it in place. The
// record bounds the output: decoding stops at the first block that passes
// the recorded size, so a record cannot make x write, or t read, more than
// it claims. A damaged file ends the segment (the session cannot go on past
// it); a file that was decoded but could not be written does not.
FileResult DecodeFile(::Engine& engine, const ExtractEntry& entry, uint64_t bodyLength, OutputTree& tree,
                      const struct stat& archive, uint8_t* buffer, bool test, OutputFile& out) {
  const char* shown = entry.Shown.c_str();
  // A name x refuses was reported by MakeEntry; it is still decoded and
  // checked, since the files after it depend on its data.
  bool failed = !test && !entry.Write;
  // Checked before each file too: a run of empty files decodes no block.
  if (int signal = PendingInterrupt(); signal != 0) {
    ReportError("Interrupted by %s: %s is not extracted\n", InterruptName(signal), shown);
    return FileResult::Interrupted;
  }
  if (!test && entry.Write) {
    std::string why;
    if (tree.CreateFile(entry.Path, archive.st_dev, archive.st_ino, out, why) != 0) {
      ReportError("Cannot create %s: %s, not extracted%s\n", shown, PrintableName(why).c_str(), KeptNote(out));
      failed = true;
    }
  }
  auto interrupted = [&] {
    ReportError("Interrupted by %s: %s is not extracted%s\n", InterruptName(PendingInterrupt()), shown, KeptNote(out));
    return FileResult::Interrupted;
  };
  uint32_t checksum = 0;
  uint64_t decoded = 0;
  for (;;) {
    uint32_t len = 0;
    int r = engine.DecodeBlock(buffer, &len);
    // A session never reads more than its segment holds; a damaged one could
    // otherwise wander through the rest of the file.
    if (r >= 0 && (len > WorkBufferSize || engine.BytesConsumed() > bodyLength)) r = ErrBadData;
    // A read that a signal cut short fails like damage would.
    if (r < 0 && PendingInterrupt() != 0) return interrupted();
    if (r == ErrNoMemory) {
      ReportError("%s is not %s: No memory%s\n", shown, test ? "checked" : "extracted", KeptNote(out));
      return FileResult::NoMemory;
    }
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
    // A write that a signal cut short (EINTR) is reported as the signal,
    // below; any other failure, EFBIG and EPIPE too, by its cause.
    if (out.IsOpen() && !WriteAll(out.Fd(), buffer, len) && (errno != EINTR || PendingInterrupt() == 0)) {
      const char* why = strerror(errno);
      ReportError("Cannot write %s: %s%s\n", shown, why, KeptNote(out));
      failed = true;
      // Its disk space back at once: the rest is only checked.
      Drop(out, shown);
    }
    if (PendingInterrupt() != 0) return interrupted();
  }
  if (!EndsWhole(engine, entry, checksum, decoded, out)) return FileResult::Damaged;
  if (out.IsOpen()) {
    std::string why;
    if (out.Commit(why) != 0) {
      ReportError("Cannot create %s: %s, not extracted%s\n", shown, PrintableName(why).c_str(), KeptNote(out));
      failed = true;
    }
  }
  return failed ? FileResult::Failed : FileResult::Done;
}

FileResult ExtractFile(::Engine& engine, const ExtractEntry& entry, uint64_t bodyLength, OutputTree& tree,
                       const struct stat& archive, uint8_t* buffer, bool test) {
  OutputFile out;
  FileResult result = DecodeFile(engine, entry, bodyLength, tree, archive, buffer, test, out);
  // What a failure left of this file goes before the next one begins.
  Drop(out, entry.Shown.c_str());
  return result;
}

// Decodes the segments the walk vouches for and names each file it leaves
// unchecked.
class SegmentExtractor final : public SegmentVisitor {
 public:
  SegmentExtractor(Archive& archive, DriverResult& result, OutputTree& tree, const struct stat& archiveInfo,
                   uint8_t* buffer, const char* outputDirectory, bool test, bool decode)
      : A(archive), Result(result), Tree(tree), ArchiveInfo(archiveInfo), Buffer(buffer),
        OutputDirectory(outputDirectory), Test(test), Decode(decode) {}

  int Intact(uint32_t segment, SegmentReader& reader) override;
  void Unverified(const char* name, const char* why) override {
    ReportError("%s is not %s: %s\n", PrintableName(name).c_str(), Test ? "checked" : "extracted", why);
    Result.FilesFailed++;
  }

  bool Damaged = false;  // a file's coded data
  CutNames Cut;

 private:
  Archive& A;
  DriverResult& Result;
  OutputTree& Tree;
  const struct stat& ArchiveInfo;
  uint8_t* Buffer;
  const char* OutputDirectory;
  bool Test;
  bool Decode;
};

int SegmentExtractor::Intact(uint32_t, SegmentReader& reader) {
  const uint32_t fileCount = Decode ? reader.Header.FileCount : 0;
  if (fileCount == 0) return 0;
  ::Engine& engine = A.Engine;
  A.Io.SetFd(A.Fd);
  A.Io.Seek(reader.Streams);
  A.Io.SetLimit(reader.End);
  A.Settings.Io = &A.Io;
  A.Io.Stop = InterruptStop();
  A.Settings.Stop = InterruptStop();
  A.Settings.WindowSize = reader.Header.Window;
  A.Settings.ChunkSize = A.Header.ChunkSize;
  if (!engine.IsOpen) {
    if (int r = engine.Open(ModeDecompress, A.Settings); r < 0) {
      // The file the session was opened for is the one not checked; the
      // rest are counted by main.
      FileRecord record;
      char name[NameBufferSize];
      if (r == ErrNoMemory && reader.NextName(record, name) >= 0)
        ReportError("%s is not %s: No memory\n", PrintableName(name).c_str(), Test ? "checked" : "extracted");
      return r;
    }
  }
  // Damage in the coded data ends this segment at the damaged file: the
  // files after it were coded against its bytes. The next segment is a
  // session of its own and is still read.
  uint32_t i = 0;
  for (; i < fileCount; i++) {
    FileRecord record;
    char name[NameBufferSize];
    // The walk read this table whole a moment ago.
    VX_FORWARD(reader.NextName(record, name));
    const ExtractEntry entry = MakeEntry(name, record.Size, OutputDirectory, Test, Cut);
    FileResult result = ExtractFile(engine, entry, reader.Header.BodyLength, Tree, ArchiveInfo, Buffer, Test);
    if (result == FileResult::Interrupted) return ErrInterrupted;
    if (result == FileResult::NoMemory) return ErrNoMemory;
    // Each file counts once among the failures, however many of its steps
    // went wrong.
    if (result == FileResult::Damaged || result == FileResult::Failed) {
      Result.FilesFailed++;
    } else {
      Result.FilesDone++;
      if (A.Verbose) printf("%s  -- OK!\n", entry.Shown.c_str());
    }
    if (result == FileResult::Damaged) break;
  }
  if (i < fileCount) {
    Damaged = true;
    // Each later file is named: the table was checked, so there are no more
    // of them than its bytes allow.
    for (i++; i < fileCount; i++) {
      FileRecord record;
      char name[NameBufferSize];
      VX_FORWARD(reader.NextName(record, name));
      ReportError("%s is not %s: an earlier file of its segment is damaged\n", PrintableName(name).c_str(),
                  Test ? "checked" : "extracted");
      Result.FilesFailed++;
    }
  }
  engine.FreeIfOpen();
  return 0;
}

}  // namespace

int Archive::ExtractSegments(int selection, const char* outputDirectory, uint8_t test, DriverResult& result) {
  if (Fd < 0) return ErrArchive;
  struct stat archiveInfo;
  if (fstat(Fd, &archiveInfo) != 0) return ErrArchive;
  OutputTree tree;
  if (test == 0) {
    if (int error = tree.Open(outputDirectory); error != 0) {
      const char* named = outputDirectory != nullptr ? outputDirectory : ".";
      ReportError("Cannot open the output directory %s: %s\n",
                  *named == 0 ? "\"\" (an empty path)" : PrintableName(named).c_str(), strerror(error));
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

  ArchiveWalk walk;
  SegmentExtractor extractor(*this, result, tree, archiveInfo, buffer.get(), outputDirectory, test != 0,
                             selection > 0);
  int r = WalkArchive(Fd, Header, extractor, walk);
  extractor.Cut.Report();
  bool damaged = walk.Damaged || extractor.Damaged;
  result.FilesFailed += uint32_t(std::min<uint64_t>(walk.Unnamed, UINT32_MAX - result.FilesFailed));
  if (r == ErrArchiveRead && walk.ReadError == EINTR && PendingInterrupt() != 0) return ErrInterrupted;
  if (r == ErrArchiveRead) {
    result.ReadError = walk.ReadError;
    ReportError("Cannot read the archive: %s\n", strerror(walk.ReadError));
  }
  if (r < 0) return r;
  if (walk.LeftoverSegment)
    ReportError("A whole segment behind the last counted one is what an interrupted add wrote before it could count "
                "it; its files are not in the archive, and the next add writes over it\n");
  else if (walk.Leftover > 0)
    ReportError("%" PRIu64 " byte(s) behind the last segment are what an interrupted add left; the next add writes "
                "over them\n",
                walk.Leftover);
  return damaged ? ErrBadData : int(result.FilesDone);
}

DriverResult Archive::Extract(int selection, const char* outputDirectory, uint8_t test) {
  DriverResult result;
  try {
    result.Status = ExtractSegments(selection, outputDirectory, test, result);
  } catch (const std::bad_alloc&) {
    // The file being written was removed as the stack unwound.
    result.Status = ErrNoMemory;
  }
  return result;
}
