// The caller on the door's own stdin/stdout, the way most Linux BBSes run a
// door: a tty (raw mode while the door runs), a pipe pair, or a socket.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

#include "framework/caller_line.h"
#include "framework/send_deadline.h"

namespace kx {

// Installs the SIGHUP/SIGTERM handlers that mark the carrier lost, ignores
// SIGPIPE, and clears an earlier hang-up mark.
void CatchHangupSignals();
// Names the sysop's terminal when it is another device than the caller's line
// (-1: none): a SIGHUP that arrives while it has hung up is its own and does
// not end the call.
void SetSysopTerminal(int fd);
// True once SIGTERM arrived after CatchHangupSignals(), or a SIGHUP that the
// sysop's terminal (SetSysopTerminal) does not explain.
bool HangupSignalled();

// A caller line over two inherited descriptors the door shares with the BBS;
// it never changes their file status flags.
class StdioLine : public CallerLine {
 public:
  explicit StdioLine(int in_fd = 0, int out_fd = 1) : in_fd_(in_fd), out_fd_(out_fd) {}
  ~StdioLine() override;
  StdioLine(const StdioLine&) = delete;
  StdioLine& operator=(const StdioLine&) = delete;

  // False when a descriptor is closed, has the wrong access mode, or stdin is
  // a regular file or a directory. A tty stdin goes into raw mode.
  bool Open() override;
  // Restores the tty modes found at Open().
  void Close() override;
  // Applies raw mode again.
  void Reopen() override;
  void PurgeInput() override;
  bool CharWaiting() override;
  int ReadChar() override;
  // Holds the bytes back until Flush or until kHoldLimit of them are held.
  void SendText(std::string_view bytes) override;
  // Writes what is held; blocks under flow control, checking for a hang-up every second.
  // Gives up (carrier lost) once the send time-out passes without progress.
  void Flush() override;
  void SetSendTimeout(Clock* clock, int64_t timeout_ms) override { deadline_.Set(clock, timeout_ms); }
  bool SendTimedOut() const override { return deadline_.timed_out(); }
  // Looks at the line only when nothing is held back (the next flush looks anyway).
  bool CarrierLost() override;
  // false: flushes, restores the tty modes, points both descriptors at /dev/null
  // and marks the carrier lost. true: nothing.
  void SetDtr(bool raise) override;
  // The input descriptor; -1 after a hang-up.
  int PollFd() const override { return hung_up_ ? -1 : in_fd_; }
  // The two descriptors as they are (a tty stays in raw mode); -1 after a hang-up.
  int TransferInputFd() const override { return hung_up_ ? -1 : in_fd_; }
  int TransferOutputFd() const override { return hung_up_ ? -1 : out_fd_; }

 private:
  void ReadOnce();
  void RestoreModes();
  void CloseWriteFd();

  int in_fd_;
  int out_fd_;
  // A descriptor of its own on a terminal stdout, opened non-blocking: a write
  // to a terminal nobody reads would block past poll()'s word that it has room,
  // and the shared descriptor's flags are the BBS's. -1 when out_fd_ is written.
  int write_fd_ = -1;
  bool open_ = false;
  bool hung_up_ = false;  // SetDtr(false) done
  bool lost_ = false;
  bool is_tty_ = false;
  termios saved_{};
  termios raw_{};
  std::string buffer_;
  size_t pos_ = 0;  // next unread byte in buffer_
  std::string held_;  // output not yet written
  SendDeadline deadline_;
};

// The line the BBS handed the door on stdin/stdout: a SocketLine (telnet)
// when fd 0 is a socket, else a StdioLine(0, 1). Not yet opened.
std::unique_ptr<CallerLine> MakeStdioLine();

}  // namespace kx
