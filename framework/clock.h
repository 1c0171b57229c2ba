// The door's view of time: the wall clock for dates, times and the minute
// counters, and pauses. A fake version lets tests run minutes in milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

// A moment of the local wall clock.
struct WallTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

// Source of the time of day and of pauses.
class Clock {
 public:
  virtual ~Clock() = default;
  // The local wall-clock time now.
  virtual WallTime Now() = 0;
  // Milliseconds on a clock that never jumps; only differences mean anything.
  virtual int64_t MonotonicMs() = 0;
};

// The system clock.
class RealClock : public Clock {
 public:
  WallTime Now() override;
  int64_t MonotonicMs() override;
};

// A clock that moves only when told to; starts at the given moment.
class FakeClock : public Clock {
 public:
  explicit FakeClock(WallTime start = {1995, 12, 21, 11, 5, 19});
  WallTime Now() override;
  int64_t MonotonicMs() override { return ms_; }
  // Moves the clock forward; days roll over at midnight.
  void Advance(int64_t ms);
  // Sets the wall-clock time, keeping the monotonic clock.
  void Set(WallTime t);

 private:
  WallTime start_;
  int64_t start_ms_ = 0;  // ms_ at which start_ held
  int64_t ms_ = 0;
};

// The date as mm-dd-yyyy.
std::string DateText(const WallTime& t);
// The time as hh:mm:ss (24-hour).
std::string TimeText(const WallTime& t);
// Seconds since midnight.
inline int32_t SecondsOfDay(const WallTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

}  // namespace kx
