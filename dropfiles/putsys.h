// Drop-file write-back: the drop file the door read, rewritten for the BBS with
// the time left and the caller's changes.
#pragma once

#include <string>
#include <vector>

#include "framework/session.h"

namespace kx {

// Writes the drop file of dropFormat back. True when the format has a writer or
// needs none; false when dropFormat names no format. A file that cannot be
// written is a DoorError.
bool WriteBackDropFile(Session& s);
// The DOOR.SYS lines (32, 33 or 52 of them) for the caller record.
std::vector<std::string> DoorSysLines(const CallerInfo& c);
// Joins lines, each ended by CR LF.
std::string CrLfText(const std::vector<std::string>& lines);

}  // namespace kx
