// Entering a fixed-form sighting from the Fixed Form UFO Database Area.
#pragma once

#include "door/door_screen.h"
#include "framework/error_table.h"

namespace kx {

// Asks for the ten fields (upper-cased, cut to width), shows the record and, unless
// the caller answers A, appends it to ufo.dat, to ufo.tmp with PHASE1 and to the
// .FIX export with PHASE3. A failed write throws DoorError. Returns to the hub.
void EnterSighting(Door& d);

}  // namespace kx
