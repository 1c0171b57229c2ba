/*
 * Checks reading and writing of USERINFO.DAT, by calling the reader alone and by a full start that
 * reads the DOOR.SYS beside it first. Two tables hold the lines of good files, and tests change
 * them with edits given by line number, counted from 1. A file expected after write-back is again
 * the table with edits, so every line without an edit must return byte for byte.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "dropfiles/getsys.h"
#include "dropfiles/line_drop_fixture.h"
#include "dropfiles/putsys.h"
#include "dropfiles/read_drop_file.h"

namespace kx {
namespace {

using namespace kx::linetest;

const std::vector<std::string> kUserinfo = {
    "JOHN SMITH", "9600",    "LINE3",    "LINE4", "Y",        "10:30AM", "LINE7",  "45",     "LINE9", "2.5",
    "100",        "LINE12",  "7",        "LINE14", "SPACEMAN", "N",      "100000", "3.5",    "12/20/93",
};

// The DOOR.SYS beside it: port, rate, node, name, city, security and time left.
const std::vector<std::string> kDoorSys = {
    "COM2:", "2400", "1", "3", "19200", "Y", "N", "Y", "N", "DOOR NAME", "DALLAS, TX", "", "", "", "30", "", "", "", "99",
};

// An empty edit list leaves the table as it is. The expected values are field names with their
// values as text, and only the fields listed are compared.
struct UserinfoCase {
  const char* name;
  std::vector<Edit> edits;
  std::vector<std::pair<std::string, std::string>> expect;
};

class UserinfoDatTest : public LineDropTest {
 protected:
  // Calls the reader without a configuration file or a DOOR.SYS, so fields that only DOOR.SYS
  // supplies are not filled here.
  Ending Read(FakeDoor& d, const std::string& text) {
    WriteFile("userinfo.dat", text);
    FreshCaller(d, "USERINFO.DAT");
    return RunReader(d, ReadUserinfoDat);
  }
  // Starts a call through the configuration file, as the BBS does.
  Ending Start(FakeDoor& d) {
    WriteFile("door.cfg", "USERINFO.DAT\r\nThe Saucer Pad\r\nSam\r\nSysop\r\n");
    // Starts from an empty record, so every expected value must come from the files of this start.
    d.s.caller = CallerInfo{};
    d.s.commandLine = "door.cfg";
    return RunReader(d, ReadDropFile);
  }
};

TEST_F(UserinfoDatTest, ReadsTheTable) {
  // The time is cut to five characters before it is trimmed: 10:30AM gives 10:30, minute 10 * 60 +
  // 30 = 630, and a blank before 9:05 still gives minute 545.
  const UserinfoCase cases[] = {
      {"every line",
       {},
       {{"dropFormat", "8"},
        {"userName", "JOHN SMITH"},
        {"connectRate", "9600"},
        {"errorCorrected", "1"},
        {"logonTime", "10:30"},
        {"logonMinute", "630"},
        {"minutesLeft", "45"},
        {"aliasName", "SPACEMAN"},
        {"lastScanDate", "12/20/93"}}},
      {"error correction only for Y", {{5, "y"}}, {{"errorCorrected", "0"}}},
      {"logon time with a blank before it", {{6, " 9:05"}}, {{"logonTime", "9:05"}, {"logonMinute", "545"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeDoor d;
    Ending e = Read(d, FileText(kUserinfo, tc.edits));
    ASSERT_FALSE(e.error || e.exitCode);
    ExpectFields(d.s.caller, tc.expect);
  }
}

TEST_F(UserinfoDatTest, StartReadsDoorSysFirstThenOverridesFromUserinfo) {
  WriteFile("door.sys", FileText(kDoorSys));
  WriteFile("userinfo.dat", FileText(kUserinfo));
  FakeDoor d;
  Ending e = Start(d);
  ASSERT_FALSE(e.error || e.exitCode);
  // Name, rate and minutes differ between the two files, so they show which was read last. City,
  // security level, node and ports occur only in DOOR.SYS and must survive the second reader.
  ExpectFields(d.s.caller, {{"dropFormat", "8"},
                            {"userName", "JOHN SMITH"},
                            {"connectRate", "9600"},
                            {"minutesLeft", "45"},
                            {"city", "DALLAS, TX"},
                            {"securityLevel", "30"},
                            {"nodeNumber", "3"},
                            {"comPort", "2"},
                            {"portRate", "19200"},
                            {"localMode", "0"}});
  EXPECT_EQ(d.s.caller.dropFilePath, "USERINFO.DAT");
  // The carried lines must be those of USERINFO.DAT, since that is the file written back.
  EXPECT_EQ(d.s.caller.DropLine(19), "12/20/93");
}

TEST_F(UserinfoDatTest, StartReportsWhicheverFileIsMissing) {
  const std::pair<const char*, const char*> cases[] = {{"door.sys", "in Line 30 "}, {"userinfo.dat", "in Line 75 "}};
  for (const auto& [missing, logged] : cases) {
    SCOPED_TRACE(missing);
    // Both files are written again each round because the round before removed one.
    WriteFile("door.sys", FileText(kDoorSys));
    WriteFile("userinfo.dat", FileText(kUserinfo));
    std::filesystem::remove(missing);
    // An old log could satisfy the search below with an entry from an earlier start.
    std::filesystem::remove(kErrorLog);
    FakeDoor d;
    Ending e = Start(d);
    EXPECT_EQ(e.exitCode, kExitConfiguration);
    EXPECT_NE(FileBytes(kErrorLog).find(std::string("ERROR #  53  ") + logged), std::string::npos);
  }
}

TEST_F(UserinfoDatTest, LoneLfAndCrLineEndsReadTheSame) {
  for (const char* eol : {"\n", "\r"}) {
    FakeDoor d;
    ASSERT_FALSE(Read(d, FileText(kUserinfo, {}, kAllLines, eol)).error);
    EXPECT_EQ(d.s.caller.lastScanDate, "12/20/93");
  }
}

TEST_F(UserinfoDatTest, ShortFileRunsWithEmptyLines) {
  // Only two lines exist; the others read as empty text, which gives 0 for numbers and for the
  // logon minute.
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kUserinfo, {}, 2)).error);
  ExpectFields(d.s.caller, {{"connectRate", "9600"}, {"minutesLeft", "0"}, {"logonMinute", "0"}, {"aliasName", ""}});
}

TEST_F(UserinfoDatTest, ANumberThatCannotGoBackAs16BitsIsRefusedAtTheStart) {
  for (size_t line : {8, 10, 11, 13}) {
    SCOPED_TRACE(line);
    FakeDoor d;
    Ending e = Read(d, FileText(kUserinfo, {{line, "40000"}}));
    EXPECT_EQ(e.error, 6);
    EXPECT_EQ(e.location, 75);
  }
  FakeDoor d;
  EXPECT_FALSE(Read(d, FileText(kUserinfo, {{17, "40000"}})).error);  // a 32-bit line
}

TEST_F(UserinfoDatTest, RoundTripKeepsTheCarriedLines) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kUserinfo)).error);
  d.s.caller.minutesRemaining = 33;
  WriteUserinfoDat(d.s.caller);
  EXPECT_EQ(FileBytes("userinfo.dat"), FileText(kUserinfo, {{8, "33"}, {10, "2"}, {18, "4"}}));
}

TEST_F(UserinfoDatTest, LogOffWritesYOnLine16) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kUserinfo, {{5, "N"}})).error);
  d.s.caller.minutesRemaining = 33;
  d.s.caller.logoffOnExit = 1;
  WriteUserinfoDat(d.s.caller);
  EXPECT_EQ(FileBytes("userinfo.dat"), FileText(kUserinfo, {{5, "N"}, {8, "33"}, {10, "2"}, {16, "Y"}, {18, "4"}}));
}

TEST_F(UserinfoDatTest, CorruptedFilesNeverCrash) {
  // The writer takes part because it converts the carried lines once more, after the reader has
  // accepted them.
  SweepCorruptions("userinfo.dat", FileText(kUserinfo), ReadUserinfoDat, WriteUserinfoDat);
}

}  // namespace
}  // namespace kx
