// Entering a fixed-form sighting from the Fixed Form UFO Database Area.
#pragma once

#include "door/door_screen.h"

namespace kx {

// Error locations of the save, reported through the error trap.
inline constexpr int kEnterDatLocation = 1301;  // appending to ufo.dat
inline constexpr int kEnterTmpLocation = 1302;  // appending to ufo.tmp (PHASE1)
inline constexpr int kEnterFixLocation = 1303;  // writing the .FIX export (PHASE3)

// Asks for the ten fields (upper-cased, cut to width), shows the record and, unless
// the caller answers A, appends it to ufo.dat, to ufo.tmp with PHASE1 and to the
// .FIX export with PHASE3. A failed write throws DoorError. Returns to the hub.
void EnterSighting(Door& d);

}  // namespace kx
