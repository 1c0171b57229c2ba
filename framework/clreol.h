// Clearing the rest of a line on both screens.
#pragma once

#include "framework/session.h"

namespace kx {

// Clears from (row, col) to the end of that line in background bg on both
// sides; nothing unless 1 <= row <= 23 and 1 <= col <= 80. The cursor returns
// to (cursorRow, cursorCol) afterwards.
void ClearToEol(Session& s, int row, int col, int bg);

}  // namespace kx
