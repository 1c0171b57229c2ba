/*
 * Runs the PCBOARD.SYS reader and write-back against small binary files built from fixtures. A
 * test shapes the fixtures, writes them to disk, reads them into a caller record, and then checks
 * that record or changes it and writes it back. Write-back tests compare whole files, so a byte
 * changed outside the expected fields fails as surely as a wrong value. The failure tests pin down
 * which errors reach the caller as numbers, which end in an exit, and that a refused write-back
 * leaves the files as they were.
 */
#include "dropfiles/pcboard_sys.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/le.h"
#include "dropfiles/getsys.h"
#include "dropfiles/pcboard_fixture.h"
#include "dropfiles/putsys.h"
#include "dropfiles/read_drop_file.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

using namespace kx::pcbtest;

// Bytes after the 128-byte record; the door must neither read nor disturb them.
const std::string kSysTrailer = "TRAILER";

// The fixtures are plain members, so a test changes them first and calls WriteFiles after; a
// change made later never reaches the disk. Tests that loop over cases must reset them, or one
// case's settings leak into the next.
class PcboardSysTest : public TempDirTest {
 protected:
  // Writes the fixture files, named in other cases than the paths that find them.
  void WriteFiles() {
    // The trailer makes the file longer than the 128-byte record, so a write-back that truncated
    // or rewrote the whole file would show up as a missing or altered tail.
    WriteFile("pcboard.sys", sys.Bytes() + kSysTrailer);
    WriteFile("Pcboard.Dat", dat);
    // Someone else's record goes first, which puts the caller in record 2, at offset (2 - 1) *
    // pcbuser::kSize. An off-by-one in the record number would read or overwrite otherUser
    // instead.
    WriteFile("users", otherUser + user.Bytes());
  }
  // Calls the reader directly, without the start-up configuration, so what it throws reaches the
  // test itself. The upper-case path must find the lower-case file on disk.
  void Read(FakeDoor& d) {
    d.s.caller.dropFilePath = "PCBOARD.SYS";
    ReadPcboardSys(d.s);
  }

  PcbSysFixture sys;
  PcbUserFixture user;
  std::string otherUser = Pattern(pcbuser::kSize, 77);  // record 1, someone else's
  std::string dat = PcboardDat();
};

TEST_F(PcboardSysTest, ReadsEveryField) {
  WriteFiles();
  FakeDoor d;
  Read(d);
  const CallerInfo& c = d.s.caller;
  EXPECT_EQ(c.dropFormat, kDropPcboardSys);
  EXPECT_EQ(c.screenOn, -1);
  EXPECT_EQ(c.printerOn, 0);
  EXPECT_EQ(c.pageBell, -1);
  EXPECT_EQ(c.callerAlarm, 0);
  EXPECT_EQ(c.sysopFlag, "");
  EXPECT_EQ(c.errorCorrected, 1);
  EXPECT_EQ(c.graphicsText, "Y");
  EXPECT_EQ(c.colorGraphics, -1);
  EXPECT_EQ(c.portRate, "38400");
  EXPECT_EQ(c.connectRate, "9600");
  EXPECT_EQ(c.userRecord, 2);
  EXPECT_EQ(c.firstName, "JOHN");
  EXPECT_EQ(c.password, "SECRET");
  // The logon time is checked both as minutes since midnight and as text: 10 * 60 + 30 = 630 for
  // 10:30.
  EXPECT_EQ(c.logonMinute, 630);
  EXPECT_EQ(c.minutesUsed, 5);
  EXPECT_EQ(c.logonTime, "10:30");
  EXPECT_EQ(c.timeAllowed, 60);
  // The allowance is kept in kilobytes in the file and in bytes in the caller record, so 500
  // becomes 512000.
  EXPECT_EQ(c.downloadBytesAllowed, 500 * 1024);
  EXPECT_EQ(c.conference, "2");
  EXPECT_EQ(c.userName, "JOHN Q SMITH");
  EXPECT_EQ(c.minutesLeft, 45);
  EXPECT_EQ(c.nodeNumber, 3);
  EXPECT_EQ(c.comPort, 2);
  EXPECT_EQ(c.usersFilePath, "USERS");
  EXPECT_EQ(c.callerLogPath, "CALLER");
  EXPECT_EQ(c.city, "DALLAS, TX");
  EXPECT_EQ(c.dataPhone, "214-555-0101");
  EXPECT_EQ(c.homePhone, "214-555-0199");
  // The last date on is turned round from the stored 931224 to month-day-year, while the last scan
  // and expiration dates stay year first.
  EXPECT_EQ(c.lastDateOn, "12-24-93");
  EXPECT_EQ(c.expertMode, "N");
  EXPECT_EQ(c.protocol, "Z");
  EXPECT_EQ(c.lastScanDate, "931220");
  EXPECT_EQ(c.securityLevel, 20);
  EXPECT_EQ(c.timesOn, 42);
  EXPECT_EQ(c.pageLength, 23);
  EXPECT_EQ(c.uploads, 7);
  EXPECT_EQ(c.downloads, -3);
  // The comment keeps its padding: 13 characters of text and 17 blanks fill the 30-byte field.
  EXPECT_EQ(c.userComment, "LIKES SAUCERS" + std::string(17, ' '));
  EXPECT_EQ(c.elapsedTimeOn, 12);
  EXPECT_EQ(c.expirationDate, "951231");
  // The raw records are kept as well as the decoded fields, since the write-back starts from them.
  // The trailer must not be part of the kept one.
  EXPECT_EQ(c.pcboardSysRecord, sys.Bytes());
  EXPECT_EQ(c.pcbUserRecord, user.Bytes());
}

// setup changes the fixtures before they are written to disk; check looks at the caller record
// after the read.
struct EdgeCase {
  const char* name;
  std::function<void(PcbSysFixture&, PcbUserFixture&, std::string& pcbDat)> setup;
  std::function<void(const CallerInfo&)> check;
};

TEST_F(PcboardSysTest, EdgeCases) {
  const EdgeCase cases[] = {
      {"mixed-case Local", [](auto& s, auto&, auto&) { s.connect = "Local"; },
       [](const CallerInfo& c) { EXPECT_EQ(c.connectRate, "LOCAL"); }},
      {"kilobytes of -1", [](auto& s, auto&, auto&) { s.kb = -1; },
       [](const CallerInfo& c) { EXPECT_EQ(c.downloadBytesAllowed, -1024); }},
      {"graphics byte 7", [](auto& s, auto&, auto&) { s.graphics = "\x07"; },
       [](const CallerInfo& c) {
         EXPECT_EQ(c.colorGraphics, 0);
         EXPECT_EQ(c.graphicsText, "N");
       }},
      {"blank sysop flag and line 78 of -1", [](auto&, auto&, auto& pcbDat) { pcbDat = PcboardDat("USERS", "CALLER", "-1"); },
       [](const CallerInfo& c) { EXPECT_EQ(c.sysopFlag, "X"); }},
      {"sysop flag N is kept", [](auto& s, auto&, auto& pcbDat) {
         // A flag already present in PCBOARD.SYS wins: -1 in PCBOARD.DAT gives "X" only when the
         // flag is blank, as in the case before.
         s.sysop = "N";
         pcbDat = PcboardDat("USERS", "CALLER", "-1");
       },
       [](const CallerInfo& c) { EXPECT_EQ(c.sysopFlag, "N"); }},
      {"node and security bytes are unsigned", [](auto& s, auto& u, auto&) {
         // Taken as signed bytes these would come out as -56, -6 and -1.
         s.node = 200;
         u.security = 250;
         u.pageLength = 255;
       },
       [](const CallerInfo& c) {
         EXPECT_EQ(c.nodeNumber, 200);
         EXPECT_EQ(c.securityLevel, 250);
         EXPECT_EQ(c.pageLength, 255);
       }},
      {"user file path is taken as read", [](auto&, auto&, auto& pcbDat) { pcbDat = PcboardDat("./USERS"); },
       [](const CallerInfo& c) { EXPECT_EQ(c.usersFilePath, "./USERS"); }},
      {"non-digit port", [](auto& s, auto&, auto&) { s.comPort = "X"; },
       [](const CallerInfo& c) { EXPECT_EQ(c.comPort, 0); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    sys = PcbSysFixture();
    user = PcbUserFixture();
    dat = PcboardDat();
    tc.setup(sys, user, dat);
    WriteFiles();
    FakeDoor d;
    Read(d);
    tc.check(d.s.caller);
  }
}

// The file beside the drop file names a user file that does not exist, so falling back to it would
// end in an error instead of quietly passing.
TEST_F(PcboardSysTest, PcbdatNamesTheConfigurationFile) {
  WriteFiles();
  WriteFile("pcboard.dat", PcboardDat("NO-SUCH-FILE"));  // beside the drop file, must not be used
  std::filesystem::create_directory("cfg");
  WriteFile("cfg/main.dat", PcboardDat("USERS", "LOGS/CALLER"));
  setenv("PCBDAT", "cfg/main.dat", 1);
  FakeDoor d;
  Read(d);
  EXPECT_EQ(d.s.caller.callerLogPath, "LOGS/CALLER");
  EXPECT_EQ(d.s.caller.city, "DALLAS, TX");
}

// Goes through ReadDropFile and a configuration file rather than the reader alone, because
// localMode is checked here as the result of the whole start-up.
TEST_F(PcboardSysTest, StartUpWithLocalConnectGivesALocalCall) {
  sys.connect = "LoCaL";
  WriteFiles();
  WriteFile("door.cfg", "PCBOARD.SYS\r\nThe Saucer Pad\r\nSam\r\nSysop\r\n");
  FakeDoor d;
  d.s.commandLine = "door.cfg";
  ReadDropFile(d.s);
  EXPECT_EQ(d.s.caller.dropFormat, kDropPcboardSys);
  EXPECT_EQ(d.s.caller.localMode, 1);
  EXPECT_EQ(d.s.caller.userName, "JOHN Q SMITH");
}

// In the outcome, the first value is the number of an error that came out of the reader and the
// second tells whether the program exited instead. An exit may still leave its error in the log,
// as the missing PCBOARD.SYS does with 53.
struct BadFileCase {
  const char* name;
  int format;
  std::function<void()> spoil;  // run after the good files are written
  Outcome outcome;
  const char* errorLog;  // expected in PORTICO.ERR ("" for none)
};

TEST_F(PcboardSysTest, BadFilesEndThroughTheTrapOrAnExit) {
  const std::string sysBytes = PcbSysFixture().Bytes();
  const BadFileCase cases[] = {
      {"PCBOARD.SYS missing", kDropPcboardSys, [] { std::filesystem::remove("pcboard.sys"); }, {0, true},
       "ERROR #  53  in Line 50 "},
      {"PCBOARD.SYS empty", kDropPcboardSys, [] { WriteFile("pcboard.sys", ""); }, {62, false}, ""},
      {"PCBOARD.SYS of 127 bytes", kDropPcboardSys, [&] { WriteFile("pcboard.sys", sysBytes.substr(0, 127)); },
       {62, false}, ""},
      {"PCBOARD.SYS is a directory", kDropPcboardSys,
       [] {
         std::filesystem::remove("pcboard.sys");
         std::filesystem::create_directory("pcboard.sys");
       },
       {0, true}, "ERROR #  75  in Line 50 "},
      {"connect rate blank", kDropPcboardSys,
       [] {
         // A blank connect rate is a deliberate silent end, so this case expects an exit with
         // nothing logged.
         PcbSysFixture f;
         f.connect = "";
         WriteFile("pcboard.sys", f.Bytes());
       },
       {0, true}, ""},
      {"PCBOARD.DAT missing", kDropPcboardSys, [] { std::filesystem::remove("Pcboard.Dat"); }, {53, false}, ""},
      {"PCBOARD.DAT of 118 lines", kDropPcboardSys,
       [] { WriteFile("Pcboard.Dat", PcboardDat("USERS", "CALLER", "0", 118)); }, {62, false}, ""},
      {"PCBOARD.DAT binary", kDropPcboardSys, [] { WriteFile("Pcboard.Dat", Pattern(5000, 0)); }, {62, false}, ""},
      {"user file missing", kDropPcboardSys, [] { std::filesystem::remove("users"); }, {53, false}, ""},
      {"user record 0", kDropPcboardSys,
       [] {
         PcbSysFixture f;
         f.userRecord = 0;
         WriteFile("pcboard.sys", f.Bytes());
       },
       {63, false}, ""},
      {"user record negative", kDropPcboardSys,
       [] {
         // Record numbers below 1 have no place in the file; -32768 is the lowest a signed 16-bit
         // field can hold and must give 63 just as 0 does.
         PcbSysFixture f;
         f.userRecord = -32768;
         WriteFile("pcboard.sys", f.Bytes());
       },
       {63, false}, ""},
      {"user record cut short", kDropPcboardSys,
       [] { WriteFile("users", Pattern(pcbuser::kSize + 399, 0)); }, {62, false}, ""},
      {"user record beyond the end", kDropPcboardSys,
       [] {
         // The user file holds two records, so record 9 is a valid number whose bytes are past the
         // end: 62, not 63.
         PcbSysFixture f;
         f.userRecord = 9;
         WriteFile("pcboard.sys", f.Bytes());
       },
       {62, false}, ""},
      {"PCBOARD.SYS beside USERS.SYS missing", kDropUsersSys, [] { std::filesystem::remove("pcboard.sys"); },
       {53, false}, ""},
      {"PCBOARD.SYS beside USERS.SYS short", kDropUsersSys, [&] { WriteFile("pcboard.sys", sysBytes.substr(0, 100)); },
       {0, true}, "ERROR #  62  in Line 55 "},
      {"USERS.SYS missing", kDropUsersSys, [] { std::filesystem::remove("users.sys"); }, {53, false}, ""},
      {"USERS.SYS empty", kDropUsersSys, [] { WriteFile("users.sys", ""); }, {62, false}, ""},
      {"USERS.SYS of 257 bytes", kDropUsersSys,
       [] { WriteFile("users.sys", UsersSysFixture().Bytes().substr(0, 257)); }, {62, false}, ""},
      {"USERS.SYS version 1500 of 258 bytes", kDropUsersSys,
       [] {
         UsersSysFixture u;
         u.version = 1500;
         WriteFile("users.sys", u.Bytes().substr(0, 258));
       },
       {62, false}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // One case leaves a directory under this name, which would keep WriteFiles from creating the
    // file again. The old error log goes too, so that each case sees just its own entries.
    std::filesystem::remove_all("pcboard.sys");
    std::filesystem::remove("PORTICO.ERR");
    WriteFiles();
    WriteFile("users.sys", UsersSysFixture().Bytes());
    tc.spoil();
    FakeDoor d;
    EXPECT_EQ(RunReader(d, tc.format), tc.outcome);
    std::string log = FileOrEmpty("PORTICO.ERR");
    if (*tc.errorLog)
      EXPECT_NE(log.find(tc.errorLog), std::string::npos) << log;
    else
      EXPECT_EQ(log, "");
  }
}

TEST_F(PcboardSysTest, ShortPcboardSysBesideUsersSysSaysSo) {
  WriteFiles();
  WriteFile("users.sys", UsersSysFixture().Bytes());
  WriteFile("pcboard.sys", "-1");
  FakeDoor d;
  EXPECT_EQ(RunReader(d, kDropUsersSys), (Outcome{0, true}));
  std::string screen;
  // Joins the 25 rows of 80 cells into one string, so the message is found wherever on the screen
  // it was put.
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) screen += static_cast<char>(d.local.GetCell(row, col).ch);
  EXPECT_NE(screen.find("Error reading PCBOARD.SYS"), std::string::npos);
}

// change edits the caller record after the read; expect makes the matching edit to fresh fixtures,
// which then stand for the files wanted on disk.
struct WriteCase {
  const char* name;
  std::function<void(CallerInfo&)> change;
  std::function<void(PcbSysFixture&, PcbUserFixture&)> expect;
};

TEST_F(PcboardSysTest, NormalReturnRewritesOnlyTheListedFields) {
  const WriteCase cases[] = {
      {"time left",
       [](CallerInfo& c) {
         c.minutesRemaining = 12;
         c.minutesUsed = 7;
       },
       [](PcbSysFixture& s, PcbUserFixture&) {
         s.minutesLeft = 12;
         s.minutesUsed = 7;
       }},
      {"the caller's changes",
       [](CallerInfo& c) {
         c.securityLevel = 255;
         c.city = "AUSTIN, TX";
         c.pageLength = 0;
         c.uploads = 70000;
         c.timesOn = 43;
         c.userComment = "A COMMENT LONGER THAN THIRTY BYTES IS CUT";
         c.screenOn = 0;
         c.callerAlarm = -1;
         c.sysopFlag = "N";
         c.graphicsText = "N";
       },
       [](PcbSysFixture& s, PcbUserFixture& u) {
         u.security = 255;
         u.city = "AUSTIN, TX";
         u.pageLength = 0;
         // A count too large for its 16-bit field wraps without an error: 70000 - 65536 = 4464.
         // The security level is treated differently and is refused when it does not fit.
         u.uploads = static_cast<int16_t>(70000 - 65536);
         u.timesOn = 43;
         u.comment = "A COMMENT LONGER THAN THIRTY B";
         s.screen = " 0";
         s.alarm = "-1";
         s.sysop = "N";
         s.graphics = "N";
       }},
      {"allowance in whole kilobytes", [](CallerInfo& c) { c.downloadBytesAllowed = 100 * 1024 + 1000; },
       [](PcbSysFixture& s, PcbUserFixture&) { s.kb = 100; }},
      {"12-24-93 is stored as 931224, 01-02-94 as 940102", [](CallerInfo& c) { c.lastDateOn = "01-02-94"; },
       [](PcbSysFixture&, PcbUserFixture& u) { u.lastDateOn = "940102"; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    sys = PcbSysFixture();
    user = PcbUserFixture();
    WriteFiles();
    FakeDoor d;
    Read(d);
    // The write-back takes the time left from minutesRemaining, so the value read is carried over
    // here; otherwise the field could differ in cases that do not mean to change it.
    d.s.caller.minutesRemaining = d.s.caller.minutesLeft;
    tc.change(d.s.caller);
    ASSERT_TRUE(WriteBackDropFile(d.s));

    PcbSysFixture wantSys;
    PcbUserFixture wantUser;
    wantSys.language = "EN  ";  // written back trimmed
    tc.expect(wantSys, wantUser);
    EXPECT_EQ(FileOrEmpty("pcboard.sys"), wantSys.Bytes() + kSysTrailer);
    EXPECT_EQ(FileOrEmpty("users"), otherUser + wantUser.Bytes());
    EXPECT_FALSE(PlainFileExists("CALLER3"));
  }
}

TEST_F(PcboardSysTest, LogOffBlanksPcboardSysAndAppendsToTheCallerLogOfTheNode) {
  WriteFiles();
  // One whole 64-byte record followed by 7 stray bytes: the new records must start at offset 64,
  // not at the end of the file, 71.
  const std::string earlier = std::string(62, 'E') + "\r\n";
  WriteFile("CALLER3", earlier + "PARTIAL");  // a torn record is overwritten
  FakeDoor d;
  Read(d);
  CallerInfo& c = d.s.caller;
  c.logoffOnExit = 1;
  c.doorTitle = "Kestrix";
  c.minutesUsed = 17;
  c.minutesRemaining = 3;
  ASSERT_TRUE(WriteBackDropFile(d.s));

  // Nine bytes of flags and 119 blanks make up the 128-byte record, so nothing of the caller
  // remains in it.
  EXPECT_EQ(FileOrEmpty("pcboard.sys"), "-1 0-1 0 " + std::string(119, ' ') + kSysTrailer);
  auto line = [](std::string t) { return t + std::string(62 - t.size(), ' ') + "\r\n"; };
  EXPECT_EQ(FileOrEmpty("CALLER3"), earlier + line("      Logged off from (Kestrix)") + line("      Minutes Used: 17") +
                                        line("12-21-95 (11:05) (3) JOHN Q SMITH Off Normally") +
                                        std::string(62, '*') + "\r\n");
  EXPECT_EQ(FileOrEmpty("users"), otherUser + user.Bytes());
}

TEST(CallerLogTest, NameFollowsTheNodeAndRecordsAreCut) {
  CallerInfo c;
  c.callerLogPath = "C:\\PCB\\CALLER";
  // The node number is appended only when it is above zero.
  const std::pair<int16_t, const char*> cases[] = {{3, "C:\\PCB\\CALLER3"}, {12, "C:\\PCB\\CALLER12"},
                                                   {0, "C:\\PCB\\CALLER"}, {-1, "C:\\PCB\\CALLER"}};
  for (const auto& [node, name] : cases) {
    c.nodeNumber = node;
    EXPECT_EQ(CallerLogName(c), name);
  }
  c.nodeNumber = 3;
  c.doorTitle = std::string(80, 'T');
  std::string log = CallerLogRecords(c, WallTime{2001, 2, 3, 4, 5, 6});
  ASSERT_EQ(log.size(), 4 * callerlog::kSize);
  // The opening text takes 23 of the 62 characters before CR LF, leaving room for 39 of the 80
  // T's; the closing bracket is cut off too.
  EXPECT_EQ(log.substr(0, 64), "      Logged off from (" + std::string(39, 'T') + "\r\n");
  EXPECT_EQ(log.substr(128, 25), "02-03-01 (04:05) (3)  Off");
}

TEST_F(PcboardSysTest, SecurityLevelAboveAByteStopsBeforeAnyFileIsWritten) {
  WriteFiles();
  // The nearest values outside a byte on either side. Nothing may be written in either round, so
  // the files written once serve both.
  for (int32_t level : {256, -1}) {
    SCOPED_TRACE(level);
    FakeDoor d;
    Read(d);
    d.s.caller.securityLevel = level;
    d.s.caller.logoffOnExit = 1;
    try {
      WriteBackDropFile(d.s);
      ADD_FAILURE() << "no error";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.number(), 6);
      EXPECT_EQ(e.location(), kPcboardWriteLocation);
    }
    EXPECT_EQ(FileOrEmpty("pcboard.sys"), sys.Bytes() + kSysTrailer);
    EXPECT_EQ(FileOrEmpty("users"), otherUser + user.Bytes());
    EXPECT_FALSE(PlainFileExists("CALLER3"));
  }
}

TEST_F(PcboardSysTest, UnwritableFileStopsBeforeAnyFileIsWritten) {
  WriteFiles();
  FakeDoor d;
  Read(d);
  d.s.caller.logoffOnExit = 1;
  // The caller log cannot be created in a missing directory. The other two files can be opened, so
  // their unchanged contents show that nothing is written until every file is open.
  d.s.caller.callerLogPath = "no-such-dir/CALLER";
  EXPECT_THROW(WriteBackDropFile(d.s), DoorError);
  EXPECT_EQ(FileOrEmpty("pcboard.sys"), sys.Bytes() + kSysTrailer);
  EXPECT_EQ(FileOrEmpty("users"), otherUser + user.Bytes());
}

TEST_F(PcboardSysTest, CorruptedFilesNeverCrash) {
  CorruptEveryFile(kDropPcboardSys,
                   {{"pcboard.sys", sys.Bytes()}, {"Pcboard.Dat", dat}, {"users", otherUser + user.Bytes()}});
}

}  // namespace
}  // namespace kx
