// The sysop's terminal as a keyboard: raw mode on its tty, and keys decoded from
// what the terminal sends.
#pragma once

#include <termios.h>

#include <string>

#include "framework/key_decoder.h"
#include "framework/keyboard.h"

namespace kx {

// Raw mode on a tty for as long as it is held; the settings found are put back by
// Restore, by the destructor, or by EmergencyRestore from a signal handler or at exit.
class SysopTerminal {
 public:
  SysopTerminal() = default;
  ~SysopTerminal() { Restore(); }
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  // Saves fd's settings and puts it in raw mode (no echo, no line editing, no signal
  // keys, no input CR/LF translation, output processing kept, VMIN=1 VTIME=0).
  // False, changing nothing, when fd is not a terminal.
  bool Take(int fd);
  // Puts the saved settings back; does nothing when none are held.
  void Restore();
  // Puts the saved settings back for an outside program but keeps holding the
  // terminal: Resume takes raw mode again and Restore still puts back the settings
  // Take found. Does nothing when none are held.
  void Suspend();
  // Raw mode again after Suspend; false when nothing is held or the tty refuses.
  bool Resume();
  // True while raw mode is held.
  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Puts back the settings of the terminal last taken, if still held. Safe to call from
  // a signal handler (it only calls tcsetattr); Take also registers it to run at exit.
  static void EmergencyRestore();

 private:
  int fd_ = -1;
  termios saved_{};
  termios raw_{};
};

// Keys from the sysop's terminal. Never changes the descriptor's flags (it may be
// shared with the parent BBS): it reads only after poll reports input.
class TerminalKeyboard : public Keyboard {
 public:
  // Reads keys from fd (already in raw mode); -1 means no keyboard.
  explicit TerminalKeyboard(int fd) : fd_(fd) {}

  // Reads what has arrived without waiting, except up to 25 ms to learn whether an ESC
  // starts a sequence; true when a key is ready.
  bool KeyWaiting() override;
  std::string ReadKey() override;
  void Flush() override;
  // The tty descriptor, or -1 once it has reached end of file or failed.
  int PollFd() const override { return fd_; }
  bool Lost() const override { return lost_; }

 private:
  // Polls up to timeout_ms and reads one chunk; false when nothing came.
  bool ReadSome(int timeout_ms);

  int fd_;
  bool lost_ = false;
  KeyDecoder decoder_;
};

}  // namespace kx
