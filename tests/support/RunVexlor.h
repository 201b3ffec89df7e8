// Runs the built vexlor program for tests that judge it from outside: exit
// status, output, and what it left on disk. Each run has a deadline (a hang
// is killed and reported as status -1) and, except under AddressSanitizer,
// an address-space limit, so an allocation sized by hostile bytes fails the
// run instead of passing unnoticed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct VexlorRun {
  int Status = -1;  // exit status; 128 + signal when killed; -1 when it timed out
  std::string Out;  // standard output and error together
};

struct VexlorLimits {
  int TimeoutSeconds = 60;
  bool LimitAddressSpace = true;
  // A 512 MiB window (the largest a segment may ask for), the match
  // finder's default tables and the buffers fit; a size taken unchecked from
  // a file does not.
  unsigned AddressLimitMiB = 1536;
  bool DiscardStdout = false;  // for runs that print more than a test wants to keep; errors still come back
  bool DiscardStderr = false;  // the same for runs that name more files than a test wants to keep
  // How the program is started, for the faults of its surroundings.
  bool StderrToClosedPipe = false;  // every message meets EPIPE (and SIGPIPE); stdout is still kept
  bool CloseStdout = false;         // descriptor 1 closed, as `>&-` leaves it
  int StdoutFd = -1;                // standard output to this descriptor (a pipe the test holds), when not -1
  bool StderrToStdoutFd = false;    // standard error there too, as `2>&1 | less` sends it
  int IgnoredSignal = 0;            // left ignored by the parent, as nohup leaves SIGHUP
  bool FailSeeks = false;           // every lseek fails with EIO; the run's status is 125 where that cannot be set up
  unsigned FailingCalls = 0;        // FailingCall bits: those calls fail with EIO (status 125 as above)
};

// System calls a run can be made to see fail with EIO, as a failing disk
// would make them, through a seccomp filter on the program.
enum FailingCall : unsigned {
  HeaderWrites = 1,     // pwrite at offset 0: the archive header's, nothing else's
  // pread of 28 bytes, a segment header's (the dynamic loader's reads, which
  // come under the filter too, are larger)
  SegmentHeaderReads = 2,
  Flushes = 4,          // fdatasync and fsync
  Truncates = 8,        // ftruncate
};

// False under AddressSanitizer, whose shadow memory needs an unlimited
// address space: runs then go without the limit, and a test that relies on
// it running out should be skipped.
bool AddressSpaceCanBeLimited();

// Starts vexlor in dir; its output goes to a temporary file until Finish.
struct VexlorProcess {
  pid_t Pid = -1;
  std::string OutPath;
};
VexlorProcess StartProgram(const std::string& binary, const std::string& dir,
                           const std::vector<std::string>& args, VexlorLimits limits);
#ifdef VEXLOR_BINARY_DIR
// The test executables know where the build put the program; this library
// does not, so the path is formed in the test's own translation unit.
inline VexlorProcess StartVexlor(const std::string& dir, const std::vector<std::string>& args,
                                 VexlorLimits limits = {}) {
  return StartProgram(VEXLOR_BINARY_DIR "/vexlor", dir, args, limits);
}
VexlorRun FinishVexlor(VexlorProcess& p, VexlorLimits limits = {});

inline VexlorRun RunVexlor(const std::string& dir, const std::vector<std::string>& args, VexlorLimits limits = {}) {
  VexlorProcess p = StartVexlor(dir, args, limits);
  return FinishVexlor(p, limits);
}
#endif
