/*
 * Runs the USERS.SYS reader and its write-back on four real files built from fixtures:
 * pcboard.sys, Pcboard.Dat, users and Users.Sys. Read fills the caller; the write tests then
 * change the caller, call WriteBackDropFile and compare the files byte for byte with what they
 * should hold. The fixtures are members of the test class, so the loops over cases reset the ones
 * they changed before each round.
 */
#include <gtest/gtest.h>

#include <functional>

#include "dropfiles/getsys.h"
#include "dropfiles/pcboard_fixture.h"
#include "dropfiles/pcboard_sys.h"
#include "dropfiles/putsys.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

using namespace kx::pcbtest;

// Must still follow the record after a write-back, which shows that only the record's own bytes
// are replaced.
const std::string kUsersTrailer = "MORE USERS";

class UsersSysTest : public TempDirTest {
 protected:
  void WriteFiles() {
    WriteFile("pcboard.sys", sys.Bytes());
    WriteFile("Pcboard.Dat", PcboardDat());
    // The caller's record is the second one, so a read or write at offset 0 would hit the other
    // user and fail the comparison.
    WriteFile("users", otherUser + user.Bytes());
    WriteFile("Users.Sys", users.Bytes() + kUsersTrailer);
  }
  void Read(FakeDoor& d) {
    d.s.caller.dropFilePath = "USERS.SYS";
    ReadUsersSys(d.s);
  }

  PcbSysFixture sys;
  PcbUserFixture user;
  UsersSysFixture users;
  std::string otherUser = Pattern(pcbuser::kSize, 77);
};

struct VersionCase {
  int16_t version;
  std::string aliasFlag;
  uint8_t expert;
  const char* wantAlias;
  const char* wantExpert;
};

TEST_F(UsersSysTest, ReadsBothVersions) {
  const VersionCase cases[] = {
      {1400, "", 1, "", "Y"},
      {1500, "1", 1, "STARGAZER", "Y"},
      {1500, std::string("\0", 1), 2, "STARGAZER", "N"},  // a NUL flag still takes the alias
      {1500, "0", 0, "", "N"},
      {2000, "Y", 1, "STARGAZER", "Y"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.version);
    users = UsersSysFixture();
    users.version = tc.version;
    users.aliasFlag = tc.aliasFlag;
    users.expert = tc.expert;
    WriteFiles();
    FakeDoor d;
    Read(d);
    const CallerInfo& c = d.s.caller;
    EXPECT_EQ(c.dropFormat, kDropUsersSys);
    // In the 1500 layout the 258-byte record grows by one flag byte and 26 alias bytes, 285 in
    // all.
    EXPECT_EQ(c.usersSysRecord.size(), tc.version >= 1500 ? 285u : 258u);
    EXPECT_EQ(c.aliasName, tc.wantAlias);
    EXPECT_EQ(c.expertMode, tc.wantExpert);
    EXPECT_EQ(c.userName, "JANE DOE");
    EXPECT_EQ(c.city, "TULSA, OK");
    EXPECT_EQ(c.password, "UFO");
    EXPECT_EQ(c.dataPhone, "918-555-0100");
    EXPECT_EQ(c.homePhone, "918-555-0111");
    EXPECT_EQ(c.protocol, "Y");
    EXPECT_EQ(c.securityLevel, 110);
    EXPECT_EQ(c.timesOn, 9);
    EXPECT_EQ(c.pageLength, 24);
    EXPECT_EQ(c.uploads, 4);
    EXPECT_EQ(c.downloads, 6);
    EXPECT_EQ(c.userComment, "SAW LIGHTS");
    EXPECT_EQ(c.elapsedTimeOn, 15);
    // 70000 is more than 16 bits can hold, so the field must be read as 32 bits.
    EXPECT_EQ(c.messagesLeft, 70000);
    // From PCBOARD.SYS, without its password, minutes used and name.
    EXPECT_EQ(c.firstName, "JOHN");
    EXPECT_EQ(c.connectRate, "9600");
    EXPECT_EQ(c.minutesLeft, 45);
    EXPECT_EQ(c.minutesUsed, 0);
    // From the user file, only the dates.
    EXPECT_EQ(c.lastDateOn, "12-24-93");
    EXPECT_EQ(c.lastScanDate, "931220");
    EXPECT_EQ(c.expirationDate, "951231");
  }
}

struct UsersWriteCase {
  int16_t version;
  bool logoff;
  bool local;
  bool wantCallerLog;
};

TEST_F(UsersSysTest, WriteBackRoundTrip) {
  const UsersWriteCase cases[] = {
      {1400, false, false, false},
      {1500, false, false, false},
      {1500, true, false, true},
      {1400, true, true, false},  // no caller-log lines after a local call
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.version) + (tc.logoff ? " log-off" : " return") + (tc.local ? " local" : ""));
    // A log left by an earlier round would fail the rounds that expect none.
    std::filesystem::remove("CALLER3");
    users = UsersSysFixture();
    users.version = tc.version;
    user = PcbUserFixture();
    user.expires = "931224";
    sys = PcbSysFixture();
    if (tc.local) sys.connect = "LOCAL";
    WriteFiles();
    FakeDoor d;
    Read(d);
    CallerInfo& c = d.s.caller;
    c.localMode = tc.local ? 1 : 0;
    c.logoffOnExit = tc.logoff ? 1 : 0;
    c.timeAdjustment = -5;
    c.minutesUsed = 10;
    c.minutesRemaining = 30;
    c.protocol = "X";
    ASSERT_TRUE(WriteBackDropFile(d.s));

    UsersSysFixture wantUsers = users;
    wantUsers.protocol = "X";
    // 15 as read, less 5 adjusted, plus the 10 minutes used only at log-off: 20 or 10.
    wantUsers.elapsed = static_cast<int16_t>(15 - 5 + (tc.logoff ? 10 : 0));
    std::string want = wantUsers.Bytes();
    // From here the expected bytes are patched with what the writer sets itself: the updated flag,
    // the last day at log-off, the time, the expiration day and the alias.
    want[39] = 1;
    if (tc.logoff) want.replace(132, 2, "\xED\x88");  // 1995-12-21 is day 35053
    want.replace(134, 6, "11:05 ");
    // 34326 is 0x8616, stored low byte first.
    want.replace(222, 2, "\x16\x86");  // 931224 is day 34326
    if (tc.version >= 1500) want.replace(259, 26, "STARGAZER" + std::string(17, ' '));
    EXPECT_EQ(FileOrEmpty("Users.Sys"), want + kUsersTrailer);

    PcbUserFixture wantUser = user;  // the caller's values now come from USERS.SYS
    wantUser.city = "TULSA, OK";
    wantUser.dataPhone = "918-555-0100";
    wantUser.homePhone = "918-555-0111";
    wantUser.expert = "Y";
    wantUser.protocol = "X";
    wantUser.security = 110;
    wantUser.timesOn = 9;
    wantUser.pageLength = 24;
    wantUser.uploads = 4;
    wantUser.downloads = 6;
    wantUser.comment = "SAW LIGHTS";
    EXPECT_EQ(FileOrEmpty("users"), otherUser + wantUser.Bytes());

    PcbSysFixture wantSys = sys;  // the language field is left as read
    wantSys.minutesUsed = 10;
    wantSys.minutesLeft = 30;
    // Log-off replaces the whole 128-byte record with 9 characters and 119 blanks; a plain return
    // changes just the minutes.
    EXPECT_EQ(FileOrEmpty("pcboard.sys"), tc.logoff ? "-1 0-1 0 " + std::string(119, ' ') : wantSys.Bytes());
    EXPECT_EQ(PlainFileExists("CALLER3"), tc.wantCallerLog);
  }
}

// setup changes the file before it is read, and change alters the caller afterwards. location
// tells which side of the write-back refused the value.
struct OverflowCase {
  const char* name;
  std::function<void(UsersSysFixture&)> setup;
  std::function<void(CallerInfo&)> change;
  int location;
};

TEST_F(UsersSysTest, ValueThatDoesNotFitStopsBeforeAnyFileIsWritten) {
  // Level 300 fits the 16-bit field of USERS.SYS but is refused by the PCBOARD side, which is
  // built first. 32760 plus 8 minutes used is 32768, one past the limit, and 40000 uploads are
  // past it too.
  const OverflowCase cases[] = {
      {"security level 300 from USERS.SYS", [](UsersSysFixture& u) { u.security = 300; }, [](CallerInfo&) {},
       kPcboardWriteLocation},
      {"minutes used today", [](UsersSysFixture& u) { u.elapsed = 32760; }, [](CallerInfo& c) { c.minutesUsed = 8; },
       kUsersSysWriteLocation},
      {"uploads", [](UsersSysFixture&) {}, [](CallerInfo& c) { c.uploads = 40000; }, kUsersSysWriteLocation},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    users = UsersSysFixture();
    tc.setup(users);
    WriteFiles();
    FakeDoor d;
    Read(d);
    // Without log-off the minutes used would not be added, and the second case would not overflow.
    d.s.caller.logoffOnExit = 1;
    tc.change(d.s.caller);
    try {
      WriteBackDropFile(d.s);
      ADD_FAILURE() << "no error";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.number(), 6);
      EXPECT_EQ(e.location(), tc.location);
    }
    EXPECT_EQ(FileOrEmpty("Users.Sys"), users.Bytes() + kUsersTrailer);
    EXPECT_EQ(FileOrEmpty("users"), otherUser + user.Bytes());
    EXPECT_EQ(FileOrEmpty("pcboard.sys"), sys.Bytes());
    EXPECT_FALSE(PlainFileExists("CALLER3"));
  }
}

// Day 1 is 1 January 1900. 33968 days lie before 1993 and 24 December is day 358 of that year,
// which gives 34326. Months 0 and 13 count as January.
TEST(DayNumberTest, Dates) {
  struct Case {
    int y, m, d;
    int32_t want;
  };
  const Case cases[] = {
      {1993, 12, 24, 34326}, {1995, 12, 21, 35053}, {1900, 1, 1, 1},
      {2000, 3, 1, 36525 + 59 + 1}, {1993, 0, 5, 33968 + 5}, {1993, 13, 5, 33968 + 5},
  };
  for (const auto& c : cases) EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
  EXPECT_EQ(static_cast<uint16_t>(DayNumber(1993, 12, 24)), 0x8616);
}

TEST_F(UsersSysTest, CorruptedFilesNeverCrash) {
  // This version has the longer record, so the alias part is covered as well.
  users.version = 1500;
  CorruptEveryFile(kDropUsersSys, {{"pcboard.sys", sys.Bytes()},
                                   {"Pcboard.Dat", PcboardDat()},
                                   {"users", otherUser + user.Bytes()},
                                   {"Users.Sys", users.Bytes()}});
}

}  // namespace
}  // namespace kx
