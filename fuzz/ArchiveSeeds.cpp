/*
 * Builds the archive fuzz seeds, which are real archives made by the add driver in a scratch
 * directory plus two hand-altered copies, and supplies the reused memfd that the targets read
 * archives from.
 */
#include "fuzz/ArchiveSeeds.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "archive/Archive.h"
#include "fuzz/EngineSeeds.h"

std::string MemoryArchive(const uint8_t* data, size_t size) {
  // One memfd serves every run: it is truncated and rewritten each time, so its /proc path stays
  // the same.
  static int fd = memfd_create("vexlor-fuzz-archive", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

void ArchiveSeeds(SeedList& seeds) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vexlor-fuzz-seeds-" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  const fs::path old = fs::current_path();
  // The file names below are relative to this directory.
  fs::current_path(dir);
  std::vector<FileEntry> files;
  for (uint32_t kind = 0; kind < SeedKinds; ++kind) {
    std::vector<uint8_t> d = EngineSeedInput(kind);
    // Every third kind goes under sub/, putting directory paths next to plain ones.
    std::string name = (kind % 3 == 0 ? "sub/kind" : "kind") + std::to_string(kind) + ".dat";
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
    files.push_back({name, int64_t(d.size())});
  }
  std::ofstream("empty.txt").close();
  files.push_back({"empty.txt", 0});

  static Archive* archive = new Archive();
  const uint8_t levels[] = {0, 4, 10};
  for (uint32_t segments = 1; segments <= 3; ++segments) {
    archive->Init();
    fs::remove("seed.vx");  // Create never writes over an existing file
    if (archive->Create("seed.vx", MinArchiveChunkSize) != 0) std::abort();
    for (uint32_t s = 0; s < segments; ++s) {
      // The level turns with segments + s: the one-segment archive gets 4, the two-segment one 10
      // and 0, the three-segment one 0, 4 and 10.
      archive->SetMethod(0x10000, levels[(segments + s) % 3]);
      archive->Settings.BucketTableSize = 1u << 12;
      // Each segment takes a different slice of the files.
      std::vector<FileEntry> part;
      // With three segments, segment 0 takes files 0, 3, 6 and so on.
      for (size_t i = s; i < files.size(); i += segments) part.push_back(files[i]);
      if (archive->Add(part).Status < 0) std::abort();
    }
    CloseFd(archive->Fd);
    archive->Close();
    std::ifstream in("seed.vx", std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::current_path(old);
  fs::remove_all(dir);

  // Bodies that the chunks do not fill exactly, from the three-segment seed:
  // the last BodyLength one short (its last chunk then ends past it), and an
  // empty BitStream chunk behind the first segment's last chunk.
  const std::vector<uint8_t> whole = seeds.back();
  // Reads a little-endian 64-bit value, taken here from the first eight bytes of a segment header
  // as its body length.
  auto bodyLength = [](const std::vector<uint8_t>& a, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | a[at + size_t(i)];
    return v;
  };
  auto setBodyLength = [](std::vector<uint8_t>& a, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) a[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  std::vector<size_t> headers{ArchiveHeaderSize};
  // Each segment header follows the previous header and its body, so headers ends with the offsets
  // of all three.
  for (int s = 0; s < 2; ++s) headers.push_back(headers.back() + SegmentHeaderSize + bodyLength(whole, headers.back()));
  std::vector<uint8_t> shortBody = whole;
  setBodyLength(shortBody, headers[2], bodyLength(whole, headers[2]) - 1);
  seeds.push_back(shortBody);
  std::vector<uint8_t> strayChunk = whole;
  // Five zero bytes behind the first segment's body, counted into its BodyLength, form the empty
  // trailing chunk.
  strayChunk.insert(strayChunk.begin() + std::ptrdiff_t(headers[1]), 5, 0);
  setBodyLength(strayChunk, headers[0], bodyLength(whole, headers[0]) + 5);
  seeds.push_back(strayChunk);
}
