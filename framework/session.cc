#include "framework/session.h"

#include "common/text.h"
#include "framework/status_line.h"

namespace kx {

int32_t ClockSeconds(Session& s) { return SecondsOfDay(s.clock->Now()); }

int32_t SecondsSince(Session& s, int32_t from) {
  int32_t d = ClockSeconds(s) - from;
  return d < 0 ? d + 86400 : d;
}

int16_t MinuteOfDay(Session& s) {
  WallTime t = s.clock->Now();
  return static_cast<int16_t>(t.hour * 60 + t.minute);
}

bool Pause(Session& s, int ms, int sources) {
  RepaintBarsIfWiped(s);
  if (s.local) s.local->Present();
  int64_t end = s.clock->MonotonicMs() + ms;
  for (;;) {
    int64_t left = end - s.clock->MonotonicMs();
    if (left <= 0) return false;
    if (s.waiter->Wait(static_cast<int>(left), sources) && sources != kWaitNothing) return true;
  }
}

bool CommandLineSaysLocal(const Session& s) {
  return Upper(s.commandLine).find("LOCAL") != std::string::npos;
}

}  // namespace kx
