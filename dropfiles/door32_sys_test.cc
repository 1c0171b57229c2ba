/*
 * Checks how DOOR32.SYS is turned into a caller record and a choice of line. Most tests build the
 * eleven lines with a few values replaced, read them directly and look at the record. One goes
 * through the whole call start from a configuration file, and the last confirms that this format
 * is left alone by the write-back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dropfiles/drop_file_fixture.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

using namespace kx::droptest;

// Comm type, handle, baud, BBS id, user record, real name, alias, security,
// minutes left, emulation, node.
std::vector<std::string> Door32Sys(const std::string& comm = "2", const std::string& handle = "7",
                                   const std::string& emulation = "1", const std::string& node = "4") {
  // The defaults describe a socket call on handle 7. The blanks around the real name are there to
  // be trimmed.
  return {comm, handle, "115200", "Mystic 1.12", "12", " Jane Doe ", "STARGAZER", "50", "45", emulation, node};
}

class Door32SysTest : public ScratchDirTest {
 protected:
  // Replaces the whole record first, so several reads in one test do not affect each other. c_
  // still refers to the same object afterwards.
  void Read(const std::vector<std::string>& lines) {
    WriteFile("door32.sys", CrLf(lines));
    d_.s.caller = CallerInfo{};
    d_.s.caller.dropFilePath = "DOOR32.SYS";
    ReadDoor32Sys(d_.s);
  }

  FakeDoor d_;
  // Declared after d_, which must exist before the reference is bound.
  const CallerInfo& c_ = d_.s.caller;
};

TEST_F(Door32SysTest, ReadsTheCaller) {
  Read(Door32Sys());
  EXPECT_EQ(c_.dropFormat, kDropDoor32Sys);
  EXPECT_EQ(c_.connectRate, "115200");
  EXPECT_EQ(c_.userRecord, 12);
  EXPECT_EQ(c_.userName, "Jane Doe");
  EXPECT_EQ(c_.aliasName, "STARGAZER");
  EXPECT_EQ(c_.securityLevel, 50);
  EXPECT_EQ(c_.minutesLeft, 45);
  EXPECT_EQ(c_.nodeNumber, 4);
  EXPECT_EQ(c_.screenOn, -1);
  // The file has no logon time or last date; both come from the fake clock.
  EXPECT_EQ(c_.logonTime, "11:05");
  EXPECT_EQ(c_.lastDateOn, "12-21-95");
}

// A socket needs type 2 and a handle of 0 or more. Handle 0 is valid, but an empty handle line is
// not read as 0 and falls back to stdio.
TEST_F(Door32SysTest, CommTypeAndHandleChooseTheLine) {
  struct Case {
    const char *comm, *handle;
    LineKind kind;
    int lineHandle;
  };
  const Case cases[] = {
      {"2", "7", LineKind::kSocket, 7}, {"2", "0", LineKind::kSocket, 0}, {"2", "-1", LineKind::kStdio, -1},
      {"0", "-1", LineKind::kStdio, -1}, {"0", "7", LineKind::kStdio, -1}, {"2", "", LineKind::kStdio, -1},
  };
  for (const Case& c : cases) {
    Read(Door32Sys(c.comm, c.handle));
    EXPECT_EQ(c_.lineKind, c.kind) << c.comm << "/" << c.handle;
    EXPECT_EQ(c_.lineHandle, c.lineHandle) << c.comm << "/" << c.handle;
  }
}

// Emulation 0 or an empty line means no ANSI and no colour; 1 and 2 turn both on. Nodes below 1
// become 1.
TEST_F(Door32SysTest, EmulationAndNode) {
  struct Case {
    const char *emulation, *node;
    int16_t ansi, nodeNumber;
  };
  for (const Case& c : {Case{"1", "0", -1, 1}, Case{"0", "", 0, 1}, Case{"", "-3", 0, 1}, Case{"2", "9", -1, 9}}) {
    Read(Door32Sys("2", "7", c.emulation, c.node));
    EXPECT_EQ(c_.ansiTerminal, c.ansi) << c.emulation;
    EXPECT_EQ(c_.colorGraphics, c.ansi) << c.emulation;
    EXPECT_EQ(c_.nodeNumber, c.nodeNumber) << c.node;
  }
}

TEST_F(Door32SysTest, StartsASocketCallThroughReadDropFile) {
  std::filesystem::create_directories("bbs/temp/1");
  WriteFile("bbs/temp/1/door32.sys", CrLf(Door32Sys()));
  WriteFile("door.cfg", CrLf({"BBS/TEMP/1/DOOR32.SYS", "Board", "Jim", "Smith"}));
  FreshStart(d_, "door.cfg");
  Ending e = StartCall(d_);
  ASSERT_FALSE(e.error || e.exitCode);
  EXPECT_EQ(c_.lineKind, LineKind::kSocket);
  EXPECT_EQ(c_.localMode, 0);
  EXPECT_EQ(c_.firstName, "Jane");
  EXPECT_TRUE(d_.s.portOpen);
}

// The call still reports success although nothing is written.
TEST_F(Door32SysTest, NeverWrittenBack) {
  Read(Door32Sys());
  const std::string before = FileBytes("door32.sys");
  d_.s.caller.minutesRemaining = 3;
  d_.s.caller.userName = "Changed";
  EXPECT_TRUE(WriteBackDropFile(d_.s));
  EXPECT_EQ(FileBytes("door32.sys"), before);
}

}  // namespace
}  // namespace kx
