// An 80x25 PC text screen of cells and the ANSI interpreter that writes into
// it, as a PC's ANSI output channel does.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kx {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// One character cell: a CP437 code and a PC attribute
// (bits 0-3 foreground, 4-6 background, 7 blink).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The screen: cells, cursor, current attribute, text window and the ANSI parser state.
class Screen {
 public:
  Screen();
  // Interprets bytes: printable CP437 at the cursor, CR, LF, BS, TAB, FF, BEL and
  // the ANSI sequences CUP (H, f), CUU/CUD/CUF/CUB, ED (2J), EL (K), SGR (m),
  // save/restore (s, u); other sequences are swallowed.
  void Write(std::string_view bytes);
  // CR LF within the text window.
  void NewLine();
  void MoveCursor(int row, int col);
  void SetAttr(uint8_t attr) { attr_ = attr; }
  uint8_t attr() const { return attr_; }
  void SetWindow(int top, int bottom);
  int window_top() const { return top_; }
  int window_bottom() const { return bottom_; }
  // Clears the text window in the current attribute; cursor to its top left.
  void ClearWindow();
  // Clears the whole screen in the current attribute; cursor to row 1, column 1.
  void ClearAll();
  Cell& at(int row, int col) { return cells_[(row - 1) * kScreenCols + (col - 1)]; }
  const Cell& at(int row, int col) const { return cells_[(row - 1) * kScreenCols + (col - 1)]; }
  int row() const { return row_; }
  int col() const { return col_; }
  bool cursor_visible() const { return cursor_visible_; }
  void set_cursor_visible(bool on) { cursor_visible_ = on; }

 private:
  std::array<Cell, kScreenRows * kScreenCols> cells_;
  int row_ = 1, col_ = 1;
  uint8_t attr_ = 0x07;
  int top_ = 1, bottom_ = 25;
  bool cursor_visible_ = true;
  // ANSI parser state.
  int state_ = 0;
  std::array<int, 16> params_{};
  int nparams_ = 0;
  int saved_row_ = 1, saved_col_ = 1;
  // The last write filled column 80; the next printable character starts a new line.
  bool wrap_pending_ = false;

  void Put(uint8_t ch);
  void LineFeed();
  void ScrollWindow();
  void ClearCells(int from_row, int from_col, int to_row, int to_col);
  void Control(uint8_t b);
  void Sequence(uint8_t final_byte);
  void Sgr();
  int Param(int i, int fallback) const;
};

}  // namespace kx
