// The terminal's answer to ESC [6n, ESC [ row ; col R, read byte by byte.
#pragma once

namespace kx {

// Picks cursor reports out of the bytes a caller sends.
class CursorReportReader {
 public:
  // Takes the next byte; returns the column of a report it completes, else 0.
  int Take(int byte);

 private:
  int state_ = 0;  // 0 nothing, 1 after ESC, 2 in the row, 3 in the column
  int row_ = 0, col_ = 0;
};

}  // namespace kx
