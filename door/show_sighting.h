// The standard display of one fixed-form sighting in its box.
#pragma once

#include "common/sighting.h"
#include "door/door_screen.h"

namespace kx {

// Clears the screen and shows the record boxed from row 3 to 17 under "UFO DATA":
// labels in rows 5-14, the comment alone in row 15, fields at full width. The
// cursor is left after row 15. A plain caller gets the heading and the same
// rows without the frame.
void ShowSighting(Door& d, const SightingRecord& r);

}  // namespace kx
