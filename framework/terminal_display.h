// Shows a Screen on a real terminal (UTF-8, ANSI colours) by sending only what
// changed between the frame the terminal shows and the new one.
#pragma once

#include <array>
#include <string>

#include "framework/screen.h"

namespace kx {

// The frame the terminal shows now, and the bytes that turn it into another.
class TerminalDisplay {
 public:
  TerminalDisplay() = default;

  // Bytes that take the terminal from the last frame to `now`: changed cells in UTF-8
  // with their colours, then the cursor's position and visibility. The first frame
  // (and the first after Invalidate) draws every cell. Only rows 1-25, columns 1-80
  // are written, and nothing ever scrolls the terminal.
  std::string NewFrame(const Screen& now);
  // Forgets what the terminal shows, so the next frame is drawn whole.
  void Invalidate() { valid_ = false; }

  // Bytes that take the terminal over: the alternate screen, cleared.
  static std::string Enter();
  // Bytes that give the terminal back: colours reset, cursor shown, main screen.
  static std::string Leave();

 private:
  // Moves the terminal cursor to (row, col) as cheaply as it can, given `frame` (the new
  // cells) to reprint short gaps on the same row.
  void MoveTo(std::string& out, const Screen& frame, int row, int col);
  // Changes the terminal's colours to those of a PC attribute.
  void SetPen(std::string& out, uint8_t attr);
  // Writes one cell at the terminal cursor.
  void PutCell(std::string& out, const Cell& cell, int row, int col);

  std::array<Cell, kScreenRows * kScreenCols> shown_{};
  bool valid_ = false;
  // What the terminal's cursor and pen are now; -1 when not known.
  int cur_row_ = -1, cur_col_ = -1;
  int pen_ = -1;
  int cursor_visible_ = -1;
};

}  // namespace kx
