/*
 * Checks that DORINFOx.DEF files are read into the right caller fields and written back with only
 * the intended lines changed. Sample lines are edited or cut by FileText, written to disk and read
 * into a fresh FakeDoor, whose fields are then compared. The write tests read first, because the
 * writer reuses lines the reader kept, then set minutesRemaining and compare the whole file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/text.h"
#include "dropfiles/getsys.h"
#include "dropfiles/line_drop_fixture.h"
#include "dropfiles/putsys.h"

namespace kx {
namespace {

using namespace kx::linetest;

const std::vector<std::string> kDorinfo = {
    "THE SAUCER PAD", "SAM", "SYSOP", "COM2", "2400 BAUD,N,8,1", "0", "JOHN", "SMITH", "DALLAS, TX", "1", "30", "45", "-1",
};

struct DorinfoCase {
  const char* name;
  const char* path;  // the drop-file path; the file is written as its lower-case name
  std::vector<Edit> edits;
  std::vector<std::pair<std::string, std::string>> expect;
};

class DorinfoDefTest : public LineDropTest {
 protected:
  // The file gets a lower-case name while the caller's path is upper case by default, so a read
  // succeeds only if the name is found regardless of case.
  Ending Read(FakeDoor& d, const std::string& text, const std::string& path = "DORINFO1.DEF") {
    WriteFile("dorinfo1.def", text);
    FreshCaller(d, path);
    return RunReader(d, ReadDorinfoDef);
  }
};

TEST_F(DorinfoDefTest, ReadsTheTable) {
  std::filesystem::create_directory("bbs");
  // The format carries no logon time, so 11:05 comes from the fake door's clock, and 11 * 60 + 5
  // gives minute 665. Each case lists only the fields its edit is meant to affect.
  const DorinfoCase cases[] = {
      {"every line",
       "dorinfo1.def",
       {},
       {{"dropFormat", "6"},        {"comPortText", "COM2"},    {"comPort", "2"},           {"connectRate", "2400"},
        {"portRate", "2400"},       {"localMode", "0"},         {"firstName", "JOHN"},      {"lastName", "SMITH"},
        {"userName", "JOHN SMITH"}, {"city", "DALLAS, TX"},     {"graphicsText", "1"},      {"colorGraphics", "-1"},
        {"securityLevel", "30"},    {"minutesLeft", "45"},      {"nodeNumber", "1"},        {"screenOn", "-1"},
        {"timesOn", "1"},           {"lastDateOn", "01-01-80"}, {"logonTime", "11:05"},     {"logonMinute", "665"}}},
      {"node digit from the name", "bbs/dorinfo3.def", {}, {{"nodeNumber", "3"}}},
      {"name without a digit is node 1", "bbs/dorinfo.def", {}, {{"nodeNumber", "1"}}},
      {"digit 0 is node 1", "dorinfo0.def", {}, {{"nodeNumber", "1"}}},
      {"port COM0 is a local call",
       "dorinfo1.def",
       {{4, "COM0"}},
       {{"comPort", "0"}, {"connectRate", "LOCAL"}, {"portRate", "LOCAL"}, {"localMode", "1"}}},
      {"graphics 0 is plain text", "dorinfo1.def", {{10, "0"}}, {{"colorGraphics", "0"}}},
      {"speed line without a blank gives no rate", "dorinfo1.def", {{5, "2400"}}, {{"connectRate", ""}}},
      {"padded lines are trimmed", "dorinfo1.def", {{7, "  JOHN "}, {12, " 45 "}},
       {{"userName", "JOHN SMITH"}, {"minutesLeft", "45"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    WriteFile(tc.path, FileText(kDorinfo, tc.edits));
    // A new door for each case keeps fields set by one case, such as localMode, out of the next.
    FakeDoor d;
    FreshCaller(d, Upper(tc.path));
    Ending e = RunReader(d, ReadDorinfoDef);
    ASSERT_FALSE(e.error || e.exitCode);
    ExpectFields(d.s.caller, tc.expect);
  }
}

TEST_F(DorinfoDefTest, ShortAndEmptyFilesRunWithEmptyLines) {
  FakeDoor d;
  // Nine lines end with the city, so graphics, security and minutes are read as empty: colour
  // stays on and both numbers become 0.
  ASSERT_FALSE(Read(d, FileText(kDorinfo, {}, 9)).error);
  ExpectFields(d.s.caller, {{"userName", "JOHN SMITH"}, {"securityLevel", "0"}, {"minutesLeft", "0"}, {"colorGraphics", "-1"}});
  FakeDoor e;
  ASSERT_FALSE(Read(e, "").error);
  // The user name is one blank because the reader joins two empty names with a blank between them.
  ExpectFields(e.s.caller, {{"userName", " "}, {"comPort", "0"}, {"connectRate", "LOCAL"}, {"nodeNumber", "1"}});
}

TEST_F(DorinfoDefTest, LoneLfAndCrLineEndsReadTheSame) {
  for (const char* eol : {"\n", "\r"}) {
    FakeDoor d;
    ASSERT_FALSE(Read(d, FileText(kDorinfo, {}, kAllLines, eol)).error);
    EXPECT_EQ(d.s.caller.minutesLeft, 45);
    EXPECT_EQ(d.s.caller.DropLine(13), "-1");
  }
}

TEST_F(DorinfoDefTest, TooManyMinutesIsAnOverflow) {
  FakeDoor d;
  // 32768 is one more than an int16 holds, so Int16Value raises error 6 with the reader's
  // location.
  Ending e = Read(d, FileText(kDorinfo, {{12, "32768"}}));
  EXPECT_EQ(e.error, 6);
  EXPECT_EQ(e.location, 40);
}

TEST_F(DorinfoDefTest, MissingFileIsReportedAtLocation40) {
  ExpectMissingFileReported(ReadDorinfoDef, "DORINFO1.DEF", 40);
}

TEST_F(DorinfoDefTest, RoundTripWritesBlankNumbers) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kDorinfo)).error);
  d.s.caller.minutesRemaining = 40;
  WriteDorinfoDef(d.s.caller);
  EXPECT_EQ(FileBytes("dorinfo1.def"), FileText(kDorinfo, {{11, " 30"}, {12, " 40"}}));
}

TEST_F(DorinfoDefTest, TwelveLinesStayTwelveAndEndWithTheTimeLeft) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kDorinfo, {}, 12)).error);
  d.s.caller.minutesRemaining = 40;
  WriteDorinfoDef(d.s.caller);
  std::string out = FileBytes("dorinfo1.def");
  EXPECT_EQ(out, FileText(kDorinfo, {{11, " 30"}, {12, " 40"}}, 12));
  EXPECT_TRUE(out.ends_with("\r\n 40\r\n"));
}

TEST_F(DorinfoDefTest, LocalCallWritesPortCom0) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kDorinfo, {{4, "COM1"}})).error);
  d.s.caller.localMode = 1;
  // A negative number is written without the leading blank that 30 gets. The port line becomes
  // COM0 because of localMode, although COM1 was read.
  d.s.caller.minutesRemaining = -3;
  WriteDorinfoDef(d.s.caller);
  EXPECT_EQ(FileBytes("dorinfo1.def"), FileText(kDorinfo, {{4, "COM0"}, {11, " 30"}, {12, "-3"}}));
}

TEST_F(DorinfoDefTest, CorruptedFilesNeverCrash) {
  SweepCorruptions("dorinfo1.def", FileText(kDorinfo), ReadDorinfoDef, WriteDorinfoDef);
}

}  // namespace
}  // namespace kx
