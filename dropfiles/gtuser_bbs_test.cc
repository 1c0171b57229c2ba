/*
 * Checks how the single GTUSER.BBS line is split into caller fields, and how port and node come
 * from the configuration lines instead. Cases feed edited lines through the Read helper, or
 * through ReadDropFile for the whole start-up, and compare the resulting fields. Expected minutes
 * depend on the fake clock, which stands at 11:05 unless a test sets it. Further tests cover
 * errors and their locations, and that the file is left untouched afterwards.
 */
#include <gtest/gtest.h>

#include "dropfiles/getsys.h"
#include "dropfiles/line_drop_fixture.h"
#include "dropfiles/putsys.h"
#include "dropfiles/read_drop_file.h"

namespace kx {
namespace {

using namespace kx::linetest;

// Security letter, names, port and connect rates, graphics, last call, the two limits, logon time.
const std::string kGtuser = "A JOHN SMITH 19200,9600 ANSI 12/24/93 60 45 10:30";

struct GtuserCase {
  const char* name;
  std::string line;
  std::vector<std::pair<std::string, std::string>> expect;
};

class GtuserBbsTest : public LineDropTest {
 protected:
  // With no configuration lines given, the reader leaves comPort and nodeNumber as the fresh
  // caller has them.
  Ending Read(FakeDoor& d, const std::string& text, const std::vector<std::string>& config = {}) {
    WriteFile("gtuser.bbs", text);
    FreshCaller(d, "GTUSER.BBS");
    return RunReader(d, [&](Session& s) { ReadGtuserBbs(s, config); });
  }
};

TEST_F(GtuserBbsTest, ReadsTheFields) {
  // Minutes left are the smaller limit less the time since logon: 10:30 is minute 630 and the
  // clock is at 665, so 45 - 35 = 10. Security comes from the character code: A is 65 and 117 - 65
  // = 52. In the line cut short both limits are 0 and its last five characters give logon minute
  // 0, hence 0 - 665 = -665.
  const GtuserCase cases[] = {
      {"every field",
       kGtuser,
       {{"dropFormat", "9"},     {"securityLevel", "52"},    {"firstName", "JOHN"},    {"lastName", "SMITH"},
        {"userName", "JOHN SMITH"}, {"portRate", "19200"},   {"connectRate", "9600"},  {"localMode", "0"},
        {"colorGraphics", "-1"}, {"lastDateOn", "12/24/93"}, {"logonTime", "10:30"},   {"logonMinute", "630"},
        {"minutesLeft", "10"},   {"screenOn", "-1"}}},
      {"letter Z", "Z" + kGtuser.substr(1), {{"securityLevel", "27"}}},
      {"letter a", "a" + kGtuser.substr(1), {{"securityLevel", "26"}}},
      {"letter z", "z" + kGtuser.substr(1), {{"securityLevel", "1"}}},
      {"digit 0", "0" + kGtuser.substr(1), {{"securityLevel", "62"}}},
      {"digit 9", "9" + kGtuser.substr(1), {{"securityLevel", "53"}}},
      {"other character", "#" + kGtuser.substr(1), {{"securityLevel", "63"}}},
      {"high byte", "\xB0" + kGtuser.substr(1), {{"securityLevel", "63"}}},
      {"last name ; is a blank", "A JOHN ; 2400 ANSI 12/24/93 60 45 10:30",
       {{"lastName", " "}, {"userName", "JOHN  "}, {"connectRate", "2400"}, {"portRate", ""}}},
      {"local speed", "A JOHN SMITH LOCAL ANSI 12/24/93 60 45 10:30", {{"connectRate", "LOCAL"}, {"localMode", "1"}}},
      {"no ANSI", "A JOHN SMITH 2400 TTY 12/24/93 60 45 10:30", {{"colorGraphics", "0"}}},
      {"the smaller limit counts", "A JOHN SMITH 2400 ANSI 12/24/93 40 90 10:30", {{"minutesLeft", "5"}}},
      {"a line cut short leaves the rest empty", "A JOHN",
       {{"firstName", "JOHN"}, {"lastName", ""}, {"connectRate", ""}, {"lastDateOn", ""}, {"minutesLeft", "-665"}}},
      {"empty line", "", {{"securityLevel", "63"}, {"userName", " "}, {"logonMinute", "0"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeDoor d;
    Ending e = Read(d, tc.line + "\r\n");
    ASSERT_FALSE(e.error || e.exitCode);
    ExpectFields(d.s.caller, tc.expect);
  }
}

TEST_F(GtuserBbsTest, LoggedOnBeforeMidnightGainsTheDaysMinutes) {
  FakeDoor d;
  // The clock is set to ten past midnight, before the logon time of 23:50 in minutes, so the
  // elapsed time comes out negative and adds to the limit.
  d.clock.Set({1995, 12, 22, 0, 10, 0});
  ASSERT_FALSE(Read(d, "A JOHN SMITH 2400 ANSI 12/24/93 60 45 23:50").error);
  EXPECT_EQ(d.s.caller.logonMinute, 1430);
  EXPECT_EQ(d.s.caller.minutesLeft, 45 + 1420);  // elapsed is 10 - 1430 = -1420
}

TEST_F(GtuserBbsTest, PortAndNodeComeFromTheConfigurationFile) {
  const std::vector<std::string> config = {"GTUSER.BBS", "Board", "Sam", "Sysop"};
  struct {
    std::vector<std::string> extra;
    int comPort, node;
  } cases[] = {{{}, 0, 0}, {{"2"}, 2, 0}, {{" 2 ", "3"}, 2, 3}, {{"0", "-4"}, 1, 1}};
  for (const auto& tc : cases) {
    std::vector<std::string> lines = config;
    lines.insert(lines.end(), tc.extra.begin(), tc.extra.end());
    SCOPED_TRACE(lines.size());
    FakeDoor d;
    ASSERT_FALSE(Read(d, kGtuser, lines).error);
    EXPECT_EQ(d.s.caller.comPort, tc.comPort);
    EXPECT_EQ(d.s.caller.nodeNumber, tc.node);
  }
}

TEST_F(GtuserBbsTest, StartPassesTheConfigurationLines) {
  WriteFile("door.cfg", "GTUSER.BBS\r\nThe Saucer Pad\r\nSam\r\nSysop\r\n3\r\n4\r\n");
  WriteFile("gtuser.bbs", kGtuser + "\r\n");
  FakeDoor d;
  d.s.caller = CallerInfo{};
  d.s.commandLine = "door.cfg";
  Ending e = RunReader(d, ReadDropFile);
  ASSERT_FALSE(e.error || e.exitCode);
  ExpectFields(d.s.caller, {{"dropFormat", "9"}, {"comPort", "3"}, {"nodeNumber", "4"}, {"userName", "JOHN SMITH"}});
}

TEST_F(GtuserBbsTest, OverflowsEndThroughTheTrap) {
  FakeDoor d;
  // Each limit fits 32 bits, but 99999 - 35 = 99964 does not fit the int16 minutesLeft, so the
  // error carries the drop file's location.
  Ending e = Read(d, "A JOHN SMITH 2400 ANSI 12/24/93 99999 99999 10:30");
  EXPECT_EQ(e.error, 6);
  EXPECT_EQ(e.location, 45);
  FakeDoor d2;
  // The port is converted before the drop file is opened, so 70000 fails with the configuration
  // file's location, 5, not 45.
  e = Read(d2, kGtuser, {"GTUSER.BBS", "Board", "Sam", "Sysop", "70000"});
  EXPECT_EQ(e.error, 6);
  EXPECT_EQ(e.location, 5);
}

TEST_F(GtuserBbsTest, MissingFileIsReportedAtLocation45) {
  ExpectMissingFileReported([](Session& s) { ReadGtuserBbs(s, {}); }, "GTUSER.BBS", 45);
}

TEST_F(GtuserBbsTest, IsNeverWrittenBack) {
  FakeDoor d;
  // The line ends in a bare LF, so rewriting it with CR LF would show in the byte comparison
  // below.
  ASSERT_FALSE(Read(d, kGtuser + "\n").error);
  d.s.caller.minutesRemaining = 1;
  // Leaving this format unwritten still counts as success, so the result is true.
  EXPECT_TRUE(WriteBackDropFile(d.s));
  EXPECT_EQ(FileBytes("gtuser.bbs"), kGtuser + "\n");
}

TEST_F(GtuserBbsTest, CorruptedFilesNeverCrash) {
  // The writer argument is null because this format has none; only reading is exercised.
  SweepCorruptions("gtuser.bbs", kGtuser + "\r\n", [](Session& s) { ReadGtuserBbs(s, {}); }, nullptr);
}

}  // namespace
}  // namespace kx
