// The Fixed Form UFO Database Area menu is byte for byte as it has always been
// when the command line has no STATS word.
#include <gtest/gtest.h>

#include <string>

#include "door/run_door.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

// The menu sent to a caller who answers 7, as the door has always sent it (its
// clear now followed by a home).
constexpr char kAnsiMenu[] =
    "\x1B[1;37;40m\x1B[2J\x1B[H\x1B[1;1f\x1B[1;30;40m\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\x1B[0m\x0D\x0A"
    "\x1B[2;1f\x1B[0;37;40m\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\x1B[0m\x0D\x0A"
    "\x1B[3;1f\x1B[1;30;40m\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\x1B[0m\x0D\x0A"
    "\x1B[2;26f\x1B[0;31;47mFixed Form UFO Database Area\x1B[0m\x0D\x0A"
    "\x0D\x0A"
    "\x0D\x0A"
    "\x0D\x0A"
    "\x1B[6;1f\x1B[1;30;40m[\x1B[0m\x1B[1;37;40m1\x1B[0m\x1B[1;30;40m] \x1B[0m\x1B[1;36;40mEnter UFO Sighting\x1B[0m\x1B[1;30;40m\x1B[0m\x0D\x0A"
    "\x1B[7;1f\x1B[1;30;40m[\x1B[0m\x1B[1;37;40m2\x1B[0m\x1B[1;30;40m] \x1B[0m\x1B[1;36;40mQuickScan UFO Sightings\x1B[0m\x1B[1;30;40m\x1B[0m\x0D\x0A"
    "\x1B[8;1f\x1B[1;30;40m[\x1B[0m\x1B[1;37;40m3\x1B[0m\x1B[1;30;40m] \x1B[0m\x1B[1;36;40mBrowse UFO Sightings\x1B[0m\x1B[1;30;40m\x1B[0m\x0D\x0A"
    "\x1B[9;1f\x1B[1;30;40m[\x1B[0m\x1B[1;37;40m4\x1B[0m\x1B[1;30;40m] \x1B[0m\x1B[1;36;40mSearch UFO Sightings\x1B[0m\x1B[1;30;40m\x1B[0m\x0D\x0A"
    "\x1B[10;1f\x1B[1;30;40m[\x1B[0m\x1B[1;37;40m5\x1B[0m\x1B[1;30;40m] \x1B[0m\x1B[1;36;40mRank Percent Sightings\x1B[0m\x1B[1;30;40m\x1B[0m\x0D\x0A"
    "\x1B[11;1f\x1B[1;30;40m[\x1B[0m\x1B[1;37;40m6\x1B[0m\x1B[1;30;40m] \x1B[0m\x1B[1;36;40mDownload Database\x1B[0m\x1B[1;30;40m\x1B[0m\x0D\x0A"
    "\x1B[12;1f\x1B[1;30;40m[\x1B[0m\x1B[1;37;40m7\x1B[0m\x1B[1;30;40m] \x1B[0m\x1B[1;36;40mQuit to Main Menu\x1B[0m\x1B[1;30;40m\x1B[0m\x0D\x0A"
    "\x1B[13;1f\x1B[1;30;40m\x1B[0m\x1B[13;1f\x1B[0;30;40m \x1B[0m\x1B[13;2f\x1B[1;33;44m7\x1B[0m\x0D\x0A";
// A plain caller is walked to the heading's place on row 2 with a line end and blanks.
constexpr char kPlainMenu[] =
    "\x0C\x0D\x0A                         Fixed Form UFO Database Area\x0D\x0A"
    "\x0D\x0A"
    "\x0D\x0A"
    "\x0D\x0A"
    "[1] Enter UFO Sighting\x0D\x0A"
    "[2] QuickScan UFO Sightings\x0D\x0A"
    "[3] Browse UFO Sightings\x0D\x0A"
    "[4] Search UFO Sightings\x0D\x0A"
    "[5] Rank Percent Sightings\x0D\x0A"
    "[6] Download Database\x0D\x0A"
    "[7] Quit to Main Menu\x0D\x0A"
    " 7\x0D\x0A";

// The menu's bytes for a caller with or without ANSI who answers 7.
std::string MenuBytes(bool ansi, const std::string& command_line) {
  FakeDoor d;
  d.s.caller.ansiTerminal = ansi ? -1 : 0;
  d.s.caller.colorGraphics = ansi ? -1 : 0;
  d.s.commandLine = command_line;
  Door door{d.s, {}};
  d.line.Type("7");
  FixedFormMenu(door);
  return d.line.sent;
}

TEST(FixedFormMenuTest, WithoutStatsTheBytesAreUnchanged) {
  for (const char* command_line : {"door.cfg /FD", "door.cfg /FD PHASE1 PHASE2 PHASE3", "C:\\STATS\\DOOR.CFG",
                                   "door.cfg /FD STATISTICS"}) {
    EXPECT_EQ(MenuBytes(true, command_line), kAnsiMenu) << command_line;
    EXPECT_EQ(MenuBytes(false, command_line), kPlainMenu) << command_line;
  }
}

}  // namespace
}  // namespace kx
