#include "framework/transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "common/files.h"
#include "common/text.h"
#include "framework/display.h"
#include "framework/input.h"
#include "framework/socket_line.h"
#include "framework/stdio_line.h"

namespace kx {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest a poll blocks before the loop looks at the child and the hang-up flag.
constexpr int kPollMs = 1000;
// Bytes held for one direction before the relay stops reading the other side.
constexpr size_t kRelayCap = 64 * 1024;
// How long the relay keeps sending the child's last output after it ended.
constexpr auto kDrainTime = std::chrono::seconds(30);
// How long a stopped script gets after SIGTERM before SIGKILL.
constexpr int kStopGraceMs = 3000;

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return path;
  std::string p = path;
  if (p.rfind("./", 0) == 0) p.erase(0, 2);
  return std::string(buf) + "/" + p;
}

// Stops a child whose caller is gone: SIGHUP, as a modem hang-up would give it,
// then SIGTERM and SIGKILL.
ProcessResult StopForHangup(pid_t pid) {
  if (auto done = PollProcess(pid)) return *done;
  kill(pid, SIGHUP);
  return StopProcess(pid, SIGTERM, kStopGraceMs);
}

// A descriptor of the caller's line as the relay uses it: sockets are read and
// written without blocking; a terminal or pipe is only read or written once
// poll says it is ready, at most kLineChunk bytes at a time.
struct RelayEnd {
  int fd = -1;
  bool socket = false;
};

// Bytes written to a terminal or pipe in one call.
constexpr size_t kLineChunk = 4096;

RelayEnd EndOf(int fd) {
  struct stat st {};
  return {fd, fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)};
}

ssize_t ReadSome(const RelayEnd& end, char* buf, size_t size) {
  return end.socket ? recv(end.fd, buf, size, MSG_DONTWAIT) : read(end.fd, buf, size);
}

bool Retry(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Sends what it can without blocking; false when the peer is gone.
bool SendSome(const RelayEnd& end, std::string& pending) {
  const ssize_t n = end.socket ? send(end.fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                               : write(end.fd, pending.data(), std::min(pending.size(), kLineChunk));
  if (n > 0) {
    pending.erase(0, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && Retry(errno);
}

// Waits for a child that has the line itself; a hang-up signal stops it.
TransferResult WaitDirect(pid_t pid) {
  TransferResult r;
  r.ran = true;
  const int exit_fd = ProcessExitFd(pid);
  for (;;) {
    if (auto done = PollProcess(pid)) {
      r.process = *done;
      break;
    }
    if (HangupSignalled()) {
      r.callerGone = true;
      r.process = StopForHangup(pid);
      break;
    }
    pollfd p{exit_fd, POLLIN, 0};
    poll(&p, exit_fd >= 0 ? 1 : 0, exit_fd >= 0 ? kPollMs : kPollMs / 10);
  }
  if (exit_fd >= 0) close(exit_fd);
  return r;
}

}  // namespace

void TellSysop(Session& s, std::string_view text) {
  const int16_t local = s.caller.localMode;
  s.caller.localMode = 1;
  DisplayText(s, text, 12, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  s.caller.localMode = local;
  if (s.local) s.local->Present();
}

TransferScript FindTransferScript(std::string_view base, const std::string& data_dir) {
  TransferScript t;
  const std::string dir = data_dir.empty() ? "." : data_dir;
  for (const char* suffix : {"", ".sh", ".bat"}) {
    std::string name = std::string(base) + suffix;
    std::string p = ResolvePath(dir + "/" + name);
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (access(p.c_str(), X_OK) != 0) {
      if (t.problem.empty()) t.problem = "the transfer script " + p + " is not executable";
      continue;
    }
    t.path = Absolute(p);
    t.problem.clear();
    return t;
  }
  if (t.problem.empty()) t.problem = "no transfer script " + std::string(base) + " in the door's directory";
  return t;
}

std::string TransferPortArgument(const CallerInfo& caller) { return Trim(BlankNumber(caller.comPort)); }

RelayResult RelayTransfer(int caller_in, int caller_out, TelnetCodec* codec, pid_t pid, int child_fd,
                          const std::function<bool()>& hung_up) {
  RelayResult out;
  const RelayEnd in = EndOf(caller_in);
  const RelayEnd to = caller_out == caller_in ? in : EndOf(caller_out);
  const RelayEnd child{child_fd, true};
  std::string to_caller, to_child, data, replies;
  bool exited = false, child_eof = false;
  SteadyClock::time_point exit_time{};
  const int exit_fd = ProcessExitFd(pid);
  char buf[16 * 1024];
  for (;;) {
    if (!exited) {
      if (auto done = PollProcess(pid)) {
        exited = true;
        out.process = *done;
        exit_time = SteadyClock::now();
      }
    }
    if (exited && child_eof && to_caller.empty()) break;
    if (exited && SteadyClock::now() - exit_time > kDrainTime) break;
    if (hung_up && hung_up()) {
      out.callerGone = true;
      break;
    }
    pollfd fds[4];
    int n = 0;
    const short want_in = to_child.size() < kRelayCap ? POLLIN : 0;
    const short want_out = to_caller.empty() ? 0 : POLLOUT;
    const int in_at = n;
    fds[n++] = {in.fd, static_cast<short>(want_in | (to.fd == in.fd ? want_out : 0)), 0};
    int out_at = in_at;
    if (to.fd != in.fd) {
      out_at = n;
      fds[n++] = {to.fd, want_out, 0};
    }
    int child_at = -1;
    if (!child_eof || !to_child.empty()) {
      child_at = n;
      short ev = static_cast<short>((!child_eof && to_caller.size() < kRelayCap ? POLLIN : 0) |
                                    (to_child.empty() ? 0 : POLLOUT));
      fds[n++] = {child_fd, ev, 0};
    }
    if (!exited && exit_fd >= 0) fds[n++] = {exit_fd, POLLIN, 0};
    int ready = poll(fds, static_cast<nfds_t>(n), exit_fd >= 0 || exited ? kPollMs : kPollMs / 10);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;

    // A hang-up shows as end of file or an error on the read.
    if (fds[in_at].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      ssize_t got = ReadSome(in, buf, sizeof buf);
      if (got > 0) {
        const std::string_view bytes(buf, static_cast<size_t>(got));
        if (codec != nullptr) {
          data.clear();
          replies.clear();
          codec->DecodeInput(bytes, &data, &replies);
          to_child += data;
          to_caller += replies;
        } else {
          to_child += bytes;
        }
      } else if (got == 0 || !Retry(errno)) {
        out.callerGone = true;
        break;
      }
    }
    const short wr = fds[out_at].revents;
    if (((wr & POLLOUT) && !SendSome(to, to_caller)) || (out_at != in_at && (wr & (POLLHUP | POLLERR | POLLNVAL)))) {
      out.callerGone = true;
      break;
    }
    if (child_at >= 0) {
      const short ch = fds[child_at].revents;
      if (!child_eof && (ch & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t got = read(child_fd, buf, sizeof buf);
        if (got > 0) {
          const std::string_view bytes(buf, static_cast<size_t>(got));
          if (codec != nullptr) {
            to_caller += TelnetCodec::EncodeOutput(bytes);
          } else {
            to_caller += bytes;
          }
        } else if (got == 0 || !Retry(errno)) {
          child_eof = true;
        }
      }
      // A child that stopped reading has no use for what the caller sends.
      if ((ch & POLLOUT) && !SendSome(child, to_child)) to_child.clear();
      if (child_eof && (ch & (POLLHUP | POLLERR))) to_child.clear();
    }
  }
  if (!exited) out.process = out.callerGone ? StopForHangup(pid) : StopProcess(pid, SIGTERM, kStopGraceMs);
  if (exit_fd >= 0) close(exit_fd);
  return out;
}

TransferResult RunTransfer(Session& s, std::string_view base, const std::string& file) {
  TransferResult r;
  CallerLine* line = s.line;
  if (s.caller.localMode == 1 || line == nullptr || !s.portOpen || line->TransferInputFd() < 0) {
    r.message = "No transfer: there is no caller's line in a local call.";
    TellSysop(s, r.message);
    return r;
  }
  TransferScript script = FindTransferScript(base);
  if (script.path.empty()) {
    r.message = "No transfer: " + script.problem + ".";
    TellSysop(s, r.message);
    return r;
  }
  const std::vector<std::string> argv{script.path, TransferPortArgument(s.caller), file};
  if (s.local) s.local->Present();
  line->Flush();  // what the door showed goes before the program's bytes

  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions options;
  options.stderrFd = null_fd;
  auto* socket = dynamic_cast<SocketLine*>(line);
  const bool telnet = line->NeedsTelnetRelay() && socket != nullptr;
  // A program on a pseudo-terminal of its own line loses what it wrote last when
  // it flushes the terminal on its way out (lrzsz does), before the other side
  // has taken it in: the door relays for it instead.
  const bool terminal = dynamic_cast<StdioLine*>(line) != nullptr && isatty(line->TransferInputFd());
  if (telnet || terminal) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      if (null_fd >= 0) close(null_fd);
      r.message = "No transfer: no socket pair for the relay.";
      TellSysop(s, r.message);
      return r;
    }
    options.stdinFd = options.stdoutFd = pair[1];
    SpawnedProcess child = SpawnProcess(argv, options);
    close(pair[1]);
    if (child.pid > 0) {
      fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
      RelayResult relay = RelayTransfer(line->TransferInputFd(), line->TransferOutputFd(),
                                        telnet ? &socket->telnet() : nullptr, child.pid, pair[0],
                                        [] { return HangupSignalled(); });
      r.ran = true;
      r.process = relay.process;
      r.callerGone = relay.callerGone;
    } else {
      r.process = child.failure;
    }
    close(pair[0]);
  } else {
    options.stdinFd = line->TransferInputFd();
    options.stdoutFd = line->TransferOutputFd();
    SpawnedProcess child = SpawnProcess(argv, options);
    if (child.pid > 0) {
      r = WaitDirect(child.pid);
    } else {
      r.process = child.failure;
    }
  }
  if (null_fd >= 0) close(null_fd);
  // However long the transfer took, the caller was busy: the idle clock starts now.
  NoteActivity(s);

  if (!r.ran) {
    r.message = "No transfer: " + r.process.Describe(script.path) + ".";
    TellSysop(s, r.message);
    return r;
  }
  if (r.callerGone) {
    r.message = "Transfer stopped: the caller hung up.";
    TellSysop(s, r.message);
    if (s.carrierArmed) HandleCarrierLoss(s);
    return r;
  }
  // The transfer program may have changed the line's modes; put the door's back.
  line->Reopen();
  // Keys the sysop typed meanwhile (locally or over the console socket) were not
  // meant for the screen that comes next.
  if (s.keyboard) s.keyboard->Flush();
  if (!r.process.Ok()) {
    r.message = "Transfer ended with " + r.process.Describe(script.path) + ".";
    TellSysop(s, r.message);
  }
  return r;
}

}  // namespace kx
