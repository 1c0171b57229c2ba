// Outside programs: started by fork and execvp with an argument vector (never
// through a shell), with a chosen working directory and standard descriptors.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kx {

// Where a child's standard descriptors and working directory come from.
struct ProcessOptions {
  // Working directory of the child; empty keeps the current one.
  std::string cwd;
  // Descriptors the child gets as its stdin, stdout and stderr; -1 keeps the
  // door's own. The same descriptor may be given for several of them.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // Closes every other descriptor in the child (else only close-on-exec ones go).
  bool closeOthers = true;
  // The child is killed when the program that started it ends, so that an
  // archiver of a batch run that was killed does not go on writing into the
  // work the next run takes up.
  bool endWithParent = false;
  // When above 0, no file the child writes may grow past this many bytes
  // (RLIMIT_FSIZE): a write past it fails, so an archive that lies about its
  // members' sizes cannot fill the disk.
  int64_t fileSizeLimit = 0;
};

// How a program run ended.
struct ProcessResult {
  enum class Kind {
    kExited,    // code holds the exit status
    kSignaled,  // code holds the signal number
    kNotFound,  // the program does not exist (code: errno)
    kFailed,    // it could not be started (code: errno)
  };
  Kind kind = Kind::kFailed;
  int code = 0;

  // True only for an exit status of 0.
  bool Ok() const { return kind == Kind::kExited && code == 0; }
  // One line for the sysop: "zip: exit status 12", "lha: program not found".
  std::string Describe(const std::string& program) const;
};

// A started child; pid is -1 when it could not be started, and then failure
// says why (kNotFound or kFailed).
struct SpawnedProcess {
  pid_t pid = -1;
  ProcessResult failure;
};

// Starts argv[0] (looked up in PATH when it holds no "/") with argv as its
// arguments and returns at once. The child starts with default signal handling
// and an empty signal mask. An empty argv fails with EINVAL.
SpawnedProcess SpawnProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
// Blocks until the child ends (EINTR-safe) and reaps it.
ProcessResult WaitProcess(pid_t pid);
// Reaps the child when it has ended; nullopt while it still runs.
std::optional<ProcessResult> PollProcess(pid_t pid);
// A descriptor that polls readable once the child ends (pidfd); -1 when the
// kernel has none. The caller closes it.
int ProcessExitFd(pid_t pid);
// Ends a child: sig, then SIGKILL when it has not ended after grace_ms; reaps it.
ProcessResult StopProcess(pid_t pid, int sig, int grace_ms);
// SpawnProcess and WaitProcess in one.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace kx
