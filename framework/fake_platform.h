// Fakes of the platform pieces, so the framework can run its time-outs and
// line handling in tests on a clock that moves only when the door waits.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "framework/session.h"

namespace kx {

// A caller line whose input is scripted with arrival times and whose output is recorded.
class FakeLine : public CallerLine {
 public:
  explicit FakeLine(Clock* clock) : clock_(clock) {}
  // The bytes arrive at monotonic time at_ms (0 = already there).
  void Type(const std::string& bytes, int64_t at_ms = 0);
  // The carrier goes at monotonic time at_ms.
  void HangUpAt(int64_t at_ms) { hangup_at_ = at_ms; }
  // Arrival time of the next scripted byte or hang-up; -1 when none.
  int64_t NextEventMs() const;

  bool Open() override { return open_ok; }
  void Close() override { ++closes; }
  void Reopen() override { ++reopens; }
  void PurgeInput() override;
  bool CharWaiting() override;
  int ReadChar() override;
  void SendText(std::string_view bytes) override;
  bool CarrierLost() override;
  void SetDtr(bool raise) override { dtr_log += raise ? '1' : '0'; }
  int PollFd() const override { return -1; }

  std::string sent;     // everything sent to the caller
  std::string dtr_log;  // '0' and '1' per SetDtr call
  int reopens = 0, closes = 0;
  bool open_ok = true;

 private:
  Clock* clock_;
  std::deque<std::pair<int64_t, char>> input_;
  int64_t hangup_at_ = -1;
};

// A local keyboard whose keys are scripted with arrival times.
class FakeKeyboard : public Keyboard {
 public:
  explicit FakeKeyboard(Clock* clock) : clock_(clock) {}
  // The key (a PC key string) arrives at monotonic time at_ms.
  void Press(const std::string& key, int64_t at_ms = 0);
  int64_t NextEventMs() const;

  bool KeyWaiting() override;
  std::string ReadKey() override;
  void Flush() override;
  int PollFd() const override { return -1; }

 private:
  Clock* clock_;
  std::deque<std::pair<int64_t, std::string>> keys_;
};

// Waits by moving the fake clock to the next scripted input or to the time-out.
class FakeWaiter : public Waiter {
 public:
  FakeWaiter(FakeClock* clock, FakeLine* line, FakeKeyboard* keyboard)
      : clock_(clock), line_(line), keyboard_(keyboard) {}
  bool Wait(int timeout_ms, int sources) override;
  int64_t waited_ms = 0;  // total time spent waiting
  int waits = 0;

 private:
  FakeClock* clock_;
  FakeLine* line_;
  FakeKeyboard* keyboard_;
};

// A whole fake door run: a session wired to fakes, remote caller with ANSI by default.
struct FakeDoor {
  FakeDoor();
  FakeClock clock;
  FakeLine line{&clock};
  FakeKeyboard keyboard{&clock};
  LocalConsole local{-1};
  FakeWaiter waiter{&clock, &line, &keyboard};
  Session s;
};

}  // namespace kx
