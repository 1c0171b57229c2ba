#include "framework/session.h"

#include <algorithm>

#include "common/text.h"
#include "framework/status_line.h"

namespace kx {

int32_t ClockSeconds(Session& s) { return SecondsOfDay(s.clock->Now()); }

int32_t SecondsSince(Session& s, int32_t from) {
  int32_t d = ClockSeconds(s) - from;
  // Across midnight, 86390 to 5 gives -86385, and adding 86400 makes 15.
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

bool CommandLineSaysLocal(const Session& s) { return CommandLineHasWord(s, "LOCAL"); }

bool CommandLineHasWord(const Session& s, std::string_view word) {
  std::string_view line = s.commandLine;
  while (!line.empty()) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    size_t end = std::min(line.find_first_of(" \t"), line.size());
    if (EqualsNoCase(line.substr(0, end), word)) return true;
    line.remove_prefix(end);
  }
  return false;
}

bool CallerMayBeOnStdio(const Session& s) {
  const CallerInfo& c = s.caller;
  if (CommandLineSaysLocal(s)) return false;
  if (c.lineKind != LineKind::kNone) return c.localMode != 1 && c.lineKind == LineKind::kStdio;
  std::string path = Upper(c.dropFilePath);
  bool door32 = path.size() >= 10 && path.compare(path.size() - 10, 10, "DOOR32.SYS") == 0;
  return c.useFossil == 1 || Upper(s.commandLine).find("/FD") != std::string::npos || door32;
}

void AttachSysopTerminal(Session& s) {
  if (s.onCallerKnown) s.onCallerKnown(s);
}

}  // namespace kx
