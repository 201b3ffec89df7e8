// Opening and checking the input files of an add.
//
// An input is opened non-blocking (and stays so) and without becoming the
// controlling terminal, then checked through its descriptor, never again by
// its path, so that what is checked is what is read: a FIFO put in a listed file's
// place would otherwise hold the add, and the archive's lock, forever. It
// must be a regular file and not the archive being written (the device and
// inode of the archive's own descriptor, taken when the inputs are checked,
// so that an archive another process created during the scan is caught).
//
// A file gets a record only once it has been opened, checked and read from:
// the file table stands before the data and cannot shrink once the data is
// behind it, so a file that cannot be read must be left out before the
// table is written. OpenInputs therefore opens every input first and keeps
// its descriptor, and each file is later read through the very descriptor
// that was checked; a file removed or locked meanwhile is still read as it
// was. Only past a descriptor budget is a checked file closed and opened
// again at its turn. One that can no longer be opened then has its record in
// the table already, with no data to give it: the add is undone rather than
// leave a record that x would take for a whole (empty) file.
//
// A small file is read whole at its check instead, its status taken again
// right after, and closed at once: its bytes wait in memory for its turn, so
// it needs no descriptor held, nor one opened again, and the budget of
// descriptors goes to the larger files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "archive/FileList.h"
#include "archive/UniqueFd.h"

enum class InputRefusal { None, System, NotRegular, IsArchive };

struct InputFile {
  UniqueFd Fd;  // open (non-blocking) when Refusal is None
  struct stat Info {};  // as checked: the status every later check compares with
  InputRefusal Refusal = InputRefusal::None;
  int Error = 0;  // errno of a System refusal
};

// Opens one input and checks it; archive is the status of the archive's
// descriptor, or null when it is not known.
InputFile OpenInput(const char* path, const struct stat* archive);

// A small input read whole at its check.
struct ReadAhead {
  uint32_t At = 0;  // its bytes in CheckedInputs::Bytes
  uint32_t Length = 0;  // bytes read: up to its listed size and one more
  bool Valid = false;  // false: not read ahead, its descriptor is used
  bool Changed = false;  // its status after the read differed from the check's
  bool Kernel = false;  // on a kernel file system (found only when Length differs from its size)
};

struct CheckedInputs {
  // Inputs of the first of the files not read ahead, in list order, as many
  // as the descriptor budget holds; the others are opened again at their turn.
  std::vector<InputFile> Held;
  std::vector<ReadAhead> Ahead;  // one per file left
  std::vector<uint8_t> Bytes;  // every file read ahead, one after the other
};

// Opens and checks every input (archive as for OpenInput) and reads its
// first byte, or a small one whole, and sets each one's Size to the size
// this check found. Every one refused is named on standard error and dropped
// from files (a failure counted in errors, the archive itself only named).
// Stops early, with files cut to those checked, once a signal is recorded.
CheckedInputs OpenInputs(std::vector<FileEntry>& files, const struct stat* archive, uint32_t& errors);

// The input at its turn to be read: the held one, with its status as
// checked, else opened and checked again (held is then not valid). Without
// a valid Fd when that fails; the file is then named on standard error.
InputFile ReadyInput(InputFile held, const FileEntry& entry, const struct stat* archive);

// read, or pread at a non-negative offset, through an input's descriptor,
// made again after EINTR while no signal is recorded (engine/RetryIo.h).
ssize_t ReadInput(int fd, void* buffer, size_t size, off_t offset = -1);

// Whether the size, modification time or change time of the open file now
// differ from those in input.Info; a status that cannot be read counts as
// changed, since nothing then vouches for what was read.
bool ChangedWhileRead(const InputFile& input);

// Whether the open file lies on one of the kernel's own file systems (proc,
// sysfs and the like), whose files list a size that is not their length.
bool OnKernelFileSystem(int fd);
