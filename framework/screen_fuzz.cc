// Fuzzes the local console's ANSI interpreter: random bytes, written in random
// pieces, with random text windows; the cursor must stay on the screen.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "framework/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  kx::Screen screen;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        screen.SetWindow(in.ConsumeIntegralInRange(-3, 30), in.ConsumeIntegralInRange(-3, 30));
        break;
      case 1:
        screen.MoveCursor(in.ConsumeIntegralInRange(-3, 30), in.ConsumeIntegralInRange(-3, 90));
        break;
      case 2:
        screen.NewLine();
        break;
      case 3:
        screen.ClearWindow();
        break;
      default:
        screen.Write(in.ConsumeRandomLengthString(400));
        break;
    }
    if (screen.row() < 1 || screen.row() > kx::kScreenRows || screen.col() < 1 || screen.col() > kx::kScreenCols)
      abort();
    if (screen.window_top() < 1 || screen.window_bottom() > kx::kScreenRows ||
        screen.window_top() > screen.window_bottom())
      abort();
    (void)screen.at(screen.row(), screen.col());
  }
  return 0;
}
