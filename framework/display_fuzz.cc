// Fuzzes the colour-code renderer: StripCodes, ColouredCopy and DisplayText
// on random text with random arguments, to a fake caller with or without ANSI.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "framework/display.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  kx::FakeDoor d;
  d.s.caller.dropFormat = 5;  // an exit writes nothing back
  d.s.caller.ansiTerminal = in.ConsumeBool() ? -1 : 0;
  d.s.caller.colorGraphics = in.ConsumeBool() ? -1 : 0;
  d.s.caller.screenOn = in.ConsumeBool() ? -1 : 0;
  d.s.portOpen = in.ConsumeBool();
  d.s.con.cursorRow = in.ConsumeIntegralInRange<int16_t>(-2, 27);
  d.s.con.cursorCol = in.ConsumeIntegralInRange<int16_t>(-2, 82);
  try {
    while (in.remaining_bytes() > 0) {
      int fg = in.ConsumeIntegralInRange(-40, 300);
      int bg = in.ConsumeIntegralInRange(-40, 300);
      int blink = in.ConsumeIntegralInRange(-2, 2);
      int bell = in.ConsumeIntegralInRange(-2, 2);
      int row = in.ConsumeIntegralInRange(-5, 30);
      int col = in.ConsumeIntegralInRange(-5, 90);
      int newline = in.ConsumeIntegralInRange(-2, 2);
      int centre = in.ConsumeIntegralInRange(-2, 2);
      int caseMode = in.ConsumeIntegralInRange(-2, 2);
      int codes = in.ConsumeIntegralInRange(-1, 2);
      std::string text = in.ConsumeRandomLengthString(600);
      std::string plain = kx::StripCodes(text);
      if (plain.size() > text.size()) abort();  // taking codes out never adds bytes
      (void)kx::ColouredCopy(text, fg, bg, blink != 0, codes != 0);
      kx::DisplayText(d.s, text, fg, bg, blink, bell, row, col, newline, centre, caseMode, codes);
    }
  } catch (const kx::DoorExit&) {
  } catch (const kx::DoorError&) {
  }
  return 0;
}
