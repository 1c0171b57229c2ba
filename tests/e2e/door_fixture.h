// Boards for end-to-end runs of the door: a directory holding door.cfg, the
// demo menus and the caller's drop file, and the options that start the door in it.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kx {

// Which drop file a board hands to the door.
enum class DropKind { kNone, kDoorSys, kDoor32Sys };

// The door's exit codes after a fatal error, by what failed, as a BBS's
// scripts see them (written out here: a change of them is a change the BBSes see).
inline constexpr int kConfigurationFailed = 10;  // configuration, drop file, sysop's lists
inline constexpr int kDataFileFailed = 11;       // ufo.dat, a queue, an export, a scratch file
inline constexpr int kCallerLineFailed = 12;     // the caller's line

// BBS name written to every board's door.cfg.
inline constexpr const char* kBoardName = "The Roswell Relay";
// Minutes left given to the caller in every drop file.
inline constexpr int kMinutesLeft = 45;

// The 52 lines of the DOOR.SYS a board gets (without line ends); every value is
// already in the form the door writes back, except line 17 (MM/DD/YY).
std::vector<std::string> DoorSysLines();
// A DOOR32.SYS for a telnet caller on inherited descriptor `socket_fd`, with ANSI.
std::string Door32SysText(int socket_fd);

// Fills `dir` with door.cfg naming the drop file of `kind` (DOOR.SYS for kNone,
// which writes no drop file), main.ans and main.asc from the source tree's demo
// board, and the drop file itself; true on success.
bool MakeBoard(const TempDir& dir, DropKind kind, int socket_fd = 5);

// Options that run the door in `dir` as `kestrix door.cfg <args...>` on a pty.
SessionOptions DoorOptions(const TempDir& dir, const std::vector<std::string>& args);

// Splits text into CR LF terminated lines; a final line without CR LF, or a
// bare LF anywhere, makes the result end with the marker "<no CR LF>".
std::vector<std::string> SplitCrLf(const std::string& text);

}  // namespace kx
