// Start-up of a call: the command line, the door's configuration file, the
// drop file chosen by its name, and the caller's line.
#pragma once

#include <string>

#include "framework/session.h"

namespace kx {

// How the door is started, for --help and a door started without arguments.
inline constexpr const char* kDoorUsage =
    "usage: kestrix <door.cfg> [LOCAL] [/FD] [/nn] [PHASE1] [PHASE2] [PHASE3] [STATS] [UTF8|CP437], or kestrix EDITOR";

// Fills the caller record from the command line (s.commandLine), the
// configuration file and the drop file, then opens the caller's line. Ends the
// program through the error trap or ExitDoor when any of them is unusable.
void ReadDropFile(Session& s);
// The configuration file's name: the command line up to its first blank, trimmed.
std::string ConfigFileName(const std::string& commandLine);
// Line 1 of the configuration file as the drop-file path: trimmed, with
// %PCBDRIVE%, %PCBDIR%, %PCBNODE% and %WCNODEID% replaced (first occurrence each).
std::string ExpandDropPath(const std::string& line);
// The drop-file format the path's name selects; kDropNone when it names none.
int DropFormatForPath(const std::string& path);

}  // namespace kx
