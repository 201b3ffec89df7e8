// Archive reading on the `l` path: header, segment headers, file tables and
// front-coded names of an arbitrary file. Any bytes may be refused; none
// may crash the reader, make it allocate without bound or hang it.
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "fuzz/ArchiveSeeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Archive* archive = new Archive();
  const std::string path = MemoryArchive(data, size);
  archive->Init();
  std::vector<std::string> names;
  if (archive->Open(path.c_str(), true) == 0) {
    archive->List(0, nullptr, names);
  }
  CloseFd(archive->Fd);
  archive->Close();
  return 0;
}

void FuzzSeeds(SeedList& seeds) { ArchiveSeeds(seeds); }
