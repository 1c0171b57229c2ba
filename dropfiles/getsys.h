// Drop-file readers: each fills CallerInfo from the file at dropFilePath and
// keeps its lines for the write-back.
#pragma once

#include <string>
#include <vector>

#include "framework/session.h"

namespace kx {

// DOOR.SYS (52 lines).
void ReadDoorSys(Session& s);
// DOOR32.SYS (11 lines), the drop file of today's Linux BBSes; picks the line driver.
void ReadDoor32Sys(Session& s);
// CALLINFO.BBS (36 lines, dropFormat 4).
void ReadCallinfoBbs(Session& s);
// DORINFOx.DEF (13 lines, dropFormat 6); the node is the digit in the file's name.
void ReadDorinfoDef(Session& s);
// SFDOORS.DAT (33 lines, dropFormat 7).
void ReadSfdoorsDat(Session& s);
// USERINFO.DAT (19 lines, dropFormat 8), over what DOOR.SYS beside it already gave.
void ReadUserinfoDat(Session& s);
// GTUSER.BBS (one line, dropFormat 9). comPort and nodeNumber come from lines 5
// and 6 of the door's configuration file (config[4], config[5]) when it has them.
void ReadGtuserBbs(Session& s, const std::vector<std::string>& config);
// TRIBBS.SYS (18 lines, kept untrimmed, dropFormat 10).
void ReadTribbsSys(Session& s);
// PCBOARD.SYS with PCBOARD.DAT and the caller's user-file record (dropFormat 1).
void ReadPcboardSys(Session& s);
// USERS.SYS with the PCBOARD.SYS, PCBOARD.DAT and user-file record it needs (dropFormat 2).
void ReadUsersSys(Session& s);

// The lines of a drop file, numbered from 1 (index 0 is empty), each trimmed
// when asked; a file that cannot be read (missing, not a plain file, over
// kMaxLineDropFileBytes) goes to DropFileUnreadable at location.
std::vector<std::string> ReadDropLines(Session& s, size_t count, int location, bool trim);
// A numeric value that must fit an int16 field; error 6 (Overflow) otherwise.
int16_t Int16Value(const std::string& text, int location);
// A numeric value that must fit an int32 field; error 6 (Overflow) otherwise.
int32_t Int32Value(const std::string& text, int location);
// The missing-file frame: text ("Error reading System File!!") on the sysop's
// screen, a short wait, then the error through the error trap (file and detail
// for the sysop's line), which ends the program.
[[noreturn]] void DropFileUnreadable(Session& s, int number, int location, const std::string& file,
                                     const std::string& detail, const char* text = "Error reading System File!!");
// The port number rule: comPort from comPortText ("COM2:" gives 2); a port
// outside 1..15 makes the call local.
void ApplyPortNumberRule(CallerInfo& c);
// The logon-time rule: logonTime = text, logonMinute from its HH and MM.
void ApplyLogonTime(CallerInfo& c, const std::string& text);
// logonTime and logonMinute from the clock now.
void TakeLogonTimeNow(Session& s);

}  // namespace kx
