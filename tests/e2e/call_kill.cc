/*
 * Runs a program once under strace to count its file-changing calls, then again for each counted
 * call with SIGKILL injected there. CountFileCalls makes the map that KillAtEveryCall walks, so
 * the counting run comes first and should start from the state prepare() sets up. Both go through
 * RunQuiet, which discards the standard streams, so the trace is read from a file.
 */
#include "tests/e2e/call_kill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

#include "common/files.h"

namespace kx {
namespace {

// A sanitizer build's leak check cannot run under a tracer; the traced runs
// leave it out (the untraced runs keep it).
std::vector<std::string> Traced(std::vector<std::string> strace, const std::vector<std::string>& argv) {
  // The strace options must come before argv, as strace takes its first non-option word as the
  // command to run.
  std::vector<std::string> out = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace"};
  out.insert(out.end(), strace.begin(), strace.end());
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace

const std::vector<std::string>& FileChangingCalls() {
  static const std::vector<std::string> calls = {
      "openat", "write",     "pwrite64", "ftruncate", "fallocate", "copy_file_range", "rename",
      "renameat2", "link",   "linkat",   "unlink",    "unlinkat",  "mkdir",           "rmdir",
      "fsync",  "fdatasync", "fchmod",   "clone",     "clone3",    "vfork",           "flock"};
  return calls;
}

bool Installed(const char* program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

ProcessResult RunQuiet(const std::vector<std::string>& argv, const std::string& cwd) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = cwd;
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  ProcessResult r = RunProcess(argv, o);
  close(null);
  return r;
}

std::map<std::string, int> CountFileCalls(const std::vector<std::string>& argv, const std::string& cwd,
                                          const std::string& trace_path) {
  std::string set;
  for (const std::string& c : FileChangingCalls()) set += (set.empty() ? "" : ",") + c;
  std::map<std::string, int> counts;
  // A failed run gives an empty map, with which KillAtEveryCall runs nothing and returns 0.
  if (!RunQuiet(Traced({"-o", trace_path, "-e", "trace=" + set}, argv), cwd).Ok()) return counts;
  for (const std::string& line : SplitLines(ReadFileBytes(trace_path).value_or(""))) {
    // A line such as "openat(AT_FDCWD, ..." counts under openat; "+++ exited with 0 +++" starts
    // with no letter and is skipped. Without -f, calls of child processes are not traced.
    size_t paren = line.find('(');
    if (paren != std::string::npos && paren > 0 && std::isalpha(static_cast<unsigned char>(line[0])))
      ++counts[line.substr(0, paren)];
  }
  return counts;
}

bool RunKilledAt(const std::vector<std::string>& argv, const std::string& cwd, const std::string& call, int n) {
  // For write and 3 this gives inject=write:signal=KILL:when=3.
  ProcessResult r = RunQuiet(Traced({"-o", "/dev/null", "-e", "trace=" + call, "-e",
                                     "inject=" + call + ":signal=KILL:when=" + std::to_string(n)},
                                    argv),
                             cwd);
  // strace ends itself with the signal that killed its program, so a kill is seen here as
  // something other than a clean exit.
  return r.kind != ProcessResult::Kind::kExited || r.code != 0;
}

int KillAtEveryCall(const std::map<std::string, int>& counts, const std::vector<std::string>& argv,
                    const std::string& cwd, const std::function<void()>& prepare,
                    const std::function<void()>& check) {
  int kills = 0;
  for (const auto& [call, count] : counts) {
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(call + " #" + std::to_string(n));
      prepare();
      kills += RunKilledAt(argv, cwd, call, n);
      check();
      // A fatal assertion inside check() only leaves that callback, so the loop has to look for
      // the failure itself.
      if (::testing::Test::HasFailure()) return kills;
    }
  }
  return kills;
}

}  // namespace kx
