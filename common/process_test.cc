/*
 * Starts real programs and checks the kind and code reported for each ending, the directory and
 * descriptors a child is given, and whether it stops or outlives its parent as asked. Every test
 * works in a fresh temporary directory, where Output gathers a child's stdout and stderr in one
 * file and reads it back after RunProcess returns. The spawning tests follow a child by its pid
 * instead, and some checks read /proc.
 */
#include "common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kx {
namespace {

using Kind = ProcessResult::Kind;

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a writable string of our own; dir_
    // takes the name only after that.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-proc-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error_code a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs argv with stdout (and stderr) into the file `out`; returns what it wrote.
  std::string Output(const std::vector<std::string>& argv, ProcessResult* result, ProcessOptions o = {}) {
    int fd = open(Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    // One descriptor for both streams means one shared file offset, so stderr text follows stdout
    // text instead of overwriting it.
    o.stdoutFd = fd;
    o.stderrFd = fd;
    *result = RunProcess(argv, o);
    close(fd);
    return Read("out");
  }

  std::string dir_;
};

TEST_F(ProcessTest, EndingsAreReported) {
  struct Case {
    std::vector<std::string> argv;
    Kind kind;
    // Read according to kind: an exit status for kExited, a signal number for kSignaled, an errno
    // value for kNotFound and kFailed.
    int code;
  } cases[] = {
      {{"true"}, Kind::kExited, 0},
      {{"false"}, Kind::kExited, 1},
      {{"sh", "-c", "exit 7"}, Kind::kExited, 7},
      {{"sh", "-c", "kill -TERM $$"}, Kind::kSignaled, SIGTERM},
      {{"kx-no-such-program-here"}, Kind::kNotFound, ENOENT},
      {{"/no/such/dir/prog"}, Kind::kNotFound, ENOENT},
      {{}, Kind::kFailed, EINVAL},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProcess(c.argv);
    std::string name = c.argv.empty() ? "(empty)" : c.argv.back();
    EXPECT_EQ(r.kind, c.kind) << name;
    EXPECT_EQ(r.code, c.code) << name;
    EXPECT_EQ(r.Ok(), c.kind == Kind::kExited && c.code == 0) << name;
  }
  EXPECT_EQ(RunProcess({"kx-no-such-program-here"}).Describe("kx-no-such-program-here"),
            "kx-no-such-program-here: program not found");
  EXPECT_EQ(RunProcess({"false"}).Describe("false"), "false: exit status 1");
}

TEST_F(ProcessTest, AFileWithoutExecuteBitCannotBeStarted) {
  std::ofstream(Path("script")) << "#!/bin/sh\nexit 0\n";
  // Linux wants at least one execute bit even from root, so EACCES is due whatever user runs the
  // test.
  chmod(Path("script").c_str(), 0644);
  ProcessResult r = RunProcess({Path("script")});
  EXPECT_EQ(r.kind, Kind::kFailed);
  EXPECT_EQ(r.code, EACCES);
}

TEST_F(ProcessTest, ArgumentsNeverReachAShell) {
  std::ofstream(Path("x")) << "keep";
  ProcessOptions o;
  o.cwd = dir_;
  ProcessResult r;
  // printf repeats its format for each further argument, so four arguments give four bracketed
  // lines; a shell would have split "b c" and expanded "*".
  std::string out = Output({"printf", "[%s]\n", "a; rm -rf x", "$(touch pwned)", "*", "b c"}, &r, o);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(out, "[a; rm -rf x]\n[$(touch pwned)]\n[*]\n[b c]\n");
  EXPECT_TRUE(std::filesystem::exists(Path("x")));
  EXPECT_FALSE(std::filesystem::exists(Path("pwned")));
}

TEST_F(ProcessTest, WorkingDirectoryAndDescriptors) {
  std::ofstream(Path("in")) << "from stdin\n";
  int in = open(Path("in").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  ProcessOptions o;
  o.cwd = dir_;
  o.stdinFd = in;
  ProcessResult r;
  std::string out = Output({"sh", "-c", "pwd; cat; echo to-stderr >&2"}, &r, o);
  close(in);
  EXPECT_TRUE(r.Ok());
  // The temporary directory may lie behind a symbolic link, while the child prints the resolved
  // path.
  EXPECT_EQ(out, std::filesystem::canonical(dir_).string() + "\nfrom stdin\nto-stderr\n");

  o.cwd = Path("missing");
  EXPECT_EQ(RunProcess({"true"}, o).kind, Kind::kNotFound);
}

TEST_F(ProcessTest, OnlyTheStandardDescriptorsAreInherited) {
  int stray = open(Path("in").c_str(), O_RDWR | O_CREAT, 0644);  // not close-on-exec
  ASSERT_GE(stray, 0);
  ProcessResult r;
  // The descriptor goes to the fixed script as its first argument.
  std::vector<std::string> probe = {"sh", "-c", "test -e /proc/self/fd/$1 && echo open || echo closed", "sh",
                                    std::to_string(stray)};
  // In probe the second "sh" fills $0, which makes the descriptor's number $1.
  EXPECT_EQ(Output(probe, &r), "closed\n");
  ProcessOptions keep;
  keep.closeOthers = false;
  // The same probe must also be able to say "open", or "closed" above would prove nothing.
  EXPECT_EQ(Output(probe, &r, keep), "open\n");
  close(stray);
}

TEST_F(ProcessTest, SpawnedChildIsPolledAndStopped) {
  // An ignored SIGTERM in the door must not stay ignored in the child.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTERM, &ignore, &old);
  SpawnedProcess p = SpawnProcess({"sleep", "30"});
  // Put back before the first assertion can leave the test, so that SIGTERM does not stay ignored
  // for later tests.
  sigaction(SIGTERM, &old, nullptr);
  ASSERT_GT(p.pid, 0);
  EXPECT_FALSE(PollProcess(p.pid).has_value());
  int exit_fd = ProcessExitFd(p.pid);
  ProcessResult r = StopProcess(p.pid, SIGTERM, 5000);
  EXPECT_EQ(r.kind, Kind::kSignaled);
  EXPECT_EQ(r.code, SIGTERM);
  if (exit_fd >= 0) close(exit_fd);

  SpawnedProcess missing = SpawnProcess({"kx-no-such-program-here"});
  EXPECT_EQ(missing.pid, -1);
  EXPECT_EQ(missing.failure.kind, Kind::kNotFound);
}

TEST_F(ProcessTest, AChildThatEndsWithItsParentGoesWhenTheParentIsKilled) {
  for (bool end_with_parent : {true, false}) {
    SCOPED_TRACE(end_with_parent ? "ends with its parent" : "outlives its parent");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // A parent of its own that starts `sleep`, tells its pid and is then killed.
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      ProcessOptions o;
      o.endWithParent = end_with_parent;
      SpawnedProcess child = SpawnProcess({"sleep", "30"}, o);
      (void)!write(pipe_fds[1], &child.pid, sizeof child.pid);
      // Keeps the parent alive until the SIGKILL below, so that the child's end can be tied to
      // that kill.
      pause();
      _exit(0);
    }
    close(pipe_fds[1]);
    pid_t child = -1;
    ASSERT_EQ(read(pipe_fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(pipe_fds[0]);
    // Also guards the kill at the end: a pid of -1 there would signal every process this user may
    // signal.
    ASSERT_GT(child, 0);
    kill(parent, SIGKILL);
    WaitProcess(parent);
    // The orphan is not ours to reap: watch /proc for it, up to 10 s for the
    // end that is due, and for 1 s for an orphan that must stay.
    bool gone = false;
    for (int i = 0; i < (end_with_parent ? 1000 : 100) && !gone; ++i) {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The command name may itself hold ')', so the last one counts: in "42 (sleep) Z 1" it is at
      // 9 and the state letter at 11.
      size_t close_paren = text.rfind(')');
      // Reading through the buffer iterators sets no stream flags, so good() is false only when
      // the file could not be opened. A zombie counts as gone, since it has ended and merely waits
      // to be reaped.
      gone = !stat.good() || close_paren == std::string::npos || text.substr(close_paren + 2, 1) == "Z";
      if (!gone) usleep(10000);
    }
    EXPECT_EQ(gone, end_with_parent);
    if (!end_with_parent) kill(child, SIGKILL);
  }
}

}  // namespace
}  // namespace kx
