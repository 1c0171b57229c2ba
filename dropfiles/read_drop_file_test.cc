/*
 * Runs call start-up on a fake door with small files written by each test, then looks at the
 * caller record, the local screen, the error log and the way the start ended. Start prepares the
 * door with FreshStart before every StartCall, so one test can loop over many command lines. The
 * helpers that work on names and paths are checked directly with tables of input and result.
 */
#include "dropfiles/read_drop_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/files.h"
#include "dropfiles/drop_file_fixture.h"
#include "framework/errors.h"
#include "framework/exit.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

using namespace kx::droptest;

// A remote caller on COM1 at 9600 on node 2.
const std::string kShortDoorSys = CrLf({"COM1:", "9600", "8", "2", "19200", "Y", "N", "N", "N", "JOHN DOE"});

class ReadDropFileTest : public ScratchDirTest {
 protected:
  // Start-up reads these variables from the process environment, so a value from the developer's
  // shell or from an earlier test would change paths and interrupts.
  void SetUp() override {
    ScratchDirTest::SetUp();
    for (const char* name : {"IRQ", "PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"}) SetEnv(name, nullptr);
  }
  // door.cfg naming the drop file, and the drop file itself.
  void WriteBoard(const std::string& dropPath = "DOOR.SYS") {
    // Four lines are the least start-up accepts. The argument changes only what door.cfg names;
    // door.sys is written under the same name in any case.
    WriteFile("door.cfg", CrLf({dropPath, "Area 51 BBS", "Jim", "Smith"}));
    WriteFile("door.sys", kShortDoorSys);
  }
  // The returned Ending tells how the start ended: error for a trapped error number, exitCode for
  // a door that ended, and neither when the call goes on.
  Ending Start(const std::string& commandLine) {
    FreshStart(d_, commandLine);
    return StartCall(d_);
  }

  FakeDoor d_;
};

TEST_F(ReadDropFileTest, LocalAnywhereStartsALocalCallWithoutFiles) {
  // No configuration file and no drop file exist in the directory.
  for (const char* cmd : {"LOCAL", "local", "door.cfg LOCAL", "door.cfg /FD local"}) {
    // The door.cfg in two of these commands does not exist, so a start that tried to open it would
    // end with a code instead of nullopt.
    EXPECT_EQ(Start(cmd).exitCode, std::nullopt) << cmd;
    const CallerInfo& c = d_.s.caller;
    EXPECT_EQ(c.userName, "SysOp") << cmd;
    EXPECT_EQ(c.firstName, "SysOp");
    EXPECT_EQ(c.minutesLeft, 999);
    EXPECT_EQ(c.timesOn, 1);
    EXPECT_EQ(c.bbsName, "Local");
    EXPECT_EQ(c.dropFormat, kDropNone);
    EXPECT_EQ(c.localMode, 1);
    EXPECT_EQ(c.nodeNumber, 1);
    EXPECT_EQ(c.connectRate, "LOCAL");
    EXPECT_EQ(c.portRate, "LOCAL");
    EXPECT_EQ(c.ansiTerminal, -1);
    EXPECT_EQ(c.colorGraphics, -1);
    EXPECT_EQ(c.lastDateOn, "122195");  // MMDDYY, no separators
    EXPECT_EQ(c.logonTime, "11:05");
    // The minute of the day for 11:05, which is 665.
    EXPECT_EQ(c.logonMinute, 11 * 60 + 5);
    EXPECT_FALSE(d_.s.portOpen);
  }
  // Looked at after the loop, so a log left by any of the four starts would be found.
  EXPECT_FALSE(std::filesystem::exists(kErrorLogName));
}

TEST_F(ReadDropFileTest, LocalInTheConfigurationPathIsNoLocalCall) {
  // A configuration under /usr/local/... names a remote caller's drop file: the
  // caller must not become the sysop.
  std::filesystem::create_directory("local");
  WriteBoard();
  std::filesystem::rename("door.cfg", "local/door.cfg");
  // The first command has the word as a directory, the second also as the beginning of LOCALE;
  // only a separate, whole word may start a local call.
  for (const char* cmd : {"local/door.cfg", "local/door.cfg PHASE1 LOCALE"}) {
    Start(cmd);
    EXPECT_EQ(d_.s.caller.userName, "JOHN DOE") << cmd;
    EXPECT_EQ(d_.s.caller.localMode, 0) << cmd;
  }
}

// One command line with the value of IRQ and the two fields it must produce. A portIrq of 0 stands
// both for no number given and for text that is not a number.
struct PortCase {
  const char* commandLine;
  const char* irqEnv;  // nullptr: IRQ unset
  int16_t useFossil, portIrq;
};

TEST_F(ReadDropFileTest, CommandLineSelectsFossilAndInterrupt) {
  WriteBoard();
  const PortCase cases[] = {
      {"door.cfg", "7", 0, 0},
      {"door.cfg /FD", nullptr, 1, 0},  // "FD" is not a number
      {"door.cfg /fd", nullptr, 1, 0},
      {"door.cfg /05", nullptr, 0, 5},
      {"door.cfg /12", nullptr, 0, 12},
      {"door.cfg /FD", "7", 1, 0},           // the variable counts only with %IRQ%
      {"door.cfg /FD %IRQ%", "7", 1, 7},
      {"door.cfg * %irq%", "7", 0, 7},
      {"door.cfg /%IRQ%", "x", 0, 0},        // not a number
      {"door.cfg %IRQ%", "7", 0, 0},         // no "/" or "*": the interrupt is not looked at
  };
  for (const PortCase& c : cases) {
    // Set for every row, nulls included, so that the 7 of one row does not reach the next.
    SetEnv("IRQ", c.irqEnv);
    Ending e = Start(c.commandLine);
    EXPECT_FALSE(e.error || e.exitCode) << c.commandLine;
    EXPECT_EQ(d_.s.caller.useFossil, c.useFossil) << c.commandLine;
    EXPECT_EQ(d_.s.caller.portIrq, c.portIrq) << c.commandLine;
  }
}

TEST_F(ReadDropFileTest, ReadsTheConfigurationAndTheDropFile) {
  // The blanks around each line show that all four values are trimmed, and the fifth line that
  // extra lines do no harm. The command line below starts with blanks for the same reason.
  WriteFile("door.cfg", CrLf({"  DOOR.SYS  ", "  Area 51 BBS ", " Jim ", " Smith ", "ignored"}));
  WriteFile("door.sys", kShortDoorSys);
  Ending e = Start("  door.cfg /FD");
  ASSERT_FALSE(e.error || e.exitCode);
  const CallerInfo& c = d_.s.caller;
  EXPECT_EQ(c.dropFilePath, "DOOR.SYS");
  EXPECT_EQ(c.bbsName, "Area 51 BBS");
  EXPECT_EQ(c.sysopFirstName, "Jim");
  EXPECT_EQ(c.sysopLastName, "Smith");
  EXPECT_EQ(c.sysopName, "Jim Smith");
  EXPECT_EQ(c.dropFormat, kDropDoorSys);
  EXPECT_EQ(c.userName, "JOHN DOE");
  EXPECT_EQ(c.firstName, "JOHN");  // taken from the name when the drop file gives none
  EXPECT_EQ(c.localMode, 0);
  EXPECT_TRUE(d_.s.portOpen);      // a remote call opens the line
}

TEST_F(ReadDropFileTest, EnvironmentTokenInTheDropPath) {
  std::filesystem::create_directory("n3");
  WriteFile("door.cfg", CrLf({"%PCBNODE%\\DOOR.SYS", "Board", "A", "B"}));
  // The file is n3/door.sys while the path reads n3\DOOR.SYS. Where names are case sensitive and
  // separated by a slash, opening it works only if both differences are bridged.
  WriteFile("n3/door.sys", kShortDoorSys);
  SetEnv("PCBNODE", "n3");
  Ending e = Start("door.cfg");
  ASSERT_FALSE(e.error || e.exitCode);
  // The stored path keeps the backslash and the case of the variable's value; only the token is
  // replaced.
  EXPECT_EQ(d_.s.caller.dropFilePath, "n3\\DOOR.SYS");
  EXPECT_EQ(d_.s.caller.userName, "JOHN DOE");
}

TEST_F(ReadDropFileTest, ExpandDropPathReplacesTheFirstOfEachToken) {
  SetEnv("PCBDRIVE", "D:");
  SetEnv("PCBDIR", "\\pcb");
  SetEnv("PCBNODE", "n3");
  const std::pair<const char*, const char*> cases[] = {
      {"  C:\\PCB\\%PCBNODE%\\DOOR.SYS  ", "C:\\PCB\\n3\\DOOR.SYS"},  // the value keeps its case
      {"%PCBDRIVE%%PCBDIR%\\DOOR.SYS", "D:\\pcb\\DOOR.SYS"},
      {"%PCBNODE%\\%PCBNODE%", "n3\\%PCBNODE%"},
      {"C:\\%WCNODEID%\\DOOR.SYS", "C:\\\\DOOR.SYS"},                  // unset: nothing inserted
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(ExpandDropPath(line), path) << line;
  // Only the token's removal and the inserted value are checked, so this test does not settle the
  // case of the remaining path.
  std::string lower = ExpandDropPath("c:\\%pcbnode%\\door.sys");
  EXPECT_EQ(lower.find('%'), std::string::npos) << lower;
  EXPECT_NE(lower.find("\\n3\\"), std::string::npos) << lower;
}

TEST_F(ReadDropFileTest, ConfigurationFileNameIsTheFirstWord) {
  // The last row shows that an option standing first is taken as the file name; nothing is skipped
  // in search of a better word.
  const std::pair<const char*, const char*> cases[] = {
      {"door.cfg /FD", "door.cfg"}, {"door.cfg", "door.cfg"}, {"", ""}, {"/FD", "/FD"}};
  for (const auto& [cmd, name] : cases) EXPECT_EQ(ConfigFileName(cmd), name) << cmd;
}

TEST_F(ReadDropFileTest, UnusableConfigurationIsAnError) {
  // Nothing has been written yet, so the configuration file itself is what error 53 reports.
  Ending missing = Start("door.cfg");
  EXPECT_EQ(missing.error, 53);

  // Three lines, one short of the minimum. A good door.sys is present, so error 62 can only come
  // from the configuration.
  WriteFile("door.cfg", CrLf({"DOOR.SYS", "Board", "Jim"}));
  WriteFile("door.sys", kShortDoorSys);
  Ending shortFile = Start("door.cfg");
  EXPECT_EQ(shortFile.error, 62);  // input past end of file
}

TEST_F(ReadDropFileTest, NoConfigurationNamedEndsTheProgram) {
  // Blanks alone must count as no name: the left trim turns them into empty text.
  for (const char* cmd : {"", "   "}) {
    Ending e = Start(cmd);
    EXPECT_TRUE(e.exitCode.has_value()) << '"' << cmd << '"';
    EXPECT_TRUE(OnLocalScreen(d_, "No Configuration file has been specified!"));
  }
}

// Needs no files or door, since the choice depends on the text alone. DOOR.SYS.BAK shows that the
// name must end the path, not merely occur in it.
TEST(DropFormatTest, TheTailOfThePathChoosesTheReader) {
  const std::pair<const char*, int> cases[] = {
      {"DOOR.SYS", kDropDoorSys},
      {"c:\\bbs\\door.sys", kDropDoorSys},
      {"/bbs/node1/DOOR32.SYS", kDropDoor32Sys},
      {"C:\\BBS\\DORINFO1.DEF", kDropDorinfoDef},
      {"C:\\BBS\\DORINFO.DEF", kDropDorinfoDef},
      {"PCBOARD.SYS", kDropPcboardSys},
      {"C:\\PCB\\USERS.SYS", kDropUsersSys},
      {"CALLINFO.BBS", kDropCallinfoBbs},
      {"SFDOORS.DAT", kDropSfdoorsDat},
      {"USERINFO.DAT", kDropUserinfoDat},
      {"GTUSER.BBS", kDropGtuserBbs},
      {"TRIBBS.SYS", kDropTribbsSys},
      {"EXITINFO.BBS", kDropNone},
      {"DOOR.SYS.BAK", kDropNone},
      {"C:\\DORINFO\\CHAIN.TXT", kDropNone},  // DORINFO outside the last 12 characters
      {"", kDropNone},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(DropFormatForPath(path), format) << path;
}

TEST_F(ReadDropFileTest, UnsupportedDropFileShowsTheConfigurationError) {
  // WriteBoard still writes a good door.sys, so a start that fell back to it would be seen as a
  // missing exit code.
  WriteBoard("C:\\BBS\\EXITINFO.BBS");
  Ending e = Start("door.cfg");
  EXPECT_TRUE(e.exitCode.has_value());
  // This ending is a DoorExit, not a trapped DoorError, so no error number may be recorded.
  EXPECT_FALSE(e.error.has_value());
  for (const char* line : {"Configuration error!  You must specify the path to one of the following:",
                           "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,",
                           "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS"})
    EXPECT_TRUE(OnLocalScreen(d_, line)) << line;
}

TEST_F(ReadDropFileTest, MissingDropFileIsReportedAndLogged) {
  WriteFile("door.cfg", CrLf({"DOOR.SYS", "Board", "Jim", "Smith"}));
  Ending e = Start("door.cfg");
  EXPECT_EQ(e.exitCode, kExitConfiguration);
  EXPECT_TRUE(OnLocalScreen(d_, "File not found"));
  EXPECT_EQ(d_.s.caller.localMode, 1);  // location 30 reports on the local screen only
  auto log = ReadTextLines(kErrorLogName);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  // With start position 0, rfind matches only at the beginning of the line, which makes this a
  // prefix test; the rest of the entry is left open.
  EXPECT_EQ(log->front().rfind("Portico: ERROR #  53  in Line 30 ", 0), 0u) << log->front();
}

}  // namespace
}  // namespace kx
