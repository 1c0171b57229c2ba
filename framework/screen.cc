/*
 * Turns a byte stream into an 80x25 grid of character and attribute cells. Write runs the bytes
 * through a small state machine: plain ones go to Put, control codes to Control, and the numbers
 * of an escape sequence gather in params_ until its final byte hands them to Sequence. The parser
 * state lives in members, so a sequence may be split over several calls. The cursor is kept on the
 * screen because at() indexes cells_ without a check.
 */
#include "framework/screen.h"

#include <algorithm>

namespace kx {
namespace {

// Parser states.
constexpr int kGround = 0;
constexpr int kEscape = 1;     // after ESC
constexpr int kCsi = 2;        // after ESC [, collecting parameters
constexpr int kCsiIgnore = 3;  // a private or intermediate sequence, swallowed at its final byte

// Equals the length of params_ in the class, which is indexed up to this limit.
constexpr int kMaxParams = 16;
// The cap prevents overflow: 9999 * 10 + 9 fits an int, and so does a row or column plus the
// capped value.
constexpr int kMaxParamValue = 9999;

// ANSI colour number to PC colour number (the same table maps back).
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t kBs = 0x08, kTab = 0x09, kLf = 0x0A, kFf = 0x0C, kCr = 0x0D, kBel = 0x07,
                  kEsc = 0x1B;

}  // namespace

Screen::Screen() { cells_.fill(Cell{}); }

void Screen::Write(std::string_view bytes) {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    switch (state_) {
      case kEscape:
        if (b == '[') {
          state_ = kCsi;
          params_.fill(0);
          nparams_ = 0;
          continue;
        }
        state_ = kGround;
        // ESC and a final byte form a two-byte sequence that is dropped; anything else
        // ends the ESC and is handled as ordinary input.
        if (b >= 0x40 && b <= 0x7E) continue;
        break;
      case kCsi:
      case kCsiIgnore:
        if (b >= '0' && b <= '9') {
          if (nparams_ == 0) nparams_ = 1;
          const int i = nparams_ - 1;
          if (i < kMaxParams) params_[i] = std::min(params_[i] * 10 + (b - '0'), kMaxParamValue);
          continue;
        }
        if (b == ';') {
          if (nparams_ == 0) nparams_ = 1;
          // The count may reach 17, which marks overflow: digits then fail the index check above
          // and are dropped, and the final byte cuts the count back to 16.
          if (nparams_ <= kMaxParams) ++nparams_;
          continue;
        }
        if (b >= 0x3C && b <= 0x3F) {  // private markers < = > ?
          state_ = kCsiIgnore;
          continue;
        }
        if (b >= 0x20 && b <= 0x2F) {  // intermediates
          state_ = kCsiIgnore;
          continue;
        }
        if (b >= 0x40 && b <= 0x7E) {
          const bool act = state_ == kCsi;
          state_ = kGround;
          nparams_ = std::min(nparams_, kMaxParams);
          if (act) Sequence(b);
          continue;
        }
        // Any other byte breaks the sequence off and is handled as ordinary input.
        state_ = kGround;
        break;
      default:
        break;
    }
    if (b == kEsc) {
      state_ = kEscape;
    } else if (b == kCr || b == kLf || b == kBs || b == kTab || b == kBel || b == kFf) {
      Control(b);
    } else {
      Put(b);
    }
  }
}

// A parameter that is left out and one given as 0 both yield the fallback.
int Screen::Param(int i, int fallback) const {
  if (i >= nparams_ || params_[i] == 0) return fallback;
  return params_[i];
}

// The wrap waits for the next printable byte so that a full line followed by CR LF does not leave
// an empty row.
void Screen::Put(uint8_t ch) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 1;
    LineFeed();
  }
  at(row_, col_) = Cell{ch, attr_};
  if (col_ < kScreenCols) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
}

// Scrolls only on the window's last row. Below the window the cursor moves down to row 25 and then
// stays there.
void Screen::LineFeed() {
  if (row_ == bottom_) {
    ScrollWindow();
  } else if (row_ < kScreenRows) {
    ++row_;
  }
}

// Copies from the top down, so each row is read before it is overwritten.
void Screen::ScrollWindow() {
  for (int r = top_; r < bottom_; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) at(r, c) = at(r + 1, c);
  }
  for (int c = 1; c <= kScreenCols; ++c) at(bottom_, c) = Cell{' ', attr_};
}

// Both ends are included and the range runs on across rows: 10,40 to 25,80 covers indexes 759 to
// 1999.
void Screen::ClearCells(int from_row, int from_col, int to_row, int to_col) {
  const int from = (from_row - 1) * kScreenCols + (from_col - 1);
  const int to = (to_row - 1) * kScreenCols + (to_col - 1);
  for (int i = from; i <= to; ++i) cells_[i] = Cell{' ', attr_};
}

void Screen::Control(uint8_t b) {
  switch (b) {
    case kCr:
      col_ = 1;
      wrap_pending_ = false;
      break;
    case kLf:
      wrap_pending_ = false;
      LineFeed();
      break;
    case kBs:
      wrap_pending_ = false;
      if (col_ > 1) --col_;
      break;
    case kTab:
      wrap_pending_ = false;
      // From column 9, (8 / 8 + 1) * 8 + 1 is 17; from 78 the sum is 81, capped at 80.
      col_ = std::min(((col_ - 1) / 8 + 1) * 8 + 1, kScreenCols);
      break;
    case kFf:
      ClearWindow();
      break;
    default:  // BEL
      break;
  }
}

void Screen::Sequence(uint8_t final_byte) {
  const int n = Param(0, 1);
  switch (final_byte) {
    case 'H':
    case 'f':
      MoveCursor(Param(0, 1), Param(1, 1));
      break;
    case 'A':
      // The target may lie off the screen; MoveCursor clamps it to the screen, not to the text
      // window.
      MoveCursor(row_ - n, col_);
      break;
    case 'B':
      MoveCursor(row_ + n, col_);
      break;
    case 'C':
      MoveCursor(row_, col_ + n);
      break;
    case 'D':
      MoveCursor(row_, col_ - n);
      break;
    case 'J': {
      const int mode = Param(0, 0);
      if (mode == 0) {
        ClearCells(row_, col_, kScreenRows, kScreenCols);
      } else if (mode == 1) {
        ClearCells(1, 1, row_, col_);
      } else if (mode == 2) {
        ClearAll();
      }
      break;
    }
    case 'K': {
      const int mode = Param(0, 0);
      if (mode == 0) {
        ClearCells(row_, col_, row_, kScreenCols);
      } else if (mode == 1) {
        ClearCells(row_, 1, row_, col_);
      } else if (mode == 2) {
        ClearCells(row_, 1, row_, kScreenCols);
      }
      break;
    }
    case 'm':
      Sgr();
      break;
    case 's':
      saved_row_ = row_;
      saved_col_ = col_;
      break;
    case 'u':
      MoveCursor(saved_row_, saved_col_);
      break;
    default:  // n (status report) and everything else: nothing to do locally
      break;
  }
}

void Screen::Sgr() {
  if (nparams_ == 0) {
    attr_ = 0x07;
    return;
  }
  // Codes apply in turn to the result so far: 1;33;44 takes 0x07 to 0x0F, 0x0E and 0x1E.
  for (int i = 0; i < nparams_; ++i) {
    const int p = params_[i];
    if (p == 0) {
      attr_ = 0x07;
    } else if (p == 1) {
      attr_ |= 0x08;
    } else if (p == 2 || p == 22) {
      attr_ &= ~0x08;
    } else if (p == 5) {
      attr_ |= 0x80;
    } else if (p == 25) {
      attr_ &= ~0x80;
    } else if (p == 7) {
      const int fg = attr_ & 0x07, bg = (attr_ >> 4) & 0x07;
      // Only the three-bit colours change places; bright and blink stay put, so 0x1E becomes 0x69.
      attr_ = static_cast<uint8_t>((attr_ & 0x88) | (fg << 4) | bg);
    } else if (p == 8) {
      attr_ = static_cast<uint8_t>((attr_ & 0xF0) | ((attr_ >> 4) & 0x07));
    } else if (p >= 30 && p <= 37) {
      attr_ = static_cast<uint8_t>((attr_ & ~0x07) | kAnsiToPc[p - 30]);
    } else if (p == 39) {
      attr_ = static_cast<uint8_t>((attr_ & ~0x07) | 0x07);
    } else if (p >= 40 && p <= 47) {
      attr_ = static_cast<uint8_t>((attr_ & ~0x70) | (kAnsiToPc[p - 40] << 4));
    } else if (p == 49) {
      attr_ &= ~0x70;
    }
  }
}

void Screen::NewLine() {
  col_ = 1;
  wrap_pending_ = false;
  LineFeed();
}

void Screen::MoveCursor(int row, int col) {
  row_ = std::clamp(row, 1, kScreenRows);
  col_ = std::clamp(col, 1, kScreenCols);
  wrap_pending_ = false;
}

void Screen::SetWindow(int top, int bottom) {
  top = std::clamp(top, 1, kScreenRows);
  bottom = std::clamp(bottom, 1, kScreenRows);
  // Either order is accepted, and top_ never ends up below bottom_. The cursor is not moved and
  // may lie outside the new window.
  if (top > bottom) std::swap(top, bottom);
  top_ = top;
  bottom_ = bottom;
}

void Screen::ClearWindow() {
  ClearCells(top_, 1, bottom_, kScreenCols);
  MoveCursor(top_, 1);
}

void Screen::ClearAll() {
  ClearCells(1, 1, kScreenRows, kScreenCols);
  MoveCursor(1, 1);
}

}  // namespace kx
