/*
 * Holds a tty in raw mode and turns the bytes read from it into keys. SysopTerminal keeps both the
 * found and the raw settings, so an outside program can run between Suspend and Resume, while a
 * copy in file globals serves signal handlers and exit. TerminalKeyboard feeds polled chunks to
 * its decoder and gives up the descriptor once input ends or fails.
 */
#include "framework/sysop_terminal.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace kx {
namespace {

// How long an ESC waits for the rest of a sequence.
constexpr int kEscapeWaitMs = 25;
// Upper bound on the chunks read by one Flush.
constexpr int kMaxFlushReads = 64;

// The settings to put back in an emergency; written only outside signal handlers.
termios g_saved;
volatile sig_atomic_t g_fd = -1;
bool g_atexit_registered = false;

void RestoreAtExit() { SysopTerminal::EmergencyRestore(); }

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool SysopTerminal::Take(int fd) {
  if (fd < 0 || fd_ >= 0) return false;
  termios t{};
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return false;
  saved_ = t;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  raw_ = t;
  // With g_fd at -1, a handler arriving during the copy returns early instead of applying
  // half-written settings.
  g_fd = -1;
  g_saved = saved_;
  // Set before the mode changes, so a signal just after tcsetattr can already undo it.
  g_fd = fd;
  if (!g_atexit_registered) {
    g_atexit_registered = true;
    std::atexit(RestoreAtExit);
  }
  while (tcsetattr(fd, TCSANOW, &t) != 0) {
    if (errno != EINTR) {
      g_fd = -1;
      return false;
    }
  }
  fd_ = fd;
  return true;
}

void SysopTerminal::Restore() {
  if (fd_ < 0) return;
  while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
  }
  // Another SysopTerminal may have been taken since; its emergency entry must stay.
  if (g_fd == fd_) g_fd = -1;
  fd_ = -1;
}

void SysopTerminal::Suspend() {
  if (fd_ < 0) return;
  // TCSADRAIN lets output already written go out under the raw settings first.
  while (tcsetattr(fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
  }
}

bool SysopTerminal::Resume() {
  if (fd_ < 0) return false;
  for (;;) {
    if (tcsetattr(fd_, TCSANOW, &raw_) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void SysopTerminal::EmergencyRestore() {
  const int fd = g_fd;
  if (fd < 0) return;
  // A handler may interrupt code that is about to test errno.
  const int saved_errno = errno;
  tcsetattr(fd, TCSANOW, &g_saved);
  errno = saved_errno;
}

bool TerminalKeyboard::ReadSome(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0) return false;  // EINTR and the like: try again on the next call
  if (r == 0) return false;
  if (p.revents & POLLNVAL) {
    fd_ = -1;
    lost_ = true;
    return false;
  }
  // Hang-up with input still pending falls through to read, so the last keys are not lost.
  if (!(p.revents & POLLIN)) {
    if (p.revents & (POLLHUP | POLLERR)) fd_ = -1, lost_ = true;
    return false;
  }
  char buf[256];
  const ssize_t n = read(fd_, buf, sizeof buf);
  if (n > 0) {
    decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) fd_ = -1, lost_ = true;
  return false;
}

bool TerminalKeyboard::KeyWaiting() {
  if (!decoder_.HasKey()) ReadSome(0);
  if (decoder_.PendingEscape()) {
    // The deadline is fixed once: if a byte arrives after 10 ms and the sequence is still
    // incomplete, only 15 ms remain.
    const int64_t deadline = NowMs() + kEscapeWaitMs;
    while (decoder_.PendingEscape() && fd_ >= 0) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) break;
      ReadSome(static_cast<int>(left));
    }
    if (decoder_.PendingEscape()) decoder_.FlushEscape();
  }
  return decoder_.HasKey();
}

std::string TerminalKeyboard::ReadKey() {
  if (!decoder_.HasKey()) KeyWaiting();
  return decoder_.NextKey();
}

void TerminalKeyboard::Flush() {
  // At most 64 reads of 256 bytes, 16384 in all, so endless input cannot trap the caller here.
  for (int i = 0; i < kMaxFlushReads && ReadSome(0); ++i) {
  }
  decoder_.Reset();
}

}  // namespace kx
