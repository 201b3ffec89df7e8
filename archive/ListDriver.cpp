// Archive::List: the stored names of every segment, read from the file
// tables; of the streams only the chunk headers are read, to check that they
// fill each body as the other commands check it. Names
// go to the caller one at a time as the tables are walked, so listing costs
// no memory per name. The names a damaged table still holds are listed too:
// they are what the archive stores, and the damage was reported beside them.
#include <climits>
#include <cstring>

#include "archive/Archive.h"
#include "archive/ArchiveWalk.h"
#include "archive/Console.h"
#include "archive/SegmentReader.h"
#include "archive/Wildcard.h"
#include "engine/Errors.h"

namespace {

class NameLister final : public SegmentVisitor {
 public:
  NameLister(int patternCount, char* const* patterns, void (*found)(void*, const char*), void* context)
      : PatternCount(patternCount), Patterns(patterns), Found(found), Context(context) {}

  int Intact(uint32_t, SegmentReader& reader) override {
    for (uint32_t i = 0; i < reader.Header.FileCount; i++) {
      FileRecord record;
      char name[NameBufferSize];
      VX_FORWARD(reader.NextName(record, name));
      Offer(name);
    }
    return 0;
  }
  void Unverified(const char* name, const char*) override { Offer(name); }

 private:
  void Offer(const char* name) {
    bool matches = PatternCount == 0;
    for (int p = 0; p < PatternCount && !matches; p++) matches = WildMatch(Patterns[p], name);
    if (matches) Found(Context, name);
  }

  int PatternCount;
  char* const* Patterns;
  void (*Found)(void*, const char*);
  void* Context;
};

}  // namespace

int Archive::List(int patternCount, char* const* patterns, void (*found)(void* context, const char* name),
                  void* context) {
  if (Fd < 0) return ErrArchive;
  NameLister lister(patternCount, patterns, found, context);
  ArchiveWalk walk;
  if (int r = WalkArchive(Fd, Header, lister, walk); r < 0) {
    if (r == ErrArchiveRead) ReportError("Cannot read the archive: %s\n", strerror(walk.ReadError));
    return r;
  }
  VX_CHECK(!walk.Damaged);
  return Header.FileCount > uint32_t(INT_MAX) ? INT_MAX : int(Header.FileCount);
}

int Archive::List(int patternCount, char* const* patterns, std::vector<std::string>& names) {
  return List(
      patternCount, patterns,
      [](void* context, const char* name) { static_cast<std::vector<std::string>*>(context)->emplace_back(name); },
      &names);
}
