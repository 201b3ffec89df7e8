// Archive reading on the `t` path: every segment's decoding session, every
// typed block and every file checksum of an arbitrary file, without writing
// anything. A damaged archive must end in an error code, never in a crash,
// a hang or an unbounded allocation.
#include <string>

#include "archive/Archive.h"
#include "engine/Errors.h"
#include "fuzz/ArchiveSeeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Archive* archive = new Archive();
  const std::string path = MemoryArchive(data, size);
  archive->Init();
  if (archive->Open(path.c_str(), true) == 0) {
    int r = archive->Extract(1, nullptr, 1).Status;
    FUZZ_REQUIRE(r >= 0 || r == ErrBadData || r == ErrArchive);
  }
  CloseFd(archive->Fd);
  archive->Close();
  return 0;
}

void FuzzSeeds(SeedList& seeds) { ArchiveSeeds(seeds); }
