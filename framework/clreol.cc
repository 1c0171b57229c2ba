/*
 * Erases a line from a given column on the sides in use: the local console gets the colour pair
 * and erase sequence directly, the caller after DisplayText has positioned the cursor, and only
 * with ANSI on.
 */
#include "framework/clreol.h"

#include "framework/display.h"

namespace kx {

void ClearToEol(Session& s, int row, int col, int bg) {
  if (row < 1 || row > 23 || col < 1 || col > 80) return;
  std::string clear = AnsiColour(s, 15, bg) + "\x1b[0K";
  if (s.caller.screenOn == -1 && s.local) {
    s.local->MoveCursor(row, col);
    s.local->Write(clear);
  }
  if (s.caller.localMode != 1) {
    DisplayText(s, "", 15, 0, 0, 0, row, col, 0, 0, 0, 0);
    if (s.caller.ansiTerminal == -1) SendToCaller(s, clear);
  }
  DisplayText(s, "", 15, 0, 0, 0, s.con.cursorRow, s.con.cursorCol, 0, 0, 0, 0);
}

}  // namespace kx
