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
// The line-oriented writers: each rewrites dropFilePath from the caller record
// and the kept dropLines, every line ended by CR LF; DoorError when a value does
// not fit its field (before the file is touched) or the file cannot be written.
// CALLINFO.BBS, 36 lines.
void WriteCallinfoBbs(const CallerInfo& c);
// DORINFOx.DEF, 12 lines, or 13 when line 13 was not empty.
void WriteDorinfoDef(const CallerInfo& c);
// SFDOORS.DAT, 32 lines, or 33 when line 33 was not empty; line 16 goes back as read.
void WriteSfdoorsDat(const CallerInfo& c);
// USERINFO.DAT, 19 lines; line 16 is "Y" when the caller was logged off.
void WriteUserinfoDat(const CallerInfo& c);
// TRIBBS.SYS, 18 lines.
void WriteTribbsSys(const CallerInfo& c);
// dropFormat 1: the user record, PCBOARD.SYS and, on log-off, the caller log.
// Every value is checked before any file is opened; DoorError when one does
// not fit its field or a file cannot be written.
void WritePcboardSysBack(Session& s);
// dropFormat 2: as WritePcboardSysBack (caller log only for a remote call), then USERS.SYS.
void WriteUsersSysBack(Session& s);

}  // namespace kx
