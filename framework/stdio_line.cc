/*
 * Carries a caller's bytes over two inherited descriptors, buffering input and holding output
 * until a flush. Open checks the descriptors, makes a tty raw and installs the signal handlers;
 * after that, reading goes through ReadOnce, which does not wait, and writing through Flush, which
 * may. Both directions share lost_: end of input, a hard error or a stalled send sets it, and only
 * a new Open clears it. The signal handlers just set flags, which HangupSignalled weighs for
 * CarrierLost, SendText and Flush.
 */
#include "framework/stdio_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "framework/socket_line.h"

namespace kx {

namespace {

volatile sig_atomic_t g_hangup = 0;     // SIGHUP not yet explained
volatile sig_atomic_t g_terminate = 0;  // SIGTERM
int g_sysop_fd = -1;                    // the sysop's terminal, another device than the line

void OnHangup(int) { g_hangup = 1; }
void OnTerminate(int) { g_terminate = 1; }

// True when fd reports a hang-up or error.
bool HungUp(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

constexpr size_t kReadSize = 4096;
constexpr size_t kWriteChunk = 4096;  // a pipe takes this much in one piece
constexpr int kFlowCheckMs = 1000;

bool Readable(int flags) {
  const int mode = flags & O_ACCMODE;
  return mode == O_RDONLY || mode == O_RDWR;
}

bool Writable(int flags) {
  const int mode = flags & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

// An interrupted or would-block call says nothing about the line, so the caller of this simply
// tries again later.
bool LineGoneError(int err) { return err != EINTR && err != EAGAIN && err != EWOULDBLOCK; }

}  // namespace

void CatchHangupSignals() {
  // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE, which Flush turns into a lost
  // carrier.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnHangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read, write or poll ends with EINTR
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = OnTerminate;
  sigaction(SIGTERM, &sa, nullptr);
  g_hangup = 0;
  g_terminate = 0;
}

void SetSysopTerminal(int fd) { g_sysop_fd = fd; }

bool HangupSignalled() {
  if (g_terminate) return true;
  if (!g_hangup) return false;
  // SIGHUP does not say which terminal hung up. The sysop's own terminal going
  // away explains it: only the local display ends (its writes and reads fail),
  // and the caller's line answers for itself through its descriptors.
  if (g_sysop_fd >= 0 && HungUp(g_sysop_fd)) {
    // Forgetting the terminal too makes a later SIGHUP count against the caller, since nothing is
    // left to explain it.
    g_hangup = 0;
    g_sysop_fd = -1;
    return false;
  }
  return true;
}

StdioLine::~StdioLine() { Close(); }

bool StdioLine::Open() {
  const int in_flags = fcntl(in_fd_, F_GETFL);
  const int out_flags = fcntl(out_fd_, F_GETFL);
  struct stat st {};
  if (in_flags < 0 || out_flags < 0) {
    open_problem_ = std::string(in_flags < 0 ? "stdin" : "stdout") + " is not open";
    return false;
  }
  if (!Readable(in_flags) || !Writable(out_flags)) {
    open_problem_ = !Readable(in_flags) ? "stdin is not open for reading" : "stdout is not open for writing";
    return false;
  }
  if (fstat(in_fd_, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    open_problem_ = S_ISDIR(st.st_mode) ? "stdin is a directory" : "stdin is a plain file, not a caller's line";
    return false;
  }
  open_problem_.clear();

  // The terminal is untouched up to here, so a refused Open has no modes to put back.
  is_tty_ = isatty(in_fd_) && tcgetattr(in_fd_, &saved_) == 0;
  if (is_tty_) {
    raw_ = saved_;
    cfmakeraw(&raw_);
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
    tcsetattr(in_fd_, TCSANOW, &raw_);
  }
  CloseWriteFd();
  if (isatty(out_fd_)) {
    const std::string path = "/proc/self/fd/" + std::to_string(out_fd_);
    // Opening by path makes a new open file description, so O_NONBLOCK does not reach the one
    // shared with the BBS.
    write_fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat mine {}, theirs {};
    // The path need not lead to the same terminal: device and inode must both match, or output
    // stays on out_fd_.
    if (write_fd_ >= 0 && (fstat(write_fd_, &mine) != 0 || fstat(out_fd_, &theirs) != 0 ||
                           mine.st_dev != theirs.st_dev || mine.st_ino != theirs.st_ino))
      CloseWriteFd();
  }
  // The flags belong to the process, so opening one line also clears the hang-up marks another
  // line would see.
  CatchHangupSignals();
  buffer_.clear();
  pos_ = 0;
  held_.clear();
  deadline_.Reset();
  lost_ = false;
  hung_up_ = false;
  open_ = true;
  return true;
}

void StdioLine::RestoreModes() {
  if (is_tty_) tcsetattr(in_fd_, TCSANOW, &saved_);
  is_tty_ = false;
}

void StdioLine::CloseWriteFd() {
  if (write_fd_ >= 0) close(write_fd_);
  write_fd_ = -1;
}

void StdioLine::Close() {
  if (!open_) return;
  // Held output goes out while the terminal is still raw, so it is not translated on the way.
  Flush();
  RestoreModes();
  CloseWriteFd();
  open_ = false;
}

void StdioLine::Reopen() {
  Flush();
  if (open_ && is_tty_ && !hung_up_) tcsetattr(in_fd_, TCSANOW, &raw_);
}

void StdioLine::ReadOnce() {
  if (!open_ || lost_) return;
  pollfd p{in_fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  // POLLIN is looked at before the hang-up bits, so bytes sent just before a hang-up are still
  // read.
  if (p.revents & POLLIN) {
    char chunk[kReadSize];
    const ssize_t n = read(in_fd_, chunk, sizeof chunk);
    if (n > 0) {
      // The buffer is emptied only once every byte in it has been handed out; otherwise new bytes
      // join the unread ones.
      if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || LineGoneError(errno)) {
      lost_ = true;
    }
  } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    lost_ = true;
  }
}

bool StdioLine::CharWaiting() {
  if (pos_ < buffer_.size()) return true;
  ReadOnce();
  return pos_ < buffer_.size();
}

int StdioLine::ReadChar() {
  if (!CharWaiting()) return 0;
  // The cast gives 255 for byte 0xFF, not -1. A NUL byte reads as 0 just like no input, so only
  // CharWaiting tells them apart.
  return static_cast<unsigned char>(buffer_[pos_++]);
}

void StdioLine::PurgeInput() {
  buffer_.clear();
  pos_ = 0;
  if (!open_ || lost_) return;
  if (is_tty_) {
    tcflush(in_fd_, TCIFLUSH);
    return;
  }
  // A pipe or socket has no flush: read off what is there now (bounded).
  for (int i = 0; i < 64 && !lost_; ++i) {
    // The buffer is empty at each round, so an unchanged size means nothing came. At most 64
    // rounds of 4096 bytes, 256 KiB, are read, so a steady sender cannot hold the door here.
    const size_t before = buffer_.size();
    ReadOnce();
    if (buffer_.size() == before) break;
    buffer_.clear();
    pos_ = 0;
  }
}

bool StdioLine::CarrierLost() {
  if (lost_ || HangupSignalled()) return true;
  if (!open_ || !held_.empty()) return false;
  pollfd p{in_fd_, 0, 0};  // POLLHUP/POLLERR/POLLNVAL are always reported
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    lost_ = true;
  }
  return lost_;
}

void StdioLine::SendText(std::string_view bytes) {
  if (!open_ || lost_ || HangupSignalled()) return;
  held_.append(bytes);
  if (held_.size() >= kHoldLimit) Flush();
}

void StdioLine::Flush() {
  if (held_.empty()) return;
  // This view points into held_, which must not change until the loop is done.
  const std::string_view bytes = held_;
  size_t done = 0;
  deadline_.Restart();
  while (done < bytes.size() && !lost_ && !HangupSignalled()) {
    if (deadline_.Expired()) {
      lost_ = true;  // the caller stopped reading: nothing more is written, the goodbye included
      break;
    }
    const int fd = write_fd_ >= 0 ? write_fd_ : out_fd_;
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, deadline_.WaitMs(kFlowCheckMs));
    if (r < 0) {
      // After EINTR the loop condition runs again and sees the flag a signal handler has just set.
      if (errno != EINTR) lost_ = true;
      continue;
    }
    if (r == 0) continue;  // held by flow control; look at the hang-up flag again
    if (!(p.revents & POLLOUT)) {
      lost_ = true;  // POLLHUP, POLLERR or POLLNVAL
      break;
    }
    // If each write is taken whole, 10000 bytes go out as 4096, 4096 and 1808.
    const size_t want = std::min(kWriteChunk, bytes.size() - done);
    const ssize_t n = write(fd, bytes.data() + done, want);
    if (n > 0) {
      done += static_cast<size_t>(n);
      // Each bit of progress starts the time-out afresh, so it measures a stall and not the whole
      // transfer.
      deadline_.Restart();
    } else if (n < 0 && LineGoneError(errno)) {
      lost_ = true;
    }
  }
  held_.clear();  // what a gone line did not take is dropped
}

void StdioLine::SetDtr(bool raise) {
  if (raise || !open_ || hung_up_) return;
  Flush();
  // The modes must go back before dup2, after which in_fd_ is no longer the terminal.
  RestoreModes();
  CloseWriteFd();
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, in_fd_);
    dup2(null_fd, out_fd_);
    // If one of the two was closed, open may have returned its very number, and closing that would
    // undo the redirection.
    if (null_fd != in_fd_ && null_fd != out_fd_) close(null_fd);
  }
  buffer_.clear();
  pos_ = 0;
  hung_up_ = true;
  lost_ = true;
}

std::unique_ptr<CallerLine> MakeStdioLine() {
  struct stat st {};
  // When fstat fails a StdioLine is still made, and its Open then reports the closed descriptor.
  if (fstat(0, &st) == 0 && S_ISSOCK(st.st_mode)) return std::make_unique<SocketLine>(0);
  return std::make_unique<StdioLine>(0, 1);
}

}  // namespace kx
