// Archive::Extract: the x and t commands.
//
// Each segment is one decoding session over the segment's two streams; each
// file's blocks are decoded in table order, checksummed and, for x, written
// to the file's output path. A stored name comes from the archive, so it is
// written only below the target directory (the output directory, else the
// current one): a root, drive prefix or leading '..' components are dropped
// with a notice, and a name with any other '..' component is decoded and
// checked but not written, as is a name that leads to the archive itself.
// t writes nothing and checks every file alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/Console.h"
#include "archive/Crc.h"
#include "archive/PackedName.h"
#include "archive/Paths.h"
#include "archive/ProcessFlags.h"
#include "archive/RawIo.h"
#include "archive/SegmentReader.h"
#include "engine/Errors.h"

namespace {

// Sized by its text, not by the path limit: a crafted table of many tiny
// records must not cost more memory than a small multiple of the file.
struct ExtractEntry {
  uint32_t Index;    // position in the segment's table
  std::string Path;  // output path (x, at most MaxOutputPath), or the stored name
  bool Write;        // false: decode and check only
};

// The entry of one stored name; prints why a name is not written as stored.
ExtractEntry MakeEntry(uint32_t index, const char* name, const char* outputDirectory, bool test,
                       uint32_t& fileErrors) {
  ExtractEntry entry{index, name, false};
  if (test) return entry;
  std::string safe;
  NameSafety safety = SafeOutputName(name, safe);
  if (safety == NameSafety::Refused) {
    ReportError("Unsafe name, not extracted: %s\n", PrintableName(name).c_str());
    fileErrors++;
    return entry;
  }
  if (safety == NameSafety::Stripped)
    ReportError("Stored name %s is extracted as %s\n", PrintableName(name).c_str(), PrintableName(safe).c_str());
  std::string path = outputDirectory != nullptr ? std::string(outputDirectory) + "/" + safe : safe;
  if (path.size() > MaxOutputPath) {
    ReportError("Output path longer than %u characters, not extracted: %s\n", MaxOutputPath,
                PrintableName(path).c_str());
    fileErrors++;
    return entry;
  }
  entry.Path = path;
  entry.Write = true;
  return entry;
}

// Creates an output file, making its directories when the first try fails.
int CreateOutput(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) return fd;
  const char* slash = nullptr;
  for (const char* p = path; *p != 0; p++)
    if (IsPathSeparator(*p)) slash = p;
  if (slash == nullptr) return -1;
  std::string directory(path, size_t(slash - path) + 1);
  MakePath(directory.c_str());
  return open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

// True when path names the archive file itself (or a link to it): a stored
// name equal to the archive's own path would truncate it while it is read.
bool IsArchiveFile(int archiveFd, const char* path) {
  struct stat archive, target;
  return fstat(archiveFd, &archive) == 0 && stat(path, &target) == 0 && archive.st_dev == target.st_dev &&
         archive.st_ino == target.st_ino;
}

}  // namespace

int Archive::Extract(int selection, const char* outputDirectory, uint8_t test) {
  FileErrors = 0;
  if (Fd < 0) return ErrArchive;
  int64_t length = FileLength(Fd);
  if (length < 0) return ErrArchive;
  auto* buffer = static_cast<uint8_t*>(malloc(WorkBufferSize));
  if (buffer == nullptr) return ErrNoMemory;

  int output = -1;
  auto fail = [&](int code) {
    CloseFd(output);
    Engine.FreeIfOpen();
    free(buffer);
    return code;
  };

  SegmentReader reader(Fd, uint64_t(length));
  std::vector<ExtractEntry> entries;
  int selected = 0;
  for (uint32_t s = 0; s < Header.SegmentCount; s++) {
    if (int r = reader.ReadHeader(); r < 0) return fail(r);
    entries.clear();
    for (uint32_t i = 0; i < reader.Header.FileCount; i++) {
      FileRecord record;
      char name[NameBufferSize];
      if (int r = reader.NextName(record, name); r < 0) return fail(r);
      if (selection > 0) entries.push_back(MakeEntry(i, name, outputDirectory, test != 0, FileErrors));
    }
    selected += int(entries.size());

    if (!entries.empty()) {
      Io.SetFd(Fd);
      Io.Seek(reader.Position);
      Settings.Io = &Io;
      Settings.WindowSize = reader.Header.Window;
      Settings.ChunkSize = Header.ChunkSize;
      if (!Engine.IsOpen) {
        if (int r = Engine.Open(ModeDecompress, Settings); r < 0) return fail(r);
      }
      for (const ExtractEntry& entry : entries) {
        uint32_t checksum = 0;
        bool writing = test == 0 && entry.Write;
        if (writing && IsArchiveFile(Fd, entry.Path.c_str())) {
          ReportError("%s is the archive itself, not extracted\n", PrintableName(entry.Path).c_str());
          FileErrors++;
          writing = false;
        }
        if (writing) {
          output = CreateOutput(entry.Path.c_str());
          if (output < 0) {
            ReportError("Cannot create %s: %s\n", PrintableName(entry.Path).c_str(), strerror(errno));
            FileErrors++;
          }
        }
        for (;;) {
          uint32_t len = 0;
          if (int r = Engine.DecodeBlock(buffer, &len); r < 0) return fail(r);
          // A session never reads more than its segment holds; a damaged
          // one could otherwise wander through the rest of the file.
          if (len > WorkBufferSize || Engine.Coder.Flushed > reader.Header.BodyLength) return fail(ErrBadData);
          if (len == 0) break;
          checksum = UpdateCrc(checksum, buffer, len);
          if (output >= 0 && !WriteAll(output, buffer, len)) {
            ReportError("Cannot write %s: %s\n", PrintableName(entry.Path).c_str(), strerror(errno));
            FileErrors++;
            CloseFd(output);
          }
        }
        if (Verbose) printf("%s", PrintableName(entry.Path).c_str());
        uint32_t stored = Engine.Coder.Get16() << 16;
        stored |= Engine.Coder.Get16();
        if (stored != checksum) {
          ReportError("Archive error!");
          return fail(ErrArchive);
        }
        if (Verbose) {
          printf("  -- OK!");
          putchar('\n');
        }
        if (output >= 0 && close(output) != 0) {
          ReportError("Cannot write %s: %s\n", PrintableName(entry.Path).c_str(), strerror(errno));
          FileErrors++;
        }
        output = -1;
      }
      Engine.FreeIfOpen();
    }
    reader.NextSegment();
  }
  free(buffer);
  return selected;
}
