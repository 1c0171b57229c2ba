#include "tests/e2e/zmodem_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes held for rz before the relay stops reading the door.
constexpr size_t kHoldCap = 256 * 1024;
// The longest one poll blocks before the deadline is looked at again.
constexpr int kPollMs = 1000;

// Appends chunks of both streams to a file, each with its time since the start.
class Trace {
 public:
  explicit Trace(const std::string& path) : start_(Clock::now()) {
    if (!path.empty()) out_.open(path, std::ios::binary | std::ios::app);
    if (out_) out_ << "--- rz started\n";
  }
  void Note(const char* who, std::string_view bytes) {
    if (!out_) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    out_ << "[" << ms << "ms] " << who << " " << bytes.size() << ": ";
    for (char ch : bytes) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        out_ << ch;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out_ << hex;
      }
    }
    out_ << "\n";
    out_.flush();
  }

 private:
  Clock::time_point start_;
  std::ofstream out_;
};

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ProcessResult ReceiveWithRz(const RzLine& line, const RzOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(options.dir, ec);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ProcessResult failed;
    failed.kind = ProcessResult::Kind::kFailed;
    failed.code = errno;
    return failed;
  }
  const int log = open(options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ProcessOptions o;
  o.cwd = options.dir;
  o.stdinFd = o.stdoutFd = pair[1];
  o.stderrFd = log;
  SpawnedProcess rz = SpawnProcess({"rz", "-b", "-y", "-u"}, o);
  close(pair[1]);
  if (log >= 0) close(log);
  if (rz.pid <= 0) {
    close(pair[0]);
    return rz.failure;
  }
  const int rz_fd = pair[0];
  fcntl(rz_fd, F_SETFL, fcntl(rz_fd, F_GETFL) | O_NONBLOCK);
  const int exit_fd = ProcessExitFd(rz.pid);
  Trace trace(options.trace);
  std::string to_rz;
  std::optional<ProcessResult> done;
  bool line_open = true;
  char buf[16 * 1024];
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms);

  // Sends what rz wrote on to the door; false when rz's end is closed.
  auto from_rz = [&]() {
    for (;;) {
      const ssize_t n = read(rz_fd, buf, sizeof buf);
      if (n > 0) {
        const std::string_view bytes(buf, static_cast<size_t>(n));
        trace.Note("rz>", bytes);
        if (line_open && !line.send(bytes)) line_open = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  };

  bool rz_eof = false;
  for (;;) {
    if ((done = PollProcess(rz.pid))) break;
    if (MsLeft(deadline) == 0) break;
    // Sending to the door may have read its output meanwhile: take it first, so
    // the poll below waits only for what is new.
    if (line_open) {
      std::optional<std::string> fresh = line.take();
      if (!fresh) {
        trace.Note("door>", "(the line closed)");
        line_open = false;
      } else if (!fresh->empty()) {
        trace.Note("door>", *fresh);
        to_rz += *fresh;
      }
    }
    pollfd fds[3];
    nfds_t n = 0;
    const int line_fd = line_open ? line.fd() : -1;
    if (line_fd >= 0 && to_rz.size() < kHoldCap) fds[n++] = {line_fd, POLLIN, 0};
    const int rz_at = static_cast<int>(n);
    // Once rz's end is closed and nothing waits for it, only its exit is awaited.
    fds[n++] = {rz_eof && to_rz.empty() ? -1 : rz_fd,
                static_cast<short>((rz_eof ? 0 : POLLIN) | (to_rz.empty() ? 0 : POLLOUT)), 0};
    if (exit_fd >= 0) fds[n++] = {exit_fd, POLLIN, 0};
    // Without a pidfd the exit is only seen by looking, so look often.
    const int wait = std::min(MsLeft(deadline), exit_fd >= 0 ? kPollMs : 20);
    const int ready = poll(fds, n, wait);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const short rr = fds[rz_at].revents;
    if (!rz_eof && (rr & (POLLIN | POLLHUP | POLLERR))) rz_eof = !from_rz();
    if ((rr & POLLOUT) && !to_rz.empty()) {
      const ssize_t k = send(rz_fd, to_rz.data(), to_rz.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (k > 0) {
        to_rz.erase(0, static_cast<size_t>(k));
      } else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        to_rz.clear();  // rz no longer reads
      }
    }
  }
  if (!done) done = StopProcess(rz.pid, SIGTERM, 2000);
  // rz has ended: what it wrote last still waits in the socket.
  from_rz();
  trace.Note("end", done->Describe("rz"));
  if (exit_fd >= 0) close(exit_fd);
  close(rz_fd);
  return *done;
}

RzLine SessionRzLine(Session& s, size_t from) {
  auto next = std::make_shared<size_t>(from);
  RzLine line;
  line.fd = [&s]() { return s.LineFd(); };
  line.take = [&s, next]() -> std::optional<std::string> {
    s.Pump(0);
    const std::string& data = s.Data();
    if (data.size() <= *next && s.LineFd() < 0) return std::nullopt;
    std::string fresh = data.size() > *next ? data.substr(*next) : std::string();
    *next = data.size();
    return fresh;
  };
  line.send = [&s](std::string_view bytes) { return s.Send(bytes); };
  return line;
}

std::string TraceTail(const std::string& path, size_t max) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  return all.size() > max ? "..." + all.substr(all.size() - max) : all;
}

}  // namespace kx
