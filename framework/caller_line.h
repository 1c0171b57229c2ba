// The caller's line: one interface over the ways a Linux BBS hands a door its
// caller (the door's own stdin/stdout, an inherited socket, a serial device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kx {

class Clock;

// A driver that holds output back writes it once this many bytes are held.
inline constexpr size_t kHoldLimit = 16384;

// Operations the framework needs from the caller's line.
class CallerLine {
 public:
  virtual ~CallerLine() = default;
  // Takes over the line; false when it is not a usable line.
  virtual bool Open() = 0;
  // Gives the line back as it was found, without hanging up.
  virtual void Close() = 0;
  // The idle re-initialisation: applies the line settings again. Never drops the call.
  virtual void Reopen() = 0;
  // Drops every received byte not yet read.
  virtual void PurgeInput() = 0;
  // True when a received byte can be read (reads what has arrived, never waits).
  virtual bool CharWaiting() = 0;
  // The next received byte, or 0 at once when none is waiting.
  virtual int ReadChar() = 0;
  // Sends every byte in order; returns early only when the carrier is gone. A
  // driver may hold the bytes back until Flush, or until it holds many.
  virtual void SendText(std::string_view bytes) = 0;
  // Sends every byte SendText has held back, in order. The door flushes before
  // every wait and before anything else writes to the line; Close and dropping
  // DTR flush first too.
  virtual void Flush() {}
  // True once the caller is gone (hang-up, EOF, I/O error, DCD low). While output
  // is held back a driver may answer from what its last send found.
  virtual bool CarrierLost() = 0;
  // The clock and the time-out of a write the line does not take: a write that
  // has had no byte taken for timeout_ms gives up and the carrier counts as
  // lost. Until set, the system clock and 5 minutes.
  virtual void SetSendTimeout(Clock* clock, int64_t timeout_ms) {}
  // True once a write gave up that way.
  virtual bool SendTimedOut() const { return false; }
  // Raises or drops DTR; dropping it on a socket or stdio line hangs the call up.
  virtual void SetDtr(bool raise) = 0;
  // Descriptor to poll for input and hang-up; -1 when there is none.
  virtual int PollFd() const = 0;
  // True for a real modem line, where the hang-up needs the modem's pauses and ATH.
  virtual bool IsModem() const { return false; }
  // The descriptors an outside transfer program gets as its stdin and stdout;
  // -1 when the line cannot be handed to one.
  virtual int TransferInputFd() const { return -1; }
  virtual int TransferOutputFd() const { return TransferInputFd(); }
  // True when a transfer's bytes must pass through the door's telnet layer,
  // so the door relays them instead of handing the descriptor over.
  virtual bool NeedsTelnetRelay() const { return false; }
  // Why the last Open failed, naming the line and the cause ("handle 9 is not
  // open (Bad file descriptor)"); empty when it did not fail.
  const std::string& OpenProblem() const { return open_problem_; }

 protected:
  std::string open_problem_;
};

}  // namespace kx
