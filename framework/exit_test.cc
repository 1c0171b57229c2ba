/*
 * Runs both ways out of the door, ExitDoor and ReportError, on a fake session and checks what each
 * leaves behind: exit code, bytes sent to the caller, local screen, drop file and error log.
 * Neither function returns, so the tests catch the DoorExit they throw, mostly through ExitCode.
 * An exit changes the session it ends, so several tests with a table of cases build a fresh
 * FakeDoor per case.
 */
#include "framework/exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/files.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

// A door running in a scratch current directory, where the drop file and
// PORTICO.ERR are written.
class ExitTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kx_exit_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    d_.s.caller.dropFormat = kDropDoorSys;
    d_.s.caller.dropFilePath = "DOOR.SYS";
  }
  void TearDown() override {
    // Leave the directory before deleting it; the next SetUp could not read a current directory
    // that no longer exists.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // Runs f, which must end the program; returns the exit code.
  int ExitCode(const std::function<void()>& f) {
    try {
      f();
    } catch (const DoorExit& e) {
      return e.code;
    }
    // Reached when f returns normally. The -1 matches none of the door's exit codes, so a test
    // that compares the result fails there too.
    ADD_FAILURE() << "no DoorExit";
    return -1;
  }
  bool Sent(const std::string& text) const { return d_.line.sent.find(text) != std::string::npos; }
  bool OnLocalScreen(const std::string& text) const {
    // Cells count from 1. Each row is searched by itself, so text that wraps onto the next row is
    // not found.
    for (int row = 1; row <= 25; ++row) {
      std::string line;
      for (int col = 1; col <= 80; ++col) line += static_cast<char>(d_.local.GetCell(row, col).ch);
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  FakeDoor d_;
  std::filesystem::path dir_, old_;
};

TEST_F(ExitTest, GoodbyeWritesDropFileAndKeepsTheLine) {
  d_.s.caller.minutesRemaining = 42;
  EXPECT_EQ(ExitCode([&] { ExitDoor(d_.s, "y"); }), 0);
  EXPECT_TRUE(Sent("Thank you for using "));
  EXPECT_TRUE(Sent("Varnly's Kestrix "));
  EXPECT_TRUE(Sent("Please wait while "));
  EXPECT_TRUE(Sent("Test Board"));
  EXPECT_TRUE(Sent(" reloads."));
  auto lines = ReadTextLines("DOOR.SYS");
  ASSERT_TRUE(lines);
  ASSERT_GE(lines->size(), 19u);
  EXPECT_EQ((*lines)[9], "Jane Caller");
  EXPECT_EQ((*lines)[18], "42");
  // Only a logoff touches DTR; a plain goodbye closes the line without hanging up on the caller.
  EXPECT_EQ(d_.line.dtr_log, "");
  EXPECT_EQ(d_.line.closes, 1);
  EXPECT_FALSE(d_.s.portOpen);
}

// The caller's terminal gets its whole screen back as the line closes, after a
// goodbye and after an error, and the cursor goes back where the next text
// would have gone (the reset homes it on most terminals).
TEST_F(ExitTest, ScrollRegionIsResetWithTheCursorBelowTheLastLine) {
  const struct {
    const char* name;
    std::function<void(Session&)> end;
  } kCases[] = {
      {"goodbye", [](Session& s) { ExitDoor(s, "Y"); }},
      {"error", [](Session& s) { ReportError(s, 53, 1250); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeDoor d;
    d.s.caller.dropFormat = kDropDoorSys;
    d.s.caller.dropFilePath = "DOOR.SYS";
    d.s.caller.ansiTerminal = -1;
    d.s.callerScrollRegion = true;
    d.s.con.cursorRow = 9;
    d.s.con.cursorCol = 4;
    try {
      c.end(d.s);
    } catch (const DoorExit&) {
    }
    const std::string& sent = d.line.sent;
    // The last reset is taken and compared through to the end of the output, so any byte sent
    // after the cursor move fails the test.
    const size_t reset = sent.rfind("\x1b[r");
    ASSERT_NE(reset, std::string::npos) << sent;
    const std::string tail = sent.substr(reset);
    // The goodbye's lines move the cursor on; the error banner is the sysop's alone.
    EXPECT_EQ(tail, "\x1b[r\x1b[" + std::to_string(d.s.con.cursorRow) + ";" + std::to_string(d.s.con.cursorCol) + "H");
    // Nothing on the error path moves the caller's cursor, so the position set above must come
    // back as literal numbers.
    if (std::string(c.name) == "error") {
      EXPECT_EQ(tail, "\x1b[r\x1b[9;4H");
    }
    EXPECT_FALSE(d.s.callerScrollRegion);
  }
  // A caller without the region gets nothing of it.
  FakeDoor d;
  d.s.caller.ansiTerminal = -1;
  try {
    ReportError(d.s, 53, 1250);
  } catch (const DoorExit&) {
  }
  EXPECT_EQ(d.line.sent.find("\x1b[r"), std::string::npos);
}

TEST_F(ExitTest, PlainCallerGoodbyeIsCentredByHand) {
  // "Thank YOU FOR USING " + title, cut to 78, decides the blanks in front.
  const std::pair<std::string, size_t> kCases[] = {{"Varnly's Kestrix ", 21}, {std::string(70, 'T'), 1}};
  // The first title measures 20 + 17 = 37 characters, so (80 - 37) / 2 gives 21 blanks. The second
  // measures 20 + 70 = 90, cut to 78, which leaves 1. Only the measured copy is cut; the title
  // itself is sent whole.
  for (const auto& [title, pad] : kCases) {
    d_.line.sent.clear();
    d_.s.portOpen = true;  // the previous exit closed the line
    d_.s.caller.ansiTerminal = 0;
    d_.s.caller.doorTitle = title;
    ExitCode([&] { ExitDoor(d_.s, "Y"); });
    EXPECT_TRUE(Sent("\r\n" + std::string(pad, ' ') + "Thank you for using " + title + "\r\n")) << title;
  }
}

TEST_F(ExitTest, LogOffThanksAndHangsUp) {
  d_.s.caller.minutesUsed = 12;
  EXPECT_EQ(ExitCode([&] { ExitDoor(d_.s, "G"); }), 62);
  EXPECT_EQ(d_.s.caller.logoffOnExit, 1);
  EXPECT_TRUE(Sent("Minutes Used: 12"));
  EXPECT_TRUE(Sent("Thanks for calling, Jane!"));
  EXPECT_FALSE(Sent("Thank you for using"));
  // HangUp drops DTR with or without a modem, so a '0' is recorded on either path; the modem path
  // raises it again afterwards.
  EXPECT_NE(d_.line.dtr_log.find('0'), std::string::npos);
  EXPECT_TRUE(PlainFileExists("DOOR.SYS"));
}

TEST_F(ExitTest, LogOffExitCodeOneForCallinfo) {
  d_.s.caller.dropFormat = kDropCallinfoBbs;
  d_.s.caller.dropFilePath = "CALLINFO.BBS";
  EXPECT_EQ(ExitCode([&] { ExitDoor(d_.s, "G"); }), 1);
}

TEST_F(ExitTest, NoGoodbyeAfterCarrierLossMode) {
  EXPECT_EQ(ExitCode([&] { ExitDoor(d_.s, "N"); }), 0);
  EXPECT_EQ(d_.line.sent, "");
  EXPECT_TRUE(PlainFileExists("DOOR.SYS"));
}

TEST_F(ExitTest, LocalCommandLineWritesNothingBack) {
  // Mode Y is asked for, yet a local command line takes the other branch in ExitDoor, where
  // neither the goodbye nor the write-back runs.
  d_.s.commandLine = "/bbs/node1 local";
  EXPECT_EQ(ExitCode([&] { ExitDoor(d_.s, "Y"); }), 0);
  EXPECT_FALSE(PlainFileExists("DOOR.SYS"));
  EXPECT_FALSE(Sent("Thank you"));
  EXPECT_TRUE(OnLocalScreen("Returning you to DOS"));
}

TEST_F(ExitTest, FormatWithoutWriterShowsErrorAndContinues) {
  // Format 99 makes the write-back fail; ExitDoor then shows the banner, waits 4000 ms and still
  // ends with code 0.
  d_.s.caller.dropFormat = 99;
  EXPECT_EQ(ExitCode([&] { ExitDoor(d_.s, "N"); }), 0);
  EXPECT_TRUE(OnLocalScreen("Error writing System File!!"));
  EXPECT_EQ(d_.clock.MonotonicMs(), 4000);
}

TEST_F(ExitTest, TrappedErrorIsLogged) {
  d_.s.con.lastErrorCode = 57;
  d_.s.con.lastErrorLocation = 31;
  ExitCode([&] { ExitDoor(d_.s, "N"); });
  // LogNumber puts a blank on both sides of the number and the words round it bring their own,
  // hence the double blanks.
  EXPECT_EQ(ReadFileBytes(kErrorLogName), "Portico: ERROR #  57  AT LINE  31  ON 12-21-1995 AT 11:05:19\r\n");
}

TEST_F(ExitTest, ReportErrorAppendsOneLineAndEnds) {
  ASSERT_TRUE(WriteFileBytes(kErrorLogName, "earlier\r\n"));
  d_.keyboard.Press("x");  // a key ends the 2-second wait at once
  EXPECT_EQ(ExitCode([&] { ReportError(d_.s, 53, 1250); }), kExitUnexpected) << "a location of no kind";
  EXPECT_EQ(ReadFileBytes(kErrorLogName),
            "earlier\r\nPortico: ERROR #  53  in Line 1250  ON 12-21-1995 AT 11:05:19\r\n");
  EXPECT_TRUE(OnLocalScreen("File not found  Aborting......."));
  EXPECT_EQ(d_.local.GetCell(20, 20).attr, 0x8C);
  EXPECT_FALSE(PlainFileExists("DOOR.SYS"));
  EXPECT_EQ(d_.s.caller.localMode, 0);

  // Drops any key left from the first report, which would cut the second wait short.
  d_.keyboard.Flush();
  ExitCode([&] { ReportError(d_.s, 5, 7); });
  EXPECT_EQ(d_.clock.MonotonicMs(), 2000);  // without a key it waits 2 seconds
}

TEST_F(ExitTest, ReportErrorEndsWithTheCodeOfTheLocationsKind) {
  // The error number stays 53 throughout, so only the location's kind can change the code.
  const std::pair<int, int> kCases[] = {
      {kConfigLocation, kExitConfiguration},         {kDoorSysReadLocation, kExitConfiguration},
      {kSfdoorsWriteLocation, kExitConfiguration},   {kMailConfigLocation, kExitConfiguration},
      {kDownloadControlLocation, kExitConfiguration}, {kEnterDatLocation, kExitDataFile},
      {kFreeFormTmpLocation, kExitDataFile},         {kQueryLocation, kExitDataFile},
      {kCallerLineLocation, kExitCallerLine},        {kUnexpectedLocation, kExitUnexpected},
  };
  for (auto [location, code] : kCases) {
    FakeDoor d;
    d.keyboard.Press("x");
    EXPECT_EQ(ExitCode([&] { ReportError(d.s, 53, location); }), code) << location;
  }
}

TEST_F(ExitTest, DropFileLocationsReportLocally) {
  // 10 and 70 are the ends of the range; 31 is inside it but no multiple of ten, 80 is a multiple
  // beyond it, and 0 lies below it.
  const std::pair<int, int> kCases[] = {{10, 1}, {30, 1}, {70, 1}, {31, 0}, {80, 0}, {0, 0}};
  for (auto [location, local] : kCases) {
    FakeDoor d;
    d.s.caller.screenOn = 0;
    d.keyboard.Press("x");
    ExitCode([&] { ReportError(d.s, 62, location); });
    EXPECT_EQ(d.s.caller.localMode, local) << location;
    EXPECT_EQ(d.s.caller.screenOn, local ? -1 : 0) << location;
    EXPECT_EQ(d.line.sent, "") << location;
  }
}

TEST(ErrorTextTest, Table) {
  // 0, 8 and 999 have no entry in the table and fall through to the default text.
  const std::pair<int, const char*> kCases[] = {
      {53, "File not found"},   {5, "Illegal Function Call"}, {62, "Input Past End"},
      {75, "Path/File access error"}, {76, "Path not found"}, {24, "Device Timeout"},
      {0, "Undefined error"},   {8, "Undefined error"},       {999, "Undefined error"}};
  for (auto [number, text] : kCases) EXPECT_EQ(ErrorText(number), text) << number;
  EXPECT_EQ(LogNumber(53), " 53 ");
  EXPECT_EQ(LogNumber(-5), "-5 ");
}

}  // namespace
}  // namespace kx
