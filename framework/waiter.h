// Blocking waits of the door: every wait for a key or an answer ends as soon as
// input arrives, and the door never spins.
#pragma once

namespace kx {

class CallerLine;
class Keyboard;

// Sources a wait may end on.
enum WaitFor { kWaitNothing = 0, kWaitLine = 1, kWaitKeyboard = 2, kWaitAny = 3 };

// Sleeps until input from the chosen sources arrives or the time is up.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // First sends the output the line holds back, whatever the sources; then waits
  // up to timeout_ms. True when a chosen source has input (or the line hung up).
  virtual bool Wait(int timeout_ms, int sources) = 0;
};

// poll() over the line's and the keyboard's descriptors.
class PollWaiter : public Waiter {
 public:
  PollWaiter(CallerLine* line, Keyboard* keyboard) : line_(line), keyboard_(keyboard) {}
  bool Wait(int timeout_ms, int sources) override;
  void set_line(CallerLine* line) { line_ = line; }
  void set_keyboard(Keyboard* keyboard) { keyboard_ = keyboard; }

 private:
  CallerLine* line_;
  Keyboard* keyboard_;
};

}  // namespace kx
