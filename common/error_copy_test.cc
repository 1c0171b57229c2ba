/*
 * Uses pipes in place of standard output and standard error to check when error lines are copied
 * and when they are left out, then reads both pipes for the exact bytes.
 */
#include "common/error_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/files.h"

namespace kx {
namespace {

// The bytes a pipe holds (its write end closed).
std::string Drain(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(ErrorCopyTest, CopiesToAnotherFileAndNotToTheOutputsOwn) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  {
    ErrorCopy apart("kxrelay", out[1], err[1]);
    EXPECT_TRUE(apart.active());
    apart.Write("ERROR: Cannot read node.dat");
    // `2>&1`: standard error is the output's own pipe, the line is there once.
    ErrorCopy joined("kxrelay", out[1], out[1]);
    EXPECT_FALSE(joined.active());
    joined.Write("not copied");
    int copy = dup(out[1]);
    ErrorCopy duplicated("kxrelay", out[1], copy);
    EXPECT_FALSE(duplicated.active()) << "a dup of the output is the same file";
    close(copy);
    // Nothing is expected to be open as 999, so the descriptor check fails and the copy is left
    // out.
    ErrorCopy closed("kxrelay", out[1], 999);
    EXPECT_FALSE(closed.active());
    closed.Write("nowhere");
  }
  // Drain reads up to end of file, which a pipe reports only once its last write end is closed.
  close(out[1]);
  close(err[1]);
  EXPECT_EQ(Drain(err[0]), "kxrelay: ERROR: Cannot read node.dat\n");
  EXPECT_EQ(Drain(out[0]), "");
  close(out[0]);
  close(err[0]);
}

}  // namespace
}  // namespace kx
