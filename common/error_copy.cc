/*
 * Decides once, in the constructor, whether error lines get a second copy; a left-out copy is kept
 * as descriptor -1, which makes each later Write return at once.
 */
#include "common/error_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/files.h"

namespace kx {

bool SameOpenFile(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

ErrorCopy::ErrorCopy(std::string program, int out_fd, int err_fd) : program_(std::move(program)), fd_(err_fd) {
  if (fcntl(err_fd, F_GETFD) < 0 || SameOpenFile(out_fd, err_fd)) fd_ = -1;
}

void ErrorCopy::Write(std::string_view text) const {
  if (fd_ < 0) return;
  std::string line = program_ + ": ";
  line.append(text);
  line += '\n';
  WriteAllFd(fd_, line);
}

}  // namespace kx
