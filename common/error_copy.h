// A batch program's error lines on standard error, besides its screen or log on
// standard output, so that `prog >> log` from cron still shows them.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// True when the two descriptors are open on the same file (one terminal, one
// pipe, one log file); false when either is not open.
bool SameOpenFile(int a, int b);

class ErrorCopy {
 public:
  // Copies for `program` to err_fd, unless err_fd is out_fd's file: there the
  // line is already shown once and is not shown twice.
  explicit ErrorCopy(std::string program, int out_fd = 1, int err_fd = 2);
  // Writes "program: text" and a line end on err_fd (whole writes, errors ignored).
  void Write(std::string_view text) const;
  // False when the copies are left out (the same file, or err_fd not open).
  bool active() const { return fd_ >= 0; }

 private:
  std::string program_;
  int fd_;
};

}  // namespace kx
