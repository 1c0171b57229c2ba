/*
 * Settles callerUtf8 from a command-line word or one timed probe, emptying the line before and
 * after so that old input cannot pass for the answer and late bytes do not reach the next prompt.
 */
#include "framework/charset_probe.h"

#include "framework/cursor_report.h"
#include "framework/input.h"

namespace kx {

void ChooseCallerCharset(Session& s) {
  s.callerUtf8 = false;
  if (CommandLineHasWord(s, "CP437")) return;
  if (CommandLineHasWord(s, "UTF8")) {
    s.callerUtf8 = true;
    return;
  }
  if (s.caller.localMode == 1 || s.ansiReportCol <= 0 || !s.line || !s.portOpen) return;
  s.line->PurgeInput();
  s.line->SendText(kCharsetProbe);
  CursorReportReader reader;
  int col = 0;
  const int64_t end = s.clock->MonotonicMs() + 2000;
  for (;;) {
    while (col == 0 && s.line->CharWaiting()) col = reader.Take(s.line->ReadChar());
    const int64_t left = end - s.clock->MonotonicMs();
    if (col > 0 || left <= 0 || s.line->CarrierLost()) break;
    if (s.local) s.local->Present();
    s.waiter->Wait(static_cast<int>(left), kWaitLine);
  }
  if (s.carrierArmed && s.line->CarrierLost()) HandleCarrierLoss(s);
  // From column 10 a report of 11 means UTF-8 and 13 does not. Without a report col stays 0, which
  // cannot match because ansiReportCol is at least 1 here.
  s.callerUtf8 = col == s.ansiReportCol + 1;
  s.line->PurgeInput();
}

}  // namespace kx
