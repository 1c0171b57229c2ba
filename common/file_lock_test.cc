#include "common/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace kx {
namespace {

class RunLockTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Lock() const { return dir_ + "/run.lock"; }
  std::string dir_;
};

// Forks a run that takes the lock, then forks a child of its own that only
// waits (as an archiver's child does between fork and exec), then is killed.
// Returns the waiting child's pid; it ends when done is closed.
pid_t KilledRunWithLiveChild(const std::string& lock, int done_read, int done_write) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t run = fork();
  if (run == 0) {
    close(ready[0]);
    if (TryRunLock(lock) < 0) _exit(1);
    const pid_t child = fork();
    if (child == 0) {
      close(done_write);
      char c;
      (void)!read(done_read, &c, 1);
      _exit(0);
    }
    (void)!write(ready[1], &child, sizeof child);
    pause();
    _exit(0);
  }
  close(ready[1]);
  pid_t child = -1;
  if (read(ready[0], &child, sizeof child) != sizeof child) child = -1;
  close(ready[0]);
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  return child;
}

TEST_F(RunLockTest, HeldByOneProcessAtATimeAndFreeOnceItIsKilledWhateverItsChildren) {
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = KilledRunWithLiveChild(Lock(), done[0], done[1]);
  ASSERT_GT(child, 0);
  // The killed run's child is still alive with every descriptor it inherited.
  ASSERT_EQ(kill(child, 0), 0);
  const int fd = TryRunLock(Lock());
  EXPECT_GE(fd, 0) << "the lock went with the killed run";
  close(done[1]);
  close(done[0]);
  waitpid(child, nullptr, 0);

  // While this process holds it, another cannot take it.
  const pid_t other = fork();
  if (other == 0) _exit(TryRunLock(Lock()) < 0 && (errno == EAGAIN || errno == EACCES) ? 0 : 1);
  int status = -1;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second run took a held lock";
  close(fd);
}

}  // namespace
}  // namespace kx
