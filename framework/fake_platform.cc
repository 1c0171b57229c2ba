/*
 * Implements scripted input and a waiter for tests that run in fake time. Type and Press queue
 * bytes and keys with arrival times, which become readable once the clock reaches them;
 * FakeWaiter::Wait moves the clock there. FakeDoor wires the fakes into one session.
 */
#include "framework/fake_platform.h"

#include <algorithm>

namespace kx {

void FakeLine::Type(const std::string& bytes, int64_t at_ms) {
  // Only the front of the queue is looked at, so input must be scripted in order of time: a byte
  // for 100 queued first holds back one for 50.
  for (char c : bytes) input_.emplace_back(at_ms, c);
}

int64_t FakeLine::NextEventMs() const {
  int64_t t = input_.empty() ? -1 : input_.front().first;
  if (hangup_at_ >= 0 && (t < 0 || hangup_at_ < t)) t = hangup_at_;
  return t;
}

void FakeLine::PurgeInput() {
  while (CharWaiting()) input_.pop_front();
}

bool FakeLine::CharWaiting() {
  return !input_.empty() && input_.front().first <= clock_->MonotonicMs();
}

int FakeLine::ReadChar() {
  if (!CharWaiting()) return 0;
  // The cast keeps bytes above 127 positive.
  int c = static_cast<unsigned char>(input_.front().second);
  input_.pop_front();
  return c;
}

void FakeLine::SendText(std::string_view bytes) {
  // Output after the hang-up is lost, as on a real line.
  if (!CarrierLost()) sent.append(bytes);
}

bool FakeLine::CarrierLost() { return hangup_at_ >= 0 && hangup_at_ <= clock_->MonotonicMs(); }

void FakeKeyboard::Press(const std::string& key, int64_t at_ms) { keys_.emplace_back(at_ms, key); }

int64_t FakeKeyboard::NextEventMs() const { return keys_.empty() ? -1 : keys_.front().first; }

bool FakeKeyboard::KeyWaiting() { return !keys_.empty() && keys_.front().first <= clock_->MonotonicMs(); }

std::string FakeKeyboard::ReadKey() {
  if (!KeyWaiting()) return "";
  std::string k = keys_.front().second;
  keys_.pop_front();
  return k;
}

void FakeKeyboard::Flush() {
  while (KeyWaiting()) keys_.pop_front();
}

bool FakeWaiter::Wait(int timeout_ms, int sources) {
  ++waits;
  line_->Flush();
  auto ready = [&] {
    return ((sources & kWaitLine) && (line_->CharWaiting() || line_->CarrierLost())) ||
           ((sources & kWaitKeyboard) && keyboard_->KeyWaiting());
  };
  if (ready()) return true;
  int64_t now = clock_->MonotonicMs();
  int64_t end = now + std::max(timeout_ms, 0);
  int64_t next = -1;
  if (sources & kWaitLine) next = line_->NextEventMs();
  if (sources & kWaitKeyboard) {
    int64_t k = keyboard_->NextEventMs();
    if (k >= 0 && (next < 0 || k < next)) next = k;
  }
  // Stops at the next event if it comes before the time-out: with 2000 ms allowed, a key due in
  // 500 ms moves the clock by 500. The max keeps the clock from going back.
  int64_t until = (next >= 0 && next < end) ? std::max(next, now) : end;
  clock_->Advance(until - now);
  waited_ms += until - now;
  return ready();
}

FakeDoor::FakeDoor() {
  // The session points at members of this same object, so a FakeDoor must not be copied or moved.
  s.clock = &clock;
  s.line = &line;
  s.keyboard = &keyboard;
  s.local = &local;
  s.waiter = &waiter;
  s.caller.ansiTerminal = -1;
  s.caller.colorGraphics = -1;
  s.caller.screenOn = -1;
  s.caller.localMode = 0;
  s.caller.connectRate = "38400";
  s.caller.minutesLeft = 60;
  s.caller.minutesRemaining = 60;
  s.caller.nodeNumber = 1;
  s.caller.doorTitle = "Varnly's Kestrix ";
  s.caller.doorVersion = "7.0.0";
  s.caller.userName = "Jane Caller";
  s.caller.firstName = "Jane";
  s.caller.bbsName = "Test Board";
  // Takes the time through the session, so the clock has to be wired first.
  s.caller.doorStartMinute = MinuteOfDay(s);
  s.caller.logonMinute = s.caller.doorStartMinute;
  s.portOpen = true;
  s.carrierArmed = true;
}

}  // namespace kx
