#include "common/scratch_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kx {
namespace {

namespace fs = std::filesystem;

TEST(ScratchTreeTest, ATreeOfAKilledRunIsRemovedByTheNextStartAndALiveOneIsNot) {
  char tmpl[] = "/tmp/kx_scratch_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string parent = tmpl;
  // A run killed while its tree held files.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t killed = fork();
  if (killed == 0) {
    auto t = ScratchTree::Make(parent, "kxtest.");
    if (!t) _exit(1);
    std::ofstream(t->path() + "/packet.pkt") << "data";
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  auto live = ScratchTree::Make(parent, "kxtest.");
  ASSERT_TRUE(live);
  int trees = 0;
  for (const auto& e : fs::directory_iterator(parent)) trees += e.is_directory();
  EXPECT_EQ(trees, 1) << "the killed run's tree is gone";
  // Another start leaves the live tree alone, and trees of other prefixes.
  fs::create_directory(parent + "/other.AbCdEf");
  auto second = ScratchTree::Make(parent, "kxtest.");
  ASSERT_TRUE(second);
  EXPECT_TRUE(fs::exists(live->path()));
  EXPECT_TRUE(fs::exists(parent + "/other.AbCdEf"));
  std::string path = second->path();
  second.reset();
  EXPECT_FALSE(fs::exists(path));
  close(ready[0]);
  close(ready[1]);
  live.reset();
  fs::remove_all(parent);
}

}  // namespace
}  // namespace kx
