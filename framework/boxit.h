// Framed boxes with a title and a drop shadow, drawn on both screens.
#pragma once

#include <string>

#include "framework/session.h"

namespace kx {

// Draws a box from (top, left) to (bottom, right) in frame style 1..4 (other:
// blanks), filled when a fill colour is nonzero, with a shadow in shadowBg
// when it is 0..7, and the title centred in the top line when it fits.
void DrawBox(Session& s, int top, int left, int bottom, int right, int style, int frameFg, int frameBg,
             int fillFg, int fillBg, int fillChar, int shadowBg, const std::string& title, int titleFg,
             int titleBg);

}  // namespace kx
