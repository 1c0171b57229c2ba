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
// dropFormat 1: the user record, PCBOARD.SYS and, on log-off, the caller log.
// Every value is checked before any file is opened; DoorError when one does
// not fit its field or a file cannot be written.
void WritePcboardSysBack(Session& s);
// dropFormat 2: as WritePcboardSysBack (caller log only for a remote call), then USERS.SYS.
void WriteUsersSysBack(Session& s);

}  // namespace kx
