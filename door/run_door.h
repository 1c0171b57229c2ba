// The door program: start-up, the main menu, the fixed-form hub and the quit path.
#pragma once

#include <string>

#include "door/door_screen.h"

namespace kx {

// The door title and version handed to the framework.
inline constexpr const char* kDoorTitle = "Varnly's Kestrix ";
inline constexpr const char* kDoorVersion = "7.0.0";

// Runs a whole call (or the sysop editor); ends by throwing DoorExit.
[[noreturn]] void RunDoor(Door& d);
// The main menu loop.
[[noreturn]] void MainMenu(Door& d);
// The Fixed Form UFO Database Area menu; returns when the caller picks 7.
void FixedFormMenu(Door& d);
// True when the command-line tail is exactly EDITOR (any case).
bool IsEditorMode(const Session& s);
// Why the current directory is not the door's data directory, or "" when it is:
// it holds ufo.dat, main.ans or main.asc (found without regard to case), or the
// configuration file the command line names (directories compared by device
// and inode). The door refuses to start a call anywhere else.
std::string DataDirectoryProblem(const Session& s);

}  // namespace kx
