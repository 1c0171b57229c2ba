// The caller's side of a ZMODEM download in end-to-end runs: lrzsz's rz in a
// directory of its own, joined to the caller's end of the door's line by a
// relay that blocks in poll() on both sides and on rz's exit.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/process.h"
#include "tests/e2e/harness.h"

namespace kx {

// The caller's end of a line as the relay drives it.
struct RzLine {
  // The descriptor that polls readable when the door has sent something (or
  // the line closed); -1 once the line is closed.
  std::function<int()> fd;
  // Reads what waits on the line without blocking; returns the data bytes the
  // door sent (telnet commands taken out) that were not returned before, or
  // nullopt once the line is closed.
  std::function<std::optional<std::string>()> take;
  // Sends rz's bytes to the door (0xFF doubled on a telnet line); false once
  // the line is gone.
  std::function<bool(std::string_view)> send;
};

// Where rz runs and what is kept of the run.
struct RzOptions {
  std::string dir;          // rz's working directory (created); the file lands here
  std::string log;          // rz's stderr
  std::string trace;        // appended: both byte streams with times, for failure messages; empty: none
  int timeout_ms = 60000;   // rz is stopped (SIGTERM) when it runs longer
};

// Runs `rz -b -y -u` and relays: everything the door sends goes to rz, and
// everything rz writes goes to the door, until rz ends; then rz's last bytes
// are sent on. Returns how rz ended.
ProcessResult ReceiveWithRz(const RzLine& line, const RzOptions& options);

// The line of a Session: what the door sent from byte `from` of Data() on.
RzLine SessionRzLine(Session& s, size_t from);

// The last `max` bytes of a trace file, for failure messages.
std::string TraceTail(const std::string& path, size_t max = 4000);

}  // namespace kx
