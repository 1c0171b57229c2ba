/*
 * Packs the local screen into 2000 words and replays its first 23 rows through DisplayText, cut
 * into runs of one attribute.
 */
#include "framework/scrsave.h"

#include "framework/display.h"

namespace kx {

void SaveScreen(Session& s, SavedScreen& saved) {
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      // Without a local console, blank cells are saved, each as 0x0720.
      Cell c = s.local ? s.local->GetCell(row, col) : Cell{};
      saved[(row - 1) * 80 + (col - 1)] = static_cast<uint16_t>(c.ch | (c.attr << 8));
    }
}

void RestoreScreen(Session& s, const SavedScreen& saved) {
  ClearScreen(s, 0);
  auto attr_of = [&](int i) { return saved[i] >> 8; };
  auto write = [&](const std::string& run, int attr, bool newline) {
    DisplayText(s, run, attr & 0x0F, (attr >> 4) & 7, (attr & 0x80) ? 1 : 0, 0, 0, 0, newline ? 1 : 0, 0, 0, 0);
  };
  int current = attr_of(0);
  for (int row = 1; row <= 23; ++row) {
    std::string run;
    for (int col = 1; col <= 80; ++col) {
      int i = (row - 1) * 80 + (col - 1);
      char ch = static_cast<char>(saved[i] & 0xFF);
      if (attr_of(i) == current) {
        run += ch;
      } else {
        // A character whose attribute differs goes out alone after the pending run; its attribute
        // then becomes current, so matching characters after it start a new run.
        write(run, current, false);
        write(std::string(1, ch), attr_of(i), false);
        run.clear();
      }
      current = attr_of(i);
    }
    write(run, current, row <= 22);
  }
}

}  // namespace kx
