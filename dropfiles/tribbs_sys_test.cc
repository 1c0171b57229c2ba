/*
 * Checks that TRIBBS.SYS is read with its blanks kept and written back the same except where the
 * reader trims. Each case edits numbered lines of an 18-line sample, reads them into a fresh door
 * and compares fields as text, and the round trips compare the whole file. The sample carries
 * blanks on purpose, so trimming a field that should keep them shows up as a difference.
 */
#include <gtest/gtest.h>

#include "dropfiles/getsys.h"
#include "dropfiles/line_drop_fixture.h"
#include "dropfiles/putsys.h"

namespace kx {
namespace {

using namespace kx::linetest;

// Trailing and leading blanks are part of the fixture: the lines are kept as read.
const std::vector<std::string> kTribbs = {
    "12",    "JOHN SMITH  ", "SECRET ", "30",       " N ",              "Y ",  "45",         "214-555-0199", "DALLAS, TX  ",
    "01/01/60", "3",         "2",       "9600",     "19200",            "LINE15  ", "Y", "The Saucer Pad  ", " Sam Sysop ",
};

// Only the fields listed in expect are compared, so a case names just what its edits should
// change.
struct TribbsCase {
  const char* name;
  std::vector<Edit> edits;
  std::vector<std::pair<std::string, std::string>> expect;
};

class TribbsSysTest : public LineDropTest {
 protected:
  // FreshCaller sets the drop path before the reader runs, and the Ending carries any error number
  // out to the test.
  Ending Read(FakeDoor& d, const std::string& text) {
    WriteFile("tribbs.sys", text);
    FreshCaller(d, "TRIBBS.SYS");
    return RunReader(d, ReadTribbsSys);
  }
};

TEST_F(TribbsSysTest, ReadsTheTable) {
  const TribbsCase cases[] = {
      {"every line, blanks kept",
       {},
       {{"dropFormat", "10"},       {"userRecord", "12"},          {"userName", "JOHN SMITH  "},
        {"firstName", "JOHN"},      {"password", "SECRET "},       {"securityLevel", "30"},
        {"expertMode", "N"},        {"ansiTerminal", "-1"},        {"minutesLeft", "45"},
        {"homePhone", "214-555-0199"}, {"city", "DALLAS, TX  "},   {"birthDate", "01/01/60"},
        {"nodeNumber", "3"},        {"comPort", "2"},              {"connectRate", "9600"},
        {"portRate", "19200"},      {"errorCorrected", "-1"},      {"sysopName", "Sam Sysop"},
        {"sysopFirstName", "Sam"},  {"sysopLastName", "Sysop"},    {"screenOn", "-1"},
        {"timesOn", "1"},           {"lastDateOn", "01-01-80"},    {"logonTime", "11:05"}}},
      {"rate 0 is a local call", {{13, "0"}, {14, "0"}}, {{"connectRate", "LOCAL"}, {"portRate", "LOCAL"}}},
      {"port rate 0 is the connect rate", {{14, "0"}}, {{"portRate", "9600"}}},
      {"port is not range-checked", {{12, "0"}}, {{"comPort", "0"}, {"connectRate", "9600"}}},
      {"no ANSI, no error correction", {{6, "N"}, {16, " N"}}, {{"ansiTerminal", "0"}, {"errorCorrected", "0"}}},
      {"one-word names", {{2, "JOHN"}, {18, "SYSOP"}},
       {{"firstName", ""}, {"sysopName", "SYSOP"}, {"sysopFirstName", ""}, {"sysopLastName", ""}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new door for each case: the one-word names expect empty fields, which the reader leaves
    // untouched and does not clear.
    FakeDoor d;
    Ending e = Read(d, FileText(kTribbs, tc.edits));
    ASSERT_FALSE(e.error || e.exitCode);
    ExpectFields(d.s.caller, tc.expect);
  }
}

TEST_F(TribbsSysTest, ShortAndEmptyFilesRunWithEmptyLines) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kTribbs, {}, 10)).error);
  ExpectFields(d.s.caller, {{"nodeNumber", "0"}, {"connectRate", ""}, {"sysopName", ""}, {"city", "DALLAS, TX  "}});
  FakeDoor e;
  ASSERT_FALSE(Read(e, "").error);
  ExpectFields(e.s.caller, {{"userName", ""}, {"minutesLeft", "0"}, {"screenOn", "-1"}});
}

// Trailing blanks must survive with either line end, in a field as well as in a saved line.
TEST_F(TribbsSysTest, LoneLfAndCrLineEndsReadTheSame) {
  for (const char* eol : {"\n", "\r"}) {
    FakeDoor d;
    ASSERT_FALSE(Read(d, FileText(kTribbs, {}, kAllLines, eol)).error);
    EXPECT_EQ(d.s.caller.city, "DALLAS, TX  ");
    EXPECT_EQ(d.s.caller.DropLine(17), "The Saucer Pad  ");
  }
}

TEST_F(TribbsSysTest, AValueTooLargeForItsFieldIsAnOverflow) {
  // These are the lines the reader converts to 16 bits.
  for (size_t line : {1, 7, 11, 12}) {
    SCOPED_TRACE(line);
    FakeDoor d;
    // The value is above 32767, and the blanks around it must not hide the overflow.
    Ending e = Read(d, FileText(kTribbs, {{line, " 99999 "}}));
    EXPECT_EQ(e.error, 6);
    EXPECT_EQ(e.location, 73);
  }
}

TEST_F(TribbsSysTest, MissingFileIsReportedAtLocation73) {
  ExpectMissingFileReported(ReadTribbsSys, "TRIBBS.SYS", 73);
}

TEST_F(TribbsSysTest, RoundTripKeepsBlanksExceptInTheTrimmedFields) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kTribbs)).error);
  d.s.caller.minutesRemaining = 33;
  WriteTribbsSys(d.s.caller);
  EXPECT_EQ(FileBytes("tribbs.sys"), FileText(kTribbs, {{5, "N"}, {6, "Y"}, {7, "33"}, {18, "Sam Sysop"}}));
}

// Both zeros are held as LOCAL between reading and writing, and each must turn back into 0.
TEST_F(TribbsSysTest, LocalCallWritesRate0OnLines13And14) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kTribbs, {{13, "0"}, {14, "0"}})).error);
  d.s.caller.minutesRemaining = 45;
  WriteTribbsSys(d.s.caller);
  EXPECT_EQ(FileBytes("tribbs.sys"), FileText(kTribbs, {{5, "N"}, {6, "Y"}, {13, "0"}, {14, "0"}, {18, "Sam Sysop"}}));
}

// Writer and reader are both passed in, since a record read from damaged text must also be
// writable.
TEST_F(TribbsSysTest, CorruptedFilesNeverCrash) {
  SweepCorruptions("tribbs.sys", FileText(kTribbs), ReadTribbsSys, WriteTribbsSys);
}

}  // namespace
}  // namespace kx
