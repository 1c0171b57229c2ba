/*
 * Starts a child by fork and exec and turns the way it ends into a ProcessResult. A close-on-exec
 * pipe links the two sides during the start: an errno arriving on it means that the setup or exec
 * failed, while end of file leaves the parent with a pid to return. That pid must then be reaped
 * once, by waiting, by polling until a result comes, or by stopping the child. Start errors and
 * wait statuses each have one function that maps them to a result.
 */
#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kx {
namespace {

// The lowest descriptor the child parks its sources on before placing them at 0-2.
constexpr int kParkFd = 10;

// Decodes a waitpid status: 0x0c00 gives kExited with code 12, and 9 gives kSignaled with code 9.
ProcessResult FromStatus(int status) {
  ProcessResult r;
  if (WIFEXITED(status)) {
    r.kind = ProcessResult::Kind::kExited;
    r.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.kind = ProcessResult::Kind::kSignaled;
    r.code = WTERMSIG(status);
  } else {
    r.kind = ProcessResult::Kind::kFailed;
    r.code = EINVAL;
  }
  return r;
}

ProcessResult StartFailure(int err) {
  ProcessResult r;
  r.kind = (err == ENOENT || err == ENOTDIR) ? ProcessResult::Kind::kNotFound : ProcessResult::Kind::kFailed;
  r.code = err;
  return r;
}

// Closes every descriptor from `from` up, except `keep`. Only system calls.
void CloseFrom(int from, int keep) {
  auto close_span = [](int lo, int hi) {
    if (lo > hi) return;
    if (syscall(SYS_close_range, static_cast<unsigned>(lo), static_cast<unsigned>(hi), 0) == 0) return;
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (long fd = lo; fd <= hi && fd < limit; ++fd) close(static_cast<int>(fd));
  };
  // With from 3 and keep 5 this closes 3 to 4, then 6 and up. When keep equals from, the first
  // span is empty and is skipped.
  close_span(from, keep - 1);
  close_span(keep + 1, 0x7fffffff);
}

// The child's side after fork: only async-signal-safe calls, then exec. On any
// failure the errno goes up the pipe and the child ends with 127.
[[noreturn]] void ChildAfterFork(char* const* argv, const char* cwd, const int (&sources)[3], bool close_others,
                                 pid_t end_with, int64_t file_limit, int report_fd) {
  // Asked for, the child goes with its parent; a parent already gone takes it now.
  if (end_with > 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != end_with)) _exit(127);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // Exec resets caught signals by itself but passes on ignored ones, and the mask too, so both are
  // cleared here. The calls for SIGKILL and SIGSTOP fail, which does no harm.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (file_limit > 0) {
    // A write past the limit fails with EFBIG (SIGXFSZ is ignored) and the
    // archiver reports it.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    // Has to come after the loop that resets every signal; being ignored, unlike a handler, lasts
    // through exec.
    sigaction(SIGXFSZ, &ign, nullptr);
    // A lower limit the program already runs under stays.
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
    const rlim_t want = static_cast<rlim_t>(file_limit);
    // Both limits only ever go down, so soft stays at or below hard. With want 1000, a soft limit
    // of 500 stays and an unlimited hard one becomes 1000.
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > want) lim.rlim_cur = want;
    if (lim.rlim_max == RLIM_INFINITY || lim.rlim_max > want) lim.rlim_max = want;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
  }

  int err = 0;
  int parked[3] = {-1, -1, -1};
  for (int i = 0; i < 3 && err == 0; ++i) {
    if (sources[i] < 0) continue;
    // Copies go to 10 or above first, so that filling 0-2 cannot overwrite a source still to be
    // used. To swap stdout and stderr (sources 2 and 1), a direct dup2(2, 1) would lose the old 1
    // before it was copied.
    parked[i] = fcntl(sources[i], F_DUPFD, kParkFd);
    if (parked[i] < 0) err = errno;
  }
  for (int i = 0; i < 3 && err == 0; ++i) {
    if (parked[i] >= 0 && dup2(parked[i], i) < 0) err = errno;
  }
  for (int fd : parked)
    if (fd >= 0) close(fd);
  // Comes before exec, so a relative argv[0] that holds a slash is looked up from the new
  // directory.
  if (err == 0 && cwd != nullptr && chdir(cwd) != 0) err = errno;
  if (err == 0) {
    if (close_others) CloseFrom(3, report_fd);
    execvp(argv[0], argv);
    err = errno;
  }
  ssize_t ignored = write(report_fd, &err, sizeof err);
  (void)ignored;
  // _exit, not exit: the parent's exit handlers must not run here, nor its buffered output be
  // flushed a second time.
  _exit(127);
}

}  // namespace

std::string ProcessResult::Describe(const std::string& program) const {
  switch (kind) {
    case Kind::kExited: return program + ": exit status " + std::to_string(code);
    case Kind::kSignaled: return program + ": killed by signal " + std::to_string(code) + " (" + strsignal(code) + ")";
    case Kind::kNotFound: return program + ": program not found";
    case Kind::kFailed: return program + ": cannot be started (" + std::strerror(code) + ")";
  }
  return program;
}

SpawnedProcess SpawnProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  SpawnedProcess out;
  if (argv.empty() || argv[0].empty()) {
    out.failure = StartFailure(EINVAL);
    return out;
  }
  // Everything the child needs is built before the fork.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  args.reserve(copy.size() + 1);
  // The pointers lead into copy, which must stay alive and unchanged until the fork.
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const int sources[3] = {options.stdinFd, options.stdoutFd, options.stderrFd};

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    out.failure = StartFailure(errno);
    return out;
  }
  const pid_t parent = options.endWithParent ? getpid() : 0;
  const pid_t pid = fork();
  if (pid < 0) {
    out.failure = StartFailure(errno);
    close(report[0]);
    close(report[1]);
    return out;
  }
  if (pid == 0) ChildAfterFork(args.data(), cwd, sources, options.closeOthers, parent, options.fileSizeLimit, report[1]);
  // The parent's own write end must go, or the read below would never see end of file after a
  // successful exec.
  close(report[1]);
  int err = 0;
  ssize_t got;
  do {
    got = read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    // The child that reported is about to exit; reaping it here leaves no zombie, and the caller
    // gets no pid.
    WaitProcess(pid);
    out.failure = StartFailure(err);
    return out;
  }
  out.pid = pid;
  return out;
}

// A pid that was already reaped makes waitpid fail with ECHILD, which comes back as kFailed.
ProcessResult WaitProcess(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return FromStatus(status);
    if (r < 0 && errno != EINTR) return StartFailure(errno);
  }
}

std::optional<ProcessResult> PollProcess(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return FromStatus(status);
    if (r == 0) return std::nullopt;
    if (errno != EINTR) return StartFailure(errno);
  }
}

int ProcessExitFd(pid_t pid) {
  long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

ProcessResult StopProcess(pid_t pid, int sig, int grace_ms) {
  // A child that has already ended is reaped without any signal. Until it is reaped its pid cannot
  // be reused, so the kill calls cannot reach a stranger.
  if (auto done = PollProcess(pid)) return *done;
  kill(pid, sig);
  const int exit_fd = ProcessExitFd(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  for (;;) {
    if (auto done = PollProcess(pid)) {
      if (exit_fd >= 0) close(exit_fd);
      return *done;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // With grace_ms 0 the child gets one look after the signal, then SIGKILL.
    if (left.count() <= 0) break;
    pollfd p{exit_fd, POLLIN, 0};
    // Without a pidfd, look again every 50 ms.
    if (exit_fd >= 0) {
      poll(&p, 1, static_cast<int>(left.count()));
    } else {
      poll(nullptr, 0, static_cast<int>(std::min<long>(left.count(), 50)));
    }
  }
  if (exit_fd >= 0) close(exit_fd);
  kill(pid, SIGKILL);
  return WaitProcess(pid);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  SpawnedProcess p = SpawnProcess(argv, options);
  if (p.pid < 0) return p.failure;
  return WaitProcess(p.pid);
}

}  // namespace kx
