/*
 * Supplies wall time and monotonic milliseconds, from the system or from a counter moved by hand,
 * and formats wall time as text. The fake clock keeps a base moment and works out Now from the
 * milliseconds counted since that base was set.
 */
#include "framework/clock.h"

#include <ctime>

#include "common/text.h"

namespace kx {
namespace {

WallTime FromTm(const std::tm& tm) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

WallTime RealClock::Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return FromTm(tm);
}

int64_t RealClock::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

FakeClock::FakeClock(WallTime start) : start_(start) {}

WallTime FakeClock::Now() {
  std::tm tm{};
  tm.tm_year = start_.year - 1900;
  tm.tm_mon = start_.month - 1;
  tm.tm_mday = start_.day;
  tm.tm_hour = start_.hour;
  tm.tm_min = start_.minute;
  // All elapsed time goes into the seconds field: 23:59:59 plus 1500 ms gives second 60, which
  // timegm carries into the next day.
  tm.tm_sec = start_.second + static_cast<int>((ms_ - start_ms_) / 1000);
  timegm(&tm);  // normalises the fields; the fake clock has no time zone
  return FromTm(tm);
}

void FakeClock::Advance(int64_t ms) { ms_ += ms; }

void FakeClock::Set(WallTime t) {
  start_ = t;
  start_ms_ = ms_;
}

std::string DateText(const WallTime& t) {
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + std::to_string(t.year);
}

std::string TimeText(const WallTime& t) {
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

}  // namespace kx
