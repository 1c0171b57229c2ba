/*
 * Draws a box row by row through DisplayText, each piece in its own colours. Put with row and
 * column 0 continues where the piece before it ended, so the order of calls within a row matters.
 * Shadow reads characters back from the local screen and rewrites them in darker colours, so it
 * needs a local screen and whatever lies under the shadow must be drawn before it.
 */
#include "framework/boxit.h"

#include "framework/display.h"

namespace kx {
namespace {

struct Frame {
  char tl, tr, bl, br, v, h, title_left, title_right;
};

Frame FrameOf(int style) {
  switch (style) {
    case 1: return {'\xDA', '\xBF', '\xC0', '\xD9', '\xB3', '\xC4', '\xB4', '\xC3'};
    case 2: return {'\xC9', '\xBB', '\xC8', '\xBC', '\xBA', '\xCD', '\xB5', '\xC6'};
    case 3: return {'\xD6', '\xB7', '\xD3', '\xBD', '\xBA', '\xC4', '\xB4', '\xC3'};
    case 4: return {'\xD5', '\xB8', '\xD4', '\xBE', '\xB3', '\xCD', '\xB5', '\xC6'};
    default: return {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  }
}

void Put(Session& s, const std::string& text, int fg, int bg, int row, int col) {
  DisplayText(s, text, fg, bg, 0, 0, row, col, 0, 0, 0, 0);
}

// Rewrites the cells [from, to] of a row in the shadow colour of the group.
void Shadow(Session& s, int row, int from, int to, int shadowBg) {
  // Output rows end at 23 (the status bar owns 24 and 25).
  if (row < 1 || row > 23 || !s.local) return;
  if (to > 80) to = 80;
  if (from > to) return;
  std::string chars;
  int colour = 8;
  for (int c = from; c <= to; ++c) {
    Cell cell = s.local->GetCell(row, c);
    chars += static_cast<char>(cell.ch);
    int fg = cell.attr & 0x0F;
    // Bright colours 9 to 15 drop by 8, so 12 becomes 4; others turn into 8. The run is written in
    // one colour, set by its last cell.
    colour = (fg >= 9 && fg <= 15) ? fg - 8 : 8;
  }
  Put(s, chars, colour, shadowBg, row, from);
}

}  // namespace

void DrawBox(Session& s, int top, int left, int bottom, int right, int style, int frameFg, int frameBg,
             int fillFg, int fillBg, int fillChar, int shadowBg, const std::string& title, int titleFg,
             int titleBg) {
  Frame f = FrameOf(style);
  int width = right - left - 1;
  if (width < 0) width = 0;
  bool fill = fillFg != 0 || fillBg != 0;
  std::string t = title;
  // A title needs 4 more cells, for two blanks and two end pieces. The limit also keeps p below
  // from going negative, which std::string would take as a huge count.
  if (static_cast<int>(t.size()) > width - 4) t.clear();
  bool shadow = shadowBg >= 0 && shadowBg <= 7;

  if (t.empty()) {
    Put(s, std::string(1, f.tl) + std::string(width, f.h) + f.tr, frameFg, frameBg, top, left);
  } else {
    std::string padded = " " + t + " ";
    int rest = width - static_cast<int>(padded.size());
    // With width 39 and "MENU", 6 padded characters leave 33, so p is 15 and the right part takes
    // the odd cell, 16.
    int p = rest / 2 - 1;
    Put(s, std::string(1, f.tl) + std::string(p, f.h) + f.title_left, frameFg, frameBg, top, left);
    Put(s, padded, titleFg, titleBg, 0, 0);
    Put(s, std::string(1, f.title_right) + std::string(p + (rest % 2 ? 1 : 0), f.h) + f.tr, frameFg, frameBg, 0, 0);
  }
  for (int row = top + 1; row <= bottom - 1; ++row) {
    Put(s, std::string(1, f.v), frameFg, frameBg, row, left);
    if (fill) Put(s, std::string(width, static_cast<char>(fillChar)), fillFg, fillBg, 0, 0);
    // Placed by column, because without a fill the cursor is still beside the left edge.
    Put(s, std::string(1, f.v), frameFg, frameBg, row, right);
    if (shadow) Shadow(s, row, right + 1, right + 2, shadowBg);
  }
  Put(s, std::string(1, f.bl) + std::string(width, f.h) + f.br, frameFg, frameBg, bottom, left);
  if (shadow) {
    Shadow(s, bottom, right + 1, right + 2, shadowBg);
    Shadow(s, bottom + 1, left + 2, right + 2, shadowBg);
  }
  if (fill && s.local) s.local->SetColour(fillFg, fillBg);
}

}  // namespace kx
