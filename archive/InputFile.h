// Opening and checking the input files of an add.
//
// An input is opened where the scan met it, never elsewhere. A file a walk
// or a pattern took is opened relative to the directory the scan read it
// from: that directory is opened by its path and taken only if its device
// and inode are those the scan saw, so one swapped for a link, or moved
// and replaced, is not entered; the entry itself is opened without
// following a link, unless the scan followed that link and so knows the
// file it leads to. Where the scan looked a file up (a file the user named,
// a link it followed), the file opened must have the device and inode it
// found. An input that fails these checks was replaced after the scan: it
// is named and not stored, and the add fails as it does for any file that
// changed. Arguments the user named may go through links, as the scan does;
// below them nothing the walk did not enter is followed.
//
// An input is opened non-blocking (and stays so) and without becoming the
// controlling terminal, then checked through its descriptor, never again by
// its path, so that what is checked is what is read: a FIFO put in a
// listed file's place would otherwise hold the add, and the archive's lock,
// forever. It must be a regular file and not the archive being written (the
// device and inode of the archive's own descriptor, taken when the inputs
// are checked, so that an archive another process created during the scan
// is caught).
//
// A file gets a record only once it has been opened, checked and read from:
// the file table stands before the data and cannot shrink once the data is
// behind it, so a file that cannot be read must be left out before the
// table is written. The add therefore checks every input first, and each is
// later read from what its check took:
//  - a small file (up to 16 KiB) is read whole at its check, its status
//    taken again right after, and closed at once: its bytes wait in the
//    read-ahead store, so it needs no descriptor held nor one opened again,
//    and the budget of descriptors goes to the larger files. A file of the
//    kernel's own file systems (proc, sysfs), whose listed size is not its
//    length, is read to its end there and recorded with the size read;
//  - a larger one keeps its checked descriptor, so a file removed or locked
//    meanwhile is still read as it was;
//  - past the descriptor budget, one is closed and opened again at its turn,
//    as at its check, and must be the file its check found. One that can no
//    longer be opened then has its record in the table already, with no data
//    to give it: the add is undone rather than leave a record that x would
//    take for a whole (empty) file.
// The store grows with what it holds, up to 32 MiB, of which the last MiB
// is kept for kernel files, which can be read nowhere else; a file's bytes
// are found by their offset in it, so growing moves nothing that is in use.
// Inputs are checked directory by directory, so that each directory is
// opened and compared once, whatever the order of the list.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/FileList.h"
#include "archive/UniqueFd.h"

enum class InputRefusal { None, System, NotRegular, IsArchive, Replaced };

// An input as one open found it.
struct InputFile {
  UniqueFd Fd;  // open (non-blocking) when Refusal is None
  struct stat Info {};
  InputRefusal Refusal = InputRefusal::None;
  int Error = 0;  // errno of a System refusal
};

// Opens inputs where the scan met them, keeping the last few directories
// open so that the files of one directory cost one look-up of it.
class InputOpener {
 public:
  // archive: the status of the archive's descriptor, or null when it is not known.
  explicit InputOpener(const struct stat* archive);
  // Opens entry's file and checks it: a regular file, not the archive, and
  // expected when that is known (else entry.Met when that is).
  InputFile Open(const FileEntry& entry, const FileIdentity& expected);

  static constexpr size_t CachedDirectories = 4;

 private:
  // The directory entry was read from, as the scan met it; -1 with errno,
  // or with replaced set, when it cannot be had.
  int DirectoryOf(const FileEntry& entry, bool& replaced);

  struct Directory {
    FileIdentity Identity;
    UniqueFd Fd;
  };
  Directory Cache_[CachedDirectories];
  size_t NextSlot_ = 0;
  FileIdentity Archive_;
};

// Where an input's bytes come from at its turn.
enum class InputSource : uint8_t {
  Store,   // read whole at its check; its bytes wait in the read-ahead store
  Held,    // its checked descriptor, held open
  Reopen,  // opened again at its turn and compared with its check
};

// One input of an add, as its check found it.
class CheckedInput {
 public:
  FileEntry Entry;  // Entry.Size: the size this check found, the one recorded
  InputSource Source = InputSource::Reopen;

  // The next bytes: up to size of them, fewer only at the end (or, from a
  // descriptor, where the file ends now); -1 with errno on a failed read.
  ssize_t Read(void* buffer, size_t size);
  // Whether its size, modification or change time now differ from those
  // its check found; a status that cannot be read counts as changed, since
  // nothing then vouches for what was read. For one read at its check:
  // whether they differed right after that read.
  bool Changed() const;
  // Whether it lies on one of the kernel's own file systems, whose files
  // list a size that is not their length. One read at its check was read to
  // its end there and recorded with the size read, so its size is no
  // longer in question: false.
  bool OnKernelFileSystem() const;
  // Closes its descriptor, once it has been read.
  void Release();

 private:
  friend class AddInputs;
  UniqueFd Fd_;  // Held: open from its check on; Reopen: open once ready
  FileIdentity Identity_;  // as checked
  off_t CheckedSize_ = 0;
  timespec Modified_{}, StatusChanged_{};
  uint32_t At_ = 0;       // Store: its bytes' offset in the store
  uint32_t Length_ = 0;   // Store: bytes read at its check; once ready, those not yet read
  bool ChangedAtCheck_ = false;  // Store
  const uint8_t* Next_ = nullptr;  // Store, once ready: the bytes not yet read
};

// The inputs of one add, checked, in list order.
class AddInputs {
 public:
  // Opens and checks every input (archive as for InputOpener) and reads its
  // first byte, or a small one whole, and sets each one's Size in files to
  // the size this check found. Every one refused is named on standard error
  // and dropped from files (a failure counted in errors, the archive itself
  // only named). Stops early, leaving files and the inputs cut to those
  // checked, once a signal is recorded.
  AddInputs(std::vector<FileEntry>& files, const struct stat* archive, uint32_t& errors);

  size_t Size() const { return Inputs_.size(); }
  // Input i (of files as the constructor left them) at its turn, ready to
  // be read, else null: an input opened again that cannot be had, or is no
  // longer the file its check found, is named on standard error (error
  // ErrInputLost); one whose opening a signal cut short is not
  // (ErrInterrupted).
  CheckedInput* Ready(size_t i, int& error);

 private:
  // Reads a file listed at size bytes into the store, behind what it holds:
  // the bytes read (up to size and one more), or, for one on a kernel file
  // system whose length is not its size (kernel set), all of them; -1 with
  // errno on a failed read, or with errno EFBIG for a kernel file longer
  // than the store has room for. Nothing is kept in the store on a failure.
  ssize_t ReadAhead(int fd, uint64_t size, bool& kernel);
  // Adds more bytes behind the store's end, within its budget.
  void Grow(size_t more);
  enum class Check { Taken, Left, Failed, Stopped };
  // Opens, checks and reads ahead one input into input (Taken); else names
  // it on standard error and leaves it out, as a failure of the add or
  // (the archive itself) not, or stops, naming nothing, at a signal.
  Check CheckOne(FileEntry& entry, CheckedInput& input, int holdBelow);
  // Cuts files and the inputs to those taken, in list order.
  void KeepTaken(std::vector<FileEntry>& files, const std::vector<bool>& taken);

  // Bytes read ahead, grown by realloc: past the allocator's mapping
  // threshold that moves the pages already filled instead of copying them
  // into new ones, and nothing is zeroed before it is read into. (A vector
  // touched some 60 MiB of fresh pages for 12 MiB of small files.)
  class Bytes {
   public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { free(Data_); }
    size_t size() const { return Size_; }
    size_t capacity() const { return Capacity_; }
    uint8_t* data() { return Data_; }
    uint8_t& operator[](size_t i) { return Data_[i]; }
    // std::bad_alloc when the room cannot be had, as a container's growth.
    void reserve(size_t n);
    // New bytes are left as they are: each is read into before it is used.
    void resize(size_t n) {
      if (n > Capacity_) reserve(n);
      Size_ = n;
    }

   private:
    uint8_t* Data_ = nullptr;
    size_t Size_ = 0, Capacity_ = 0;
  };

  std::vector<CheckedInput> Inputs_;
  Bytes Store_;
  InputOpener Opener_;
};

// read, or pread at a non-negative offset, through an input's descriptor,
// made again after EINTR while no signal is recorded (engine/RetryIo.h).
ssize_t ReadInput(int fd, void* buffer, size_t size, off_t offset = -1);

// Whether the open file lies on one of the kernel's own file systems (proc,
// sysfs and the like), whose files list a size that is not their length.
bool OnKernelFileSystem(int fd);
