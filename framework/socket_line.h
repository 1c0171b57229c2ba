// The caller on an inherited telnet socket (the descriptor a BBS passes in
// DOOR32.SYS, or the door's stdin when that is a socket).
#pragma once

#include <string>
#include <string_view>

#include "framework/caller_line.h"
#include "framework/send_deadline.h"
#include "framework/telnet.h"

namespace kx {

// A caller line over a connected stream socket the BBS owns: telnet-decoded
// input, telnet-escaped output. The descriptor is never closed and its file
// status flags are never changed.
class SocketLine : public CallerLine {
 public:
  explicit SocketLine(int fd) : fd_(fd) {}
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;

  // False when fd is not a socket; else sends the telnet greeting.
  bool Open() override;
  // Flushes and leaves the socket open for the BBS.
  void Close() override;
  // Nothing to re-apply on a socket.
  void Reopen() override {}
  void PurgeInput() override;
  bool CharWaiting() override;
  int ReadChar() override;
  // Escapes 0xFF and holds the bytes back until Flush or until kHoldLimit are held.
  // Negotiation replies are sent at once, after what is held.
  void SendText(std::string_view bytes) override;
  // Sends what is held; waits under back-pressure, checking for a hang-up every
  // second, and gives up (carrier lost) once the send time-out passes without progress.
  void Flush() override;
  // Looks at the socket only when nothing is held back.
  bool CarrierLost() override;
  // false: flushes, shuts the connection down both ways and marks the carrier lost.
  void SetDtr(bool raise) override;
  // The socket; -1 after a hang-up.
  int PollFd() const override { return hung_up_ ? -1 : fd_; }
  // The socket, to relay through: transfers pass through the telnet layer.
  int TransferInputFd() const override { return hung_up_ ? -1 : fd_; }
  bool NeedsTelnetRelay() const override { return true; }
  void SetSendTimeout(Clock* clock, int64_t timeout_ms) override { deadline_.Set(clock, timeout_ms); }
  bool SendTimedOut() const override { return deadline_.timed_out(); }

  // The socket, for file transfers that talk to it directly.
  int fd() const { return fd_; }
  // The telnet state, for file transfers that decode and encode themselves.
  TelnetCodec& telnet() { return telnet_; }

 private:
  // Reads what has arrived, once; false when nothing could be read.
  bool ReadOnce();
  // Sends bytes as they are (already encoded).
  void SendRaw(std::string_view bytes);

  int fd_;
  bool open_ = false;
  bool hung_up_ = false;
  bool lost_ = false;
  TelnetCodec telnet_;
  std::string buffer_;
  size_t pos_ = 0;  // next unread byte in buffer_
  std::string held_;  // encoded output not yet sent
  SendDeadline deadline_;
};

}  // namespace kx
