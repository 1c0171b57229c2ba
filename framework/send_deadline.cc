/*
 * Tracks how long a blocking write has gone without progress, so its sender can size each wait and
 * stop once the time-out passes.
 */
#include "framework/send_deadline.h"

#include <algorithm>

namespace kx {

void SendDeadline::Set(Clock* clock, int64_t timeout_ms) {
  clock_ = clock;
  timeout_ms_ = timeout_ms > 0 ? timeout_ms : kDefaultSendTimeoutMs;
  timed_out_ = false;
}

int64_t SendDeadline::Now() {
  if (clock_ != nullptr) return clock_->MonotonicMs();
  static RealClock real;
  return real.MonotonicMs();
}

void SendDeadline::Restart() { since_ms_ = Now(); }

int SendDeadline::WaitMs(int cap_ms) {
  const int64_t left = since_ms_ + timeout_ms_ - Now();
  return static_cast<int>(std::clamp<int64_t>(left, 0, cap_ms));
}

bool SendDeadline::Expired() {
  // Once set, the flag outlasts later Restart calls; Set or Reset clears it.
  if (Now() - since_ms_ >= timeout_ms_) timed_out_ = true;
  return timed_out_;
}

}  // namespace kx
