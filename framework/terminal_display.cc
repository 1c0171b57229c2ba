/*
 * Turns the difference between two frames into terminal bytes. NewFrame walks the cells in row
 * order and, for those that differ from shown_, calls MoveTo and then PutCell, which sets the pen
 * first. The tracked cells, cursor and pen change as the bytes are built, so the returned strings
 * must reach the terminal complete and in order; otherwise Invalidate is needed.
 */
#include "framework/terminal_display.h"

#include "common/cp437.h"

namespace kx {
namespace {

// PC colour number to ANSI colour number.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Gaps up to this many cells on the same row are reprinted rather than jumped over.
constexpr int kMaxReprint = 4;

int Index(int row, int col) { return (row - 1) * kScreenCols + (col - 1); }

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

// The colours are reset before the clear because many terminals fill erased cells with the current
// background.
std::string TerminalDisplay::Enter() { return "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J"; }

std::string TerminalDisplay::Leave() { return "\x1b[0m\x1b[?25h\x1b[?1049l"; }

void TerminalDisplay::SetPen(std::string& out, uint8_t attr) {
  if (pen_ == attr) return;
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  const bool blink = (attr & 0x80) != 0;
  std::string sgr;
  auto add = [&sgr](int code) {
    if (!sgr.empty()) sgr += ';';
    sgr += std::to_string(code);
  };
  // With the pen unknown, a leading 0 resets it and both colours follow: attribute 0x1E gives
  // 0;93;44. From a known 0x1E to 0x1F just 97 is sent. A known pen that differs yields at least
  // one code, so the sequence is not an empty one, which would mean reset.
  const bool known = pen_ >= 0;
  if (!known) add(0);
  const int old_fg = pen_ & 0x0F, old_bg = (pen_ >> 4) & 0x07;
  const bool old_blink = (pen_ & 0x80) != 0;
  if (!known || fg != old_fg) add((fg & 0x08 ? 90 : 30) + kPcToAnsi[fg & 0x07]);
  if (!known || bg != old_bg) add(40 + kPcToAnsi[bg]);
  if (!known ? blink : blink != old_blink) add(blink ? 5 : 25);
  out += "\x1b[";
  out += sgr;
  out += 'm';
  pen_ = attr;
}

void TerminalDisplay::PutCell(std::string& out, const Cell& cell, int row, int col) {
  SetPen(out, cell.attr);
  AppendUtf8(out, Cp437ToUnicode(cell.ch));
  shown_[Index(row, col)] = cell;
  // At column 80 the terminal holds the cursor in its last column with a wrap pending;
  // the next write always repositions explicitly.
  if (col < kScreenCols) {
    cur_row_ = row;
    cur_col_ = col + 1;
  } else {
    cur_row_ = -1;
    cur_col_ = -1;
  }
}

void TerminalDisplay::MoveTo(std::string& out, const Screen& frame, int row, int col) {
  if (cur_row_ == row && cur_col_ == col) return;
  if (cur_row_ == row && cur_col_ > 0 && cur_col_ < col) {
    const int gap = col - cur_col_;
    // Reprinting works because cells passed over already match the frame. From column 10 to 13 it
    // resends cells 10 to 12, but not if one needs another pen, since colour codes would cost more
    // than the jump.
    bool same_pen = gap <= kMaxReprint;
    for (int c = cur_col_; same_pen && c < col; ++c) {
      if (frame.at(row, c).attr != pen_) same_pen = false;
    }
    if (same_pen) {
      for (int c = cur_col_; c < col; ++c) PutCell(out, frame.at(row, c), row, c);
      return;
    }
    out += "\x1b[";
    if (gap > 1) AppendNumber(out, gap);
    out += 'C';
    cur_col_ = col;
    return;
  }
  out += "\x1b[";
  AppendNumber(out, row);
  if (col > 1) {
    out += ';';
    AppendNumber(out, col);
  }
  out += 'H';
  cur_row_ = row;
  cur_col_ = col;
}

std::string TerminalDisplay::NewFrame(const Screen& now) {
  std::string out;
  if (!valid_) {
    cur_row_ = cur_col_ = -1;
    pen_ = -1;
    cursor_visible_ = -1;
  }
  bool hidden_for_update = false;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      const Cell& cell = now.at(row, col);
      if (valid_ && shown_[Index(row, col)] == cell) continue;
      if (!hidden_for_update && cursor_visible_ != 0) {
        out += "\x1b[?25l";
        cursor_visible_ = 0;
        hidden_for_update = true;
      }
      MoveTo(out, now, row, col);
      PutCell(out, cell, row, col);
    }
  }
  valid_ = true;
  // The cells now match the frame, so this move may reprint a short gap too.
  MoveTo(out, now, now.row(), now.col());
  const int visible = now.cursor_visible() ? 1 : 0;
  if (cursor_visible_ != visible) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursor_visible_ = visible;
  }
  return out;
}

}  // namespace kx
