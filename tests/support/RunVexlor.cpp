#include "support/RunVexlor.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <iterator>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;  // the shadow memory needs an unlimited address space
#else
constexpr bool Sanitized = false;
#endif

// Makes lseek (and _llseek, which 32-bit builds call) fail with EIO in this
// process and what it executes. False when the system refuses. Runs in the
// forked child, so it allocates nothing.
bool FailEverySeek() {
#ifdef __NR__llseek
  constexpr uint8_t Seeks = 2;
#else
  constexpr uint8_t Seeks = 1;
#endif
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // A match jumps to the last instruction, EIO; the rest fall through.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_lseek, Seeks, 0),
#ifdef __NR__llseek
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR__llseek, 1, 0),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  sock_fprog program{uint16_t(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes the calls of FailingCall fail with EIO in this process and what it
// executes; false when the system refuses. Runs in the forked child, so the
// program is built on the stack. Offsets are told by the low 32 bits of the
// offset argument, which is all these tests' files need.
bool FailCalls(unsigned calls) {
  constexpr uint32_t Fail = SECCOMP_RET_ERRNO | EIO;
  constexpr uint32_t OffsetLow = offsetof(seccomp_data, args[3]);
  constexpr uint32_t CountLow = offsetof(seccomp_data, args[2]);
  sock_filter code[40];
  uint16_t n = 0;
  auto call = [&](uint32_t nr) {
    code[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
    code[n++] = BPF_STMT(BPF_RET | BPF_K, Fail);
  };
  // The call whose argument at `field` is value.
  auto with = [&](uint32_t nr, uint32_t field, uint32_t value) {
    code[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3);
    code[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, field);
    code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1);
    code[n++] = BPF_STMT(BPF_RET | BPF_K, Fail);
  };
  if (calls & HeaderWrites) with(__NR_pwrite64, OffsetLow, 0);
  if (calls & SegmentHeaderReads) with(__NR_pread64, CountLow, 28);
  if (calls & Flushes) {
    call(__NR_fdatasync);
    call(__NR_fsync);
  }
  if (calls & Truncates) {
    call(__NR_ftruncate);
#ifdef __NR_ftruncate64
    call(__NR_ftruncate64);
#endif
  }
  code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog program{n, code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

bool AddressSpaceCanBeLimited() { return !Sanitized; }

VexlorProcess StartProgram(const std::string& binary, const std::string& dir,
                           const std::vector<std::string>& args, VexlorLimits limits) {
  VexlorProcess p;
  char tmpl[] = "/tmp/vexlor-run-XXXXXX";
  int outFd = mkstemp(tmpl);
  p.OutPath = tmpl;
  // Everything the child needs is built before the fork: tests fork from
  // several threads, and a child of a threaded process must not allocate
  // (another thread may have held the allocator's lock at the fork).
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int closedPipe[2] = {-1, -1};
  if (limits.StderrToClosedPipe && pipe(closedPipe) == 0) close(closedPipe[0]);
  p.Pid = fork();
  if (p.Pid == 0) {
    dup2(outFd, 1);
    dup2(outFd, 2);
    if (limits.DiscardStdout || limits.DiscardStderr) {
      int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null < 0 || (limits.DiscardStdout && dup2(null, 1) < 0) || (limits.DiscardStderr && dup2(null, 2) < 0))
        _exit(127);
    }
    if (limits.StderrToClosedPipe && (closedPipe[1] < 0 || dup2(closedPipe[1], 2) < 0)) _exit(127);
    if (limits.StdoutFd >= 0 && dup2(limits.StdoutFd, 1) < 0) _exit(127);
    if (limits.StdoutFd >= 0 && limits.StderrToStdoutFd && dup2(limits.StdoutFd, 2) < 0) _exit(127);
    if (limits.CloseStdout) close(1);
    // As a command typed at a shell starts, whatever this test runner
    // inherited (a background job of a script ignores SIGINT and SIGQUIT).
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
    if (limits.IgnoredSignal != 0) signal(limits.IgnoredSignal, SIG_IGN);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (limits.LimitAddressSpace && !Sanitized) {
      rlimit limit{rlim_t(limits.AddressLimitMiB) << 20, rlim_t(limits.AddressLimitMiB) << 20};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (limits.FailSeeks && !FailEverySeek()) _exit(125);
    if (limits.FailingCalls != 0 && !FailCalls(limits.FailingCalls)) _exit(125);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (closedPipe[1] >= 0) close(closedPipe[1]);
  close(outFd);
  return p;
}

VexlorRun FinishVexlor(VexlorProcess& p, VexlorLimits limits) {
  VexlorRun r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.TimeoutSeconds);
  bool timedOut = false;
  while (waitpid(p.Pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(p.Pid, SIGKILL);
      waitpid(p.Pid, &status, 0);
      timedOut = true;
      break;
    }
    usleep(1000);
  }
  if (!timedOut) r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(p.OutPath, std::ios::binary);
  r.Out.assign(std::istreambuf_iterator<char>(in), {});
  unlink(p.OutPath.c_str());
  p.Pid = -1;
  return r;
}
