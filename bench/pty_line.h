// A program on a pty with a caller that waits for texts in the raw output sent
// since its last key: the benchmarks' way of driving the door.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

namespace kx {

class PtyLine {
 public:
  // Waits give up after wait_ms.
  explicit PtyLine(int wait_ms = 120000) : wait_ms_(wait_ms) {}

  bool Start(std::vector<std::string> argv, const std::string& dir) {
    SessionOptions o;
    o.argv = std::move(argv);
    o.cwd = dir;
    mark_ = 0;
    return s_.Start(o);
  }
  // Sends keys; later waits look only at output that arrives after them.
  void Send(std::string_view keys) {
    mark_ = s_.Output().size();
    s_.Send(keys);
  }
  // Waits until the output since the mark holds text, and moves the mark past it.
  bool Await(std::string_view text) {
    return s_.WaitUntil(
        [&] {
          const size_t at = s_.Output().find(text, mark_);
          if (at == std::string::npos) return false;
          mark_ = at + text.size();
          return true;
        },
        wait_ms_);
  }
  // Looks for the first of two texts in the output since the mark: 0 or 1
  // (the mark then moves past it), or -1 when neither has arrived.
  int Find(std::string_view a, std::string_view b) {
    const size_t x = s_.Output().find(a, mark_), y = s_.Output().find(b, mark_);
    if (x == std::string::npos && y == std::string::npos) return -1;
    const int which = x < y ? 0 : 1;
    mark_ = which == 0 ? x + a.size() : y + b.size();
    return which;
  }
  // Waits for the first of two texts: 0 or 1, or -1 on timeout.
  int AwaitEither(std::string_view a, std::string_view b) {
    int which = -1;
    s_.WaitUntil([&] { return (which = Find(a, b)) >= 0; }, wait_ms_);
    return which;
  }
  Session& session() { return s_; }

 private:
  Session s_;
  size_t mark_ = 0;
  int wait_ms_;
};

}  // namespace kx
