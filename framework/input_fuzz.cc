// Fuzzes GetInput with random caller byte streams (telnet IAC bytes, ESC
// sequences, bytes above 127 and UTF-8, lines longer than the screen) on a fake line,
// answer after answer until the bytes run out. Every answer ends with Enter,
// the length limit or the (fake-clock) time-out; none may pass its limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "framework/errors.h"
#include "framework/fake_platform.h"
#include "framework/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  kx::FakeDoor d;
  d.s.caller.dropFormat = 5;  // an exit writes nothing back
  d.s.caller.minutesRemaining = 60;
  d.s.caller.ansiTerminal = in.ConsumeBool() ? -1 : 0;
  d.s.caller.screenOn = in.ConsumeBool() ? -1 : 0;
  d.s.callerUtf8 = in.ConsumeBool();
  d.s.portOpen = true;
  d.s.carrierArmed = true;
  int maxLength = in.ConsumeIntegralInRange(-1, 200);
  int autoReturn = in.ConsumeIntegralInRange(0, 1);
  int echo = in.ConsumeIntegralInRange(0, 1);
  int32_t timeout = in.ConsumeIntegralInRange(1, 20);
  // Some bytes arrive later than the rest, then maybe the caller hangs up.
  int64_t late_ms = in.ConsumeIntegralInRange<int64_t>(0, 40000);
  bool hang_up = in.ConsumeBool();
  std::string now = in.ConsumeRandomLengthString(size);
  std::string later = in.ConsumeRemainingBytesAsString();
  d.line.Type(now);
  d.line.Type(later, late_ms);
  if (hang_up) d.line.HangUpAt(late_ms + 1000);

  try {
    for (int answers = 0; answers < 64 && d.line.NextEventMs() >= 0; ++answers) {
      kx::GetInput(d.s, maxLength, timeout, 10, 0, autoReturn, "> ", 11, 0, 0, 0, echo);
      const std::string& answer = d.s.con.inputText;
      // A time-out leaves no answer; what was typed before it keeps the limit too.
      if (d.s.con.inputTimedOut && !answer.empty()) abort();
      const std::string& typed = d.s.con.inputTimedOut ? d.s.con.typedBeforeTimeout : answer;
      if (maxLength > 0 && typed.size() > static_cast<size_t>(maxLength)) abort();
      // Only printable ASCII and the CP437 letters are ever taken (ESC ends a chat line).
      for (char c : typed) {
        const int b = static_cast<unsigned char>(c);
        if (!(b >= 32 && b <= 127) && !kx::IsCp437Letter(b) && typed != "\x1b") abort();
      }
      if (d.clock.MonotonicMs() > 3600 * 1000) abort();  // no answer outlives its time-out
    }
  } catch (const kx::DoorExit&) {
  } catch (const kx::DoorError&) {
  }
  return 0;
}
