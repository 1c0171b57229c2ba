// The door's title screen: a star field, the title between two rules and the
// block-letter logo.
#pragma once

#include "door/door_screen.h"

namespace kx {

// Shows the title screen rows through PrintLine (the caller then presses Enter).
void ShowTitleScreen(Door& d);

}  // namespace kx
