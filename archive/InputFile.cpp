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
#include <new>
#include <string>
#include <tuple>

#include "archive/Archive.h"
#include "archive/Console.h"
#include "archive/Interrupt.h"
#include "engine/RetryIo.h"

namespace {

// Descriptors left free below the soft limit for the rest of the command.
constexpr rlim_t ReservedDescriptors = 16;
// Room for those open before the inputs (standard streams, the archive)
// and the directories the inputs are opened in.
constexpr rlim_t OpenBefore = 8 + InputOpener::CachedDirectories;
// Each held input pins kernel memory: past this many, the limit is not
// raised further and the rest are opened again at their turn.
constexpr rlim_t MaxHeldInputs = rlim_t(1) << 16;

// Files up to this size are read whole at their check, into one store of
// at most ReadAheadBudget bytes; the rest wait with their descriptors.
constexpr uint64_t SmallInput = 16 << 10;
constexpr size_t ReadAheadBudget = 32 << 20;
// The last part of the store is kept for kernel files, which can be read
// nowhere else: other small files, which can wait with their descriptors,
// do not take it.
constexpr size_t KernelReserve = 1 << 20;
// The store's first size, and the pieces a kernel file is read in.
constexpr size_t StoreStart = 64 << 10;
constexpr size_t KernelPiece = 64 << 10;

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
    case InputRefusal::Replaced:
      return "it is no longer the file that was listed";
    default:
      return strerror(input.Error);
  }
}

// open, or openat, made again after EINTR while no signal is recorded.
int OpenRetrying(int directory, const char* path, int flags) {
  return Retried(InterruptStop(), [&] { return openat(directory, path, flags); });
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

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the size, modification time or change time of the open file now
// differ from those given; a status that cannot be read counts as changed.
bool ChangedSince(int fd, off_t size, const timespec& modified, const timespec& changed) {
  struct stat now;
  if (fstat(fd, &now) != 0) return true;
  return now.st_size != size || !SameTime(now.st_mtim, modified) || !SameTime(now.st_ctim, changed);
}

}  // namespace

ssize_t ReadInput(int fd, void* buffer, size_t size, off_t offset) {
  return Retried(InterruptStop(), [&] { return offset < 0 ? read(fd, buffer, size) : pread(fd, buffer, size, offset); });
}

InputOpener::InputOpener(const struct stat* archive) {
  if (archive != nullptr) Archive_ = {archive->st_dev, archive->st_ino, true};
}

int InputOpener::DirectoryOf(const FileEntry& entry, bool& replaced) {
  const FileIdentity& wanted = entry.Directory;
  for (Directory& cached : Cache_)
    if (cached.Fd.Valid() && cached.Identity.Device == wanted.Device && cached.Identity.Inode == wanted.Inode)
      return cached.Fd.Get();
  // By its path, through whatever links it holds (the user's argument may
  // go through some): its device and inode then tell whether it is the
  // directory the scan read, or one that took its place.
  const std::string path = entry.NameAt == 0 ? std::string(".") : entry.Path.substr(0, entry.NameAt);
  UniqueFd fd(OpenRetrying(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info;
  if (!fd.Valid() || fstat(fd.Get(), &info) != 0) return -1;
  if (!wanted.Is(info)) {
    replaced = true;
    return -1;
  }
  Directory& slot = Cache_[NextSlot_++ % CachedDirectories];
  slot.Identity = wanted;
  slot.Fd = std::move(fd);
  return slot.Fd.Get();
}

InputFile InputOpener::Open(const FileEntry& entry, const FileIdentity& expected) {
  InputFile input;
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (entry.Directory.Known) {
    bool replaced = false;
    const int directory = DirectoryOf(entry, replaced);
    if (replaced) return Refused(std::move(input), InputRefusal::Replaced);
    if (directory < 0) return Refused(std::move(input), InputRefusal::System, errno);
    // A link is followed only where the scan followed it, and so knows the
    // file it must lead to.
    const bool follow = entry.Met.Known;
    input.Fd.Reset(OpenRetrying(directory, entry.Path.c_str() + entry.NameAt, flags | (follow ? 0 : O_NOFOLLOW)));
    if (!input.Fd.Valid() && errno == ELOOP && !follow) return Refused(std::move(input), InputRefusal::Replaced);
  } else {
    input.Fd.Reset(OpenRetrying(AT_FDCWD, entry.Path.c_str(), flags));
  }
  if (!input.Fd.Valid() || fstat(input.Fd.Get(), &input.Info) != 0)
    return Refused(std::move(input), InputRefusal::System, errno);
  if (!S_ISREG(input.Info.st_mode)) return Refused(std::move(input), InputRefusal::NotRegular);
  if (Archive_.Known && Archive_.Is(input.Info)) return Refused(std::move(input), InputRefusal::IsArchive);
  const FileIdentity& identity = expected.Known ? expected : entry.Met;
  if (identity.Known && !identity.Is(input.Info)) return Refused(std::move(input), InputRefusal::Replaced);
  // The descriptor stays non-blocking: a plain file reads as it would
  // anyway, and one that only looks plain (/proc/kmsg) fails with EAGAIN
  // instead of holding the add, and the archive's lock, for ever.
  return input;
}

void AddInputs::Bytes::reserve(size_t n) {
  if (n <= Capacity_) return;
  void* grown = realloc(Data_, n);
  if (grown == nullptr) throw std::bad_alloc();
  Data_ = static_cast<uint8_t*>(grown);
  Capacity_ = n;
}

void AddInputs::Grow(size_t more) {
  const size_t wanted = Store_.size() + more;
  // Doubling keeps the reallocations few; the budget bounds what is
  // reserved.
  if (wanted > Store_.capacity())
    Store_.reserve(std::min(ReadAheadBudget, std::max({wanted, 2 * Store_.capacity(), StoreStart})));
  Store_.resize(wanted);
}

ssize_t AddInputs::ReadAhead(int fd, uint64_t size, bool& kernel) {
  const size_t at = Store_.size();
  Grow(size_t(size) + 1);
  ssize_t k = ReadSmall(fd, &Store_[at], size_t(size));
  kernel = k >= 0 && uint64_t(k) != size && ::OnKernelFileSystem(fd);
  if (kernel && uint64_t(k) > size) {
    // A kernel file lists a size that is not its length (0 in /proc): it is
    // read to its end, and stored whole with the size read.
    size_t got = size_t(k);
    for (;;) {
      if (at + got == ReadAheadBudget) {
        // Full: whole only if nothing follows.
        char more;
        k = ReadInput(fd, &more, 1);
        if (k > 0) {
          k = -1;
          errno = EFBIG;
        } else if (k == 0) {
          k = ssize_t(got);
        }
        break;
      }
      Store_.resize(at + got);
      Grow(std::min(KernelPiece, ReadAheadBudget - (at + got)));
      k = ReadInput(fd, &Store_[at + got], Store_.size() - (at + got));
      if (k <= 0) {
        if (k == 0) k = ssize_t(got);
        break;
      }
      got += size_t(k);
    }
  }
  Store_.resize(k > 0 ? at + size_t(k) : at);
  return k;
}

namespace {

// The inputs' indexes, directory by directory, each in list order: the
// opener then finds each directory once, however the list is sorted. Which
// inputs are read ahead or held may differ with this order; the archive
// does not.
std::vector<uint32_t> ByDirectory(const std::vector<FileEntry>& files) {
  std::vector<uint32_t> order(files.size());
  for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
  // (std::sort with the index as the last key: a stable sort would swallow
  // a failed allocation and go on without it.)
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const FileIdentity& x = files[a].Directory;
    const FileIdentity& y = files[b].Directory;
    return std::tie(x.Known, x.Device, x.Inode, a) < std::tie(y.Known, y.Device, y.Inode, b);
  });
  return order;
}

// Names an input its opening refused; whether that is a failure of the add
// (the archive itself is only a notice, as when the scan passes over it).
bool ReportRefusal(const InputFile& file, const std::string& shown) {
  switch (file.Refusal) {
    case InputRefusal::None:
      return false;
    case InputRefusal::IsArchive:
      ReportError("%s is the archive itself, not stored in it\n", shown.c_str());
      return false;
    case InputRefusal::NotRegular:
      ReportError("%s is not a regular file, not stored\n", shown.c_str());
      return true;
    case InputRefusal::Replaced:
      ReportError("%s was replaced after it was listed (%s); not stored\n", shown.c_str(), Why(file));
      return true;
    case InputRefusal::System:
      ReportError("Cannot open %s: %s; not stored\n", shown.c_str(), Why(file));
      return true;
  }
  return true;
}

}  // namespace

AddInputs::AddInputs(std::vector<FileEntry>& files, const struct stat* archive, uint32_t& errors)
    : Opener_(archive) {
  const int holdBelow = HoldBelow(files.size());
  Inputs_.resize(files.size());
  std::vector<bool> taken(files.size());
  for (uint32_t i : ByDirectory(files)) {
    // Opening many thousands of files takes a while; the add ends at once.
    if (PendingInterrupt() != 0) break;
    const Check check = CheckOne(files[i], Inputs_[i], holdBelow);
    if (check == Check::Stopped) break;
    if (check == Check::Failed) errors++;
    taken[i] = check == Check::Taken;
  }
  KeepTaken(files, taken);
}

AddInputs::Check AddInputs::CheckOne(FileEntry& entry, CheckedInput& input, int holdBelow) {
  InputFile file = Opener_.Open(entry, entry.Met);
  // An open a signal cut short is not the file's fault.
  if (file.Refusal == InputRefusal::System && PendingInterrupt() != 0) return Check::Stopped;
  if (file.Refusal != InputRefusal::None)
    return ReportRefusal(file, PrintableName(entry.Path)) ? Check::Failed : Check::Left;
  const uint64_t size = uint64_t(file.Info.st_size);
  ssize_t k;
  if (size <= SmallInput && Store_.size() + size + 1 <= ReadAheadBudget &&
      (Store_.size() + size + 1 <= ReadAheadBudget - KernelReserve || ::OnKernelFileSystem(file.Fd.Get()))) {
    const size_t at = Store_.size();
    bool kernel = false;
    k = ReadAhead(file.Fd.Get(), size, kernel);
    if (k >= 0) {
      input.Source = InputSource::Store;
      input.At_ = uint32_t(at);
      input.Length_ = uint32_t(k);
      input.ChangedAtCheck_ = ChangedSince(file.Fd.Get(), file.Info.st_size, file.Info.st_mtim, file.Info.st_ctim);
      // A kernel file, read to its end, is recorded with the size read.
      if (kernel) file.Info.st_size = off_t(k);
    }
  } else {
    // Some files open and then refuse every read (/proc/self/pagemap
    // takes only whole 8-byte entries): one byte read tells before a
    // record is made. pread leaves the file offset where the reading starts.
    char byte;
    k = ReadInput(file.Fd.Get(), &byte, 1, 0);
  }
  if (k < 0 && PendingInterrupt() != 0) return Check::Stopped;
  if (k < 0 && errno == EFBIG) {
    ReportError("Cannot read %s whole: a kernel file longer than the %zu bytes left of the %zu MiB kept for such "
                "files; not stored\n",
                PrintableName(entry.Path).c_str(), ReadAheadBudget - Store_.size(), ReadAheadBudget >> 20);
    return Check::Failed;
  }
  if (k < 0) {
    const int error = errno;
    ReportError("Cannot read %s: %s; not stored\n", PrintableName(entry.Path).c_str(), strerror(error));
    return Check::Failed;
  }
  // The size this check found is the one recorded and the one the
  // reading is held to.
  entry.Size = int64_t(file.Info.st_size);
  input.Entry = entry;
  input.Identity_ = {file.Info.st_dev, file.Info.st_ino, true};
  input.CheckedSize_ = file.Info.st_size;
  input.Modified_ = file.Info.st_mtim;
  input.StatusChanged_ = file.Info.st_ctim;
  if (input.Source != InputSource::Store && file.Fd.Get() < holdBelow) {
    input.Source = InputSource::Held;
    input.Fd_ = std::move(file.Fd);
  }
  return Check::Taken;
}

void AddInputs::KeepTaken(std::vector<FileEntry>& files, const std::vector<bool>& taken) {
  size_t kept = 0;
  for (size_t i = 0; i < files.size(); i++) {
    if (!taken[i]) continue;
    if (kept != i) {
      files[kept] = std::move(files[i]);
      Inputs_[kept] = std::move(Inputs_[i]);
    }
    kept++;
  }
  files.resize(kept);
  Inputs_.resize(kept);
}

CheckedInput* AddInputs::Ready(size_t i, int& error) {
  CheckedInput& input = Inputs_[i];
  if (input.Source == InputSource::Store) {
    // The store is whole now and no longer moves.
    input.Next_ = Store_.data() + input.At_;
    return &input;
  }
  if (input.Source == InputSource::Held) return &input;
  InputFile file = Opener_.Open(input.Entry, input.Identity_);
  if (file.Refusal == InputRefusal::None) {
    input.Fd_ = std::move(file.Fd);
    return &input;
  }
  if (file.Refusal == InputRefusal::System && PendingInterrupt() != 0) {
    error = ErrInterrupted;
    return nullptr;
  }
  ReportError("Cannot open %s again at its turn (%s); it is listed in the new segment already\n",
              PrintableName(input.Entry.Path).c_str(), Why(file));
  error = ErrInputLost;
  return nullptr;
}

ssize_t CheckedInput::Read(void* buffer, size_t size) {
  if (Source != InputSource::Store) return ReadInput(Fd_.Get(), buffer, size);
  const size_t k = std::min<size_t>(size, Length_);
  memcpy(buffer, Next_, k);
  Next_ += k;
  Length_ -= uint32_t(k);
  return ssize_t(k);
}

bool CheckedInput::Changed() const {
  if (Source == InputSource::Store) return ChangedAtCheck_;
  return ChangedSince(Fd_.Get(), CheckedSize_, Modified_, StatusChanged_);
}

void CheckedInput::Release() { Fd_.Reset(); }

bool CheckedInput::OnKernelFileSystem() const {
  return Source != InputSource::Store && ::OnKernelFileSystem(Fd_.Get());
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
