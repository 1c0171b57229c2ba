// The caller on a real serial port with a modem behind it.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>
#include <utility>

#include "framework/caller_line.h"
#include "framework/send_deadline.h"

namespace kx {

// The device for COMn: $KESTRIX_COM<n> when set and not empty, else
// /dev/ttyS<n-1>; "" for a port number below 1.
std::string SerialDevicePath(int com_port);

// A caller line over a serial device: raw 8-bit, RTS/CTS and XON/XOFF flow
// control, the port speed left as found, DTR never dropped by close or reopen.
class SerialLine : public CallerLine {
 public:
  // A line on the device at `path`, opened by Open() and closed by Close().
  explicit SerialLine(std::string path) : path_(std::move(path)) {}
  // A line on a descriptor someone else opened and will close.
  explicit SerialLine(int fd) : fd_(fd), owns_fd_(false) {}
  ~SerialLine() override;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // False when the device cannot be opened or is not a terminal.
  bool Open() override;
  // Restores the settings found (HUPCL kept off when we close the device) and
  // closes a device we opened.
  void Close() override;
  // Applies the line settings again on the open descriptor.
  void Reopen() override;
  void PurgeInput() override;
  bool CharWaiting() override;
  int ReadChar() override;
  // Holds the bytes back until Flush or until kHoldLimit of them are held.
  void SendText(std::string_view bytes) override;
  // Writes what is held; waits under flow control, checking the carrier every second.
  // Gives up (carrier lost) once the send time-out passes without progress.
  void Flush() override;
  void SetSendTimeout(Clock* clock, int64_t timeout_ms) override { deadline_.Set(clock, timeout_ms); }
  bool SendTimedOut() const override { return deadline_.timed_out(); }
  // DCD low, EOF or an I/O error. Without modem-control lines (a pty), only
  // EOF or an error count. Looks at the line only when nothing is held back.
  bool CarrierLost() override;
  // Dropping DTR flushes first.
  void SetDtr(bool raise) override;
  int PollFd() const override { return open_ ? fd_ : -1; }
  // The device descriptor, as both stdin and stdout of a transfer program.
  int TransferInputFd() const override { return open_ ? fd_ : -1; }
  bool IsModem() const override { return true; }

 private:
  void ReadOnce();
  // Looks at DCD and the descriptor now; true once the carrier is gone.
  bool LookAtCarrier();

  std::string path_;
  int fd_ = -1;
  bool owns_fd_ = true;
  bool open_ = false;
  bool lost_ = false;
  bool has_dcd_ = false;  // TIOCMGET works on this device
  termios saved_{};
  termios line_{};
  std::string buffer_;
  size_t pos_ = 0;  // next unread byte in buffer_
  std::string held_;  // output not yet written
  SendDeadline deadline_;
};

}  // namespace kx
