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
// matched; every other file is reported by name on standard error. Damage in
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/Archive.h"
#include "archive/ArchiveWalk.h"
#include "archive/Console.h"
#include "archive/Crc.h"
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

// Decodes the segments the walk vouches for and names each file it leaves
// unchecked.
class SegmentExtractor final : public SegmentVisitor {
 public:
  SegmentExtractor(Archive& archive, OutputTree& tree, const struct stat& archiveInfo, uint8_t* buffer,
                   const char* outputDirectory, bool test, bool decode)
      : A(archive), Tree(tree), ArchiveInfo(archiveInfo), Buffer(buffer), OutputDirectory(outputDirectory),
        Test(test), Decode(decode) {}
  ~SegmentExtractor() { CloseFd(output); }

  int Intact(uint32_t segment, SegmentReader& reader) override;
  void Unverified(const char* name, const char* why) override {
    ReportError("%s is not %s: %s\n", PrintableName(name).c_str(), Test ? "checked" : "extracted", why);
    A.FileErrors++;
  }

  bool Damaged = false;  // a file's coded data

 private:
  Archive& A;
  OutputTree& Tree;
  const struct stat& ArchiveInfo;
  uint8_t* Buffer;
  const char* OutputDirectory;
  bool Test;
  bool Decode;
  int output = -1;
};

int SegmentExtractor::Intact(uint32_t, SegmentReader& reader) {
  const uint32_t fileCount = Decode ? reader.Header.FileCount : 0;
  if (fileCount == 0) return 0;
  // The names the per-file steps use for the archive's state.
  ::Engine& Engine = A.Engine;
  uint32_t& FileErrors = A.FileErrors;
  uint32_t& FilesDone = A.FilesDone;
  const bool Verbose = A.Verbose;
  OutputTree& tree = Tree;
  const struct stat& archiveInfo = ArchiveInfo;
  uint8_t* const buffer = Buffer;
  const char* const outputDirectory = OutputDirectory;
  const uint8_t test = Test ? 1 : 0;
  A.Io.SetFd(A.Fd);
  A.Io.Seek(reader.Streams);
  A.Io.SetLimit(reader.End);
  A.Settings.Io = &A.Io;
  A.Settings.WindowSize = reader.Header.Window;
  A.Settings.ChunkSize = A.Header.ChunkSize;
  if (!Engine.IsOpen) VX_FORWARD(Engine.Open(ModeDecompress, A.Settings));
  // Damage in the coded data ends this segment at the damaged file: the
  // files after it were coded against its bytes. The next segment is a
  // session of its own and is still read.
  int damage = 0;
  uint32_t i = 0;
  for (; i < fileCount; i++) {
    FileRecord record;
    char name[NameBufferSize];
    // The walk read this table whole a moment ago.
    VX_FORWARD(reader.NextName(record, name));
    const ExtractEntry entry = MakeEntry(name, record.Size, outputDirectory, test != 0);
    const char* shown = entry.Shown.c_str();
    // Each file counts once among the failures, however many of its
    // steps went wrong; a name x refuses was reported by MakeEntry.
    bool failed = test == 0 && !entry.Write;
    uint32_t checksum = 0;
    uint64_t decoded = 0;
    if (test == 0 && entry.Write) {
      std::string why;
      output = tree.CreateFile(entry.Path, archiveInfo.st_dev, archiveInfo.st_ino, why);
      if (output < 0) {
        ReportError("Cannot create %s: %s, not extracted\n", shown, why.c_str());
        failed = true;
      }
    }
    for (;;) {
      uint32_t len = 0;
      int r = Engine.DecodeBlock(buffer, &len);
      // A session never reads more than its segment holds; a damaged
      // one could otherwise wander through the rest of the file.
      if (r >= 0 && (len > WorkBufferSize || Engine.BytesConsumed() > reader.Header.BodyLength)) r = ErrBadData;
      if (r < 0) {
        ReportError("%s is damaged: its data cannot be decoded\n", shown);
        damage = r;
        break;
      }
      if (len == 0) break;
      checksum = UpdateCrc(checksum, buffer, len);
      decoded += len;
      if (output >= 0 && !WriteAll(output, buffer, len)) {
        ReportError("Cannot write %s: %s\n", shown, strerror(errno));
        failed = true;
        CloseFd(output);
      }
    }
    uint32_t stored = 0;
    if (damage == 0 && Engine.ReadFileEnd(stored) < 0) {
      ReportError("%s is damaged: its end marker cannot be read\n", shown);
      damage = ErrBadData;
    }
    if (damage == 0 && stored != checksum) {
      ReportError("%s is damaged: its checksum does not match\n", shown);
      damage = ErrArchive;
    }
    // The record is part of the file's data: a length that differs from
    // it is damage as a wrong checksum is.
    if (damage == 0 && decoded != entry.Size) {
      ReportError("%s is damaged: %" PRIu64 " bytes decoded, its record says %" PRIu64 "\n", shown, decoded,
                  entry.Size);
      damage = ErrArchive;
    }
    if (damage < 0) {
      // What was written of it stays, named above as damaged.
      FileErrors++;
      CloseFd(output);
      break;
    }
    if (output >= 0 && close(output) != 0) {
      ReportError("Cannot write %s: %s\n", shown, strerror(errno));
      failed = true;
    }
    output = -1;
    if (failed) {
      FileErrors++;
    } else {
      FilesDone++;
      if (Verbose) printf("%s  -- OK!\n", shown);
    }
  }
  if (damage < 0) {
    Damaged = true;
    // Each later file is named: the table was checked, so there are no more
    // of them than its bytes allow.
    for (i++; i < fileCount; i++) {
      FileRecord record;
      char name[NameBufferSize];
      VX_FORWARD(reader.NextName(record, name));
      ReportError("%s is not %s: an earlier file of its segment is damaged\n", PrintableName(name).c_str(),
                  Test ? "checked" : "extracted");
      FileErrors++;
    }
  }
  Engine.FreeIfOpen();
  return 0;
}

}  // namespace

int Archive::Extract(int selection, const char* outputDirectory, uint8_t test) {
  FileErrors = 0;
  FilesDone = 0;
  if (Fd < 0) return ErrArchive;
  struct stat archiveInfo;
  if (fstat(Fd, &archiveInfo) != 0) return ErrArchive;
  OutputTree tree;
  if (test == 0) {
    if (int error = tree.Open(outputDirectory); error != 0) {
      ReportError("Cannot open the output directory %s: %s\n",
                  PrintableName(outputDirectory != nullptr ? outputDirectory : ".").c_str(), strerror(error));
      return ErrCreate;
    }
  }
  auto* buffer = static_cast<uint8_t*>(malloc(WorkBufferSize));
  if (buffer == nullptr) return ErrNoMemory;
  ArchiveWalk walk;
  int r;
  bool damaged;
  {
    SegmentExtractor extractor(*this, tree, archiveInfo, buffer, outputDirectory, test != 0, selection > 0);
    r = WalkArchive(Fd, Header, extractor, walk);
    damaged = walk.Damaged || extractor.Damaged;
  }
  Engine.FreeIfOpen();
  free(buffer);
  FileErrors += uint32_t(std::min<uint64_t>(walk.Unnamed, UINT32_MAX - FileErrors));
  if (r < 0) return r;
  if (walk.LeftoverSegment)
    ReportError("A whole segment behind the last counted one is what an interrupted add wrote before it could count "
                "it; its files are not in the archive, and the next add writes over it\n");
  else if (walk.Leftover > 0)
    ReportError("%" PRIu64 " byte(s) behind the last segment are what an interrupted add left; the next add writes "
                "over them\n",
                walk.Leftover);
  return damaged ? ErrBadData : int(FilesDone);
}
