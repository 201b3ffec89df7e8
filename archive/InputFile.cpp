#include "archive/InputFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "archive/Console.h"
#include "archive/Interrupt.h"
#include "engine/RetryIo.h"

namespace {

// Descriptors left free below the soft limit for the rest of the command.
constexpr rlim_t ReservedDescriptors = 16;
// Room for those open before the inputs: standard streams, the archive.
constexpr rlim_t OpenBefore = 8;
// Each held input pins kernel memory: past this many, the limit is not
// raised further and the rest are opened again at their turn.
constexpr rlim_t MaxHeldInputs = rlim_t(1) << 16;

// Files up to this size are read whole at their check, into one store of
// at most ReadAheadBudget bytes; the rest wait with their descriptors.
constexpr uint64_t SmallInput = 16 << 10;
constexpr size_t ReadAheadBudget = 32 << 20;

InputFile Refused(InputFile input, InputRefusal refusal, int error = 0) {
  input.Fd.Reset();
  input.Refusal = refusal;
  input.Error = error;
  return input;
}

const char* Why(const InputFile& input) {
  switch (input.Refusal) {
    case InputRefusal::NotRegular:
      return "not a regular file";
    case InputRefusal::IsArchive:
      return "it is the archive itself";
    default:
      return strerror(input.Error);
  }
}

// Descriptors numbered below the result may be held: open hands out the
// lowest free number, so while every held one is below it, the numbers
// from it to the soft limit stay free. The soft limit is raised towards the
// hard one so that, as a rule, every input of the command can be held.
int HoldBelow(size_t inputs) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t wanted = std::min<rlim_t>(rlim_t(inputs), MaxHeldInputs) + ReservedDescriptors + OpenBefore;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? rlim_t(INT_MAX) : limit.rlim_cur;
  return usable > ReservedDescriptors ? int(std::min<rlim_t>(usable - ReservedDescriptors, INT_MAX)) : 0;
}

// Reads a file listed at size bytes into to, which holds size + 1: stops at
// its end, or with the byte more that shows it grew. A regular file's read
// comes back short only at its end, so one coming back with just the rest
// needs no read of its own to show it. The bytes read, or -1.
ssize_t ReadSmall(int fd, uint8_t* to, size_t size) {
  size_t got = 0;
  for (;;) {
    ssize_t k = ReadInput(fd, to + got, size + 1 - got);
    if (k < 0) return k;
    if (k == 0) return ssize_t(got);
    got += size_t(k);
    if (got >= size) return ssize_t(got);
  }
}

}  // namespace

InputFile OpenInput(const char* path, const struct stat* archive) {
  InputFile input;
  input.Fd.Reset(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!input.Fd.Valid() || fstat(input.Fd.Get(), &input.Info) != 0)
    return Refused(std::move(input), InputRefusal::System, errno);
  if (!S_ISREG(input.Info.st_mode)) return Refused(std::move(input), InputRefusal::NotRegular);
  if (archive != nullptr && input.Info.st_dev == archive->st_dev && input.Info.st_ino == archive->st_ino)
    return Refused(std::move(input), InputRefusal::IsArchive);
  // The descriptor stays non-blocking: a plain file reads as it would
  // anyway, and one that only looks plain (/proc/kmsg) fails with EAGAIN
  // instead of holding the add, and the archive's lock, for ever.
  return input;
}

ssize_t ReadInput(int fd, void* buffer, size_t size, off_t offset) {
  return Retried(InterruptStop(), [&] { return offset < 0 ? read(fd, buffer, size) : pread(fd, buffer, size, offset); });
}

CheckedInputs OpenInputs(std::vector<FileEntry>& files, const struct stat* archive, uint32_t& errors) {
  const int holdBelow = HoldBelow(files.size());
  CheckedInputs checked;
  checked.Ahead.reserve(files.size());
  // Held inputs are those of the first files not read ahead: once one is
  // not held, none after it is.
  bool holding = true;
  size_t kept = 0;
  for (size_t i = 0; i < files.size(); i++) {
    // Opening many thousands of files takes a while; the add ends at once.
    if (PendingInterrupt() != 0) break;
    FileEntry& entry = files[i];
    InputFile input = OpenInput(entry.Path.c_str(), archive);
    if (input.Refusal == InputRefusal::IsArchive) {
      // A notice only, as when the scan passes over the archive.
      ReportError("%s is the archive itself, not stored in it\n", PrintableName(entry.Path).c_str());
      continue;
    }
    if (input.Refusal != InputRefusal::None) {
      if (input.Refusal == InputRefusal::NotRegular)
        ReportError("%s is not a regular file, not stored\n", PrintableName(entry.Path).c_str());
      else
        ReportError("Cannot open %s: %s; not stored\n", PrintableName(entry.Path).c_str(), Why(input));
      errors++;
      continue;
    }
    ReadAhead ahead;
    ssize_t k;
    const uint64_t size = uint64_t(input.Info.st_size);
    if (size <= SmallInput && checked.Bytes.size() + size + 1 <= ReadAheadBudget) {
      // Reserved whole once, so that no file moves the others' bytes.
      if (checked.Bytes.capacity() < ReadAheadBudget) checked.Bytes.reserve(ReadAheadBudget);
      const size_t at = checked.Bytes.size();
      checked.Bytes.resize(at + size + 1);
      k = ReadSmall(input.Fd.Get(), &checked.Bytes[at], size_t(size));
      checked.Bytes.resize(k > 0 ? at + size_t(k) : at);
      if (k >= 0) {
        ahead = {uint32_t(at), uint32_t(k), true, ChangedWhileRead(input),
                 uint64_t(k) != size && OnKernelFileSystem(input.Fd.Get())};
      }
    } else {
      // Some files open and then refuse every read (/proc/self/pagemap
      // takes only whole 8-byte entries): one byte read tells before a
      // record is made. pread leaves the file offset where the reading starts.
      char byte;
      k = ReadInput(input.Fd.Get(), &byte, 1, 0);
    }
    if (k < 0 && PendingInterrupt() != 0) break;
    if (k < 0) {
      ReportError("Cannot read %s: %s; not stored\n", PrintableName(entry.Path).c_str(), strerror(errno));
      errors++;
      continue;
    }
    // The size this check found is the one recorded and the one the
    // reading is held to.
    entry.Size = int64_t(input.Info.st_size);
    if (kept != i) files[kept] = std::move(entry);
    kept++;
    checked.Ahead.push_back(ahead);
    if (ahead.Valid) continue;
    holding = holding && input.Fd.Get() < holdBelow;
    if (holding) checked.Held.push_back(std::move(input));
  }
  files.resize(kept);
  return checked;
}

InputFile ReadyInput(InputFile held, const FileEntry& entry, const struct stat* archive) {
  if (held.Fd.Valid()) return held;
  InputFile input = OpenInput(entry.Path.c_str(), archive);
  if (input.Refusal == InputRefusal::None) return input;
  ReportError("Cannot open %s again at its turn (%s); it is listed in the new segment already\n",
              PrintableName(entry.Path).c_str(), Why(input));
  return input;
}

bool ChangedWhileRead(const InputFile& input) {
  struct stat after;
  if (fstat(input.Fd.Get(), &after) != 0) return true;
  const struct stat& before = input.Info;
  return after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
         after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
         after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
}

bool OnKernelFileSystem(int fd) {
  struct statfs system;
  if (fstatfs(fd, &system) != 0) return false;
  switch (system.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}
