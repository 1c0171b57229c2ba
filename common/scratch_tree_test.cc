#include "common/scratch_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ctime>
#include <fstream>

namespace kx {
namespace {

namespace fs = std::filesystem;

// A run in a child process that makes its tree, puts a file in it and, when
// told, removes the lock file as it would first when removing its own tree;
// then it waits to be killed. Returns its pid once the tree is there.
pid_t StartRun(const std::string& parent, bool half_removed) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    auto t = ScratchTree::Make(parent, "kxtest.");
    if (!t) _exit(1);
    std::ofstream(t->path() + "/packet.pkt") << "data";
    if (half_removed) unlink((t->path() + "/" + ScratchTree::kLockName).c_str());
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  const bool ok = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  return ok ? pid : -1;
}

void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int Trees(const std::string& parent) {
  int trees = 0;
  for (const auto& e : fs::directory_iterator(parent)) trees += e.is_directory();
  return trees;
}

// The trees of killed runs go at the next start, with their lock file or
// without it (killed while removing its tree); living runs keep theirs, and
// trees of other prefixes are left alone.
TEST(ScratchTreeTest, TreesOfKilledRunsGoAtTheNextStartAndLiveOnesStay) {
  char tmpl[] = "/tmp/kx_scratch_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string parent = tmpl;
  fs::create_directory(parent + "/other.AbCdEf");
  const pid_t killed = StartRun(parent, false);
  const pid_t killed_removing = StartRun(parent, true);
  const pid_t living_removing = StartRun(parent, true);
  ASSERT_GT(killed, 0);
  ASSERT_GT(killed_removing, 0);
  ASSERT_GT(living_removing, 0);
  Kill(killed);
  Kill(killed_removing);
  ASSERT_EQ(Trees(parent), 4);

  auto live = ScratchTree::Make(parent, "kxtest.");
  ASSERT_TRUE(live);
  EXPECT_EQ(Trees(parent), 3) << "the living run's tree, the new one and the other prefix's";
  EXPECT_TRUE(fs::exists(parent + "/other.AbCdEf"));

  Kill(living_removing);
  auto second = ScratchTree::Make(parent, "kxtest.");
  ASSERT_TRUE(second);
  EXPECT_TRUE(fs::exists(live->path()));
  EXPECT_EQ(Trees(parent), 3) << "the first run's tree, the second's and the other prefix's";
  std::string path = second->path();
  second.reset();
  EXPECT_FALSE(fs::exists(path));
  live.reset();
  fs::remove_all(parent);
}

// Trees named the older way (no run in the name) still go once their lock is
// free, or without a lock file once 600 seconds old; names of neither form
// (a start time too large for its type) are left alone.
TEST(ScratchTreeTest, OlderTreesGoByTheirLockOrTheirAgeAndOtherNamesStay) {
  char tmpl[] = "/tmp/kx_scratch_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string parent = tmpl;
  fs::create_directory(parent + "/kxtest.Locked");
  std::ofstream(parent + "/kxtest.Locked/" + ScratchTree::kLockName) << "";
  fs::create_directory(parent + "/kxtest.OldOne");
  fs::create_directory(parent + "/kxtest.NewOne");
  const timespec old_times[2] = {{time(nullptr) - 700, 0}, {time(nullptr) - 700, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (parent + "/kxtest.OldOne").c_str(), old_times, 0), 0);
  const std::string odd = parent + "/kxtest.1-99999999999999999999.AbCdEf";
  fs::create_directory(odd);
  EXPECT_EQ(ScratchTree::RemoveStale(parent, "kxtest."), 2);
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_FALSE(fs::exists(parent + "/kxtest.Locked"));
  EXPECT_FALSE(fs::exists(parent + "/kxtest.OldOne"));
  EXPECT_TRUE(fs::exists(parent + "/kxtest.NewOne"));
  fs::remove_all(parent);
}

}  // namespace
}  // namespace kx
