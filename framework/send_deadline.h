// The deadline of a blocking write to the caller's line: the write gives up
// once the line has taken no byte for the time-out (a caller who stops
// reading cannot hold the node).
#pragma once

#include <cstdint>

#include "framework/clock.h"

namespace kx {

// How long a write may wait without progress unless told otherwise: the
// keyboard time-out's 5 minutes.
inline constexpr int64_t kDefaultSendTimeoutMs = 300000;

// The progress watch of one write at a time, on a clock that may be a fake.
class SendDeadline {
 public:
  // The clock (the system clock when null) and the time-out; 0 or less keeps the default.
  void Set(Clock* clock, int64_t timeout_ms);
  // Forgets an earlier give-up (the line is opened again).
  void Reset() { timed_out_ = false; }
  // A write starts, or the line took bytes: the time-out runs from now.
  void Restart();
  // How long the next wait for the line may last: at most cap_ms, never past the deadline.
  int WaitMs(int cap_ms);
  // True once the time-out has passed since the last Restart; remembered in timed_out().
  bool Expired();
  // True once a write gave up.
  bool timed_out() const { return timed_out_; }
  int64_t timeout_ms() const { return timeout_ms_; }

 private:
  int64_t Now();

  Clock* clock_ = nullptr;
  int64_t timeout_ms_ = kDefaultSendTimeoutMs;
  int64_t since_ms_ = 0;
  bool timed_out_ = false;
};

}  // namespace kx
