// The sysop's local keyboard, delivering keys as PC key strings: an ordinary
// key is its character, an extended key is NUL followed by its scan code.
#pragma once

#include <string>

namespace kx {

// Local key source.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key can be read (reads what has arrived, never waits).
  virtual bool KeyWaiting() = 0;
  // The next key, or "" at once when none is waiting.
  virtual std::string ReadKey() = 0;
  // Drops every pending key.
  virtual void Flush() = 0;
  // Descriptor to poll for keys; -1 when there is no keyboard.
  virtual int PollFd() const = 0;
  // True once the keyboard's terminal has gone (end of file, hang-up, error).
  virtual bool Lost() const { return false; }
};

// A keyboard that never has a key (no sysop terminal).
class NoKeyboard : public Keyboard {
 public:
  bool KeyWaiting() override { return false; }
  std::string ReadKey() override { return ""; }
  void Flush() override {}
  int PollFd() const override { return -1; }
};

}  // namespace kx
