// The sysop's readable line for each error, on the door's standard error
// (which a BBS logs), written only where the caller cannot see it.
#pragma once

#include <string>

#include "framework/session.h"

namespace kx {

// "kestrix: cannot read the drop file /bbs/node9/DOOR.SYS: No such file or
// directory (error 53 at 30)": what failed, the file (the location's own when
// file is empty), the cause (the error's text when detail is empty), the number
// and the location.
std::string ErrorReportLine(int number, int location, const std::string& file, const std::string& detail);
// True when descriptor 2 is the caller's line: the same file as descriptor 0 or 1
// while the caller may be on them, or as the line's own descriptors. Also true
// when descriptor 2 is closed.
bool StandardErrorIsCallerLine(const Session& s);
// Writes s.sysopReport to descriptor 2 unless that is the caller's line.
void WriteSysopReport(const Session& s);

}  // namespace kx
