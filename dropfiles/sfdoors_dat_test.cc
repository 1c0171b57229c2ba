/*
 * Checks the SFDOORS.DAT reader field by field and the writer byte by byte, starting from one
 * complete 33-line sample. Each case edits a few numbered lines of the sample, writes the file,
 * reads it into a fresh door and compares the named fields or the file written back. Lines are
 * numbered from 1 in the edits, as in the reader.
 */
#include <gtest/gtest.h>

#include "dropfiles/getsys.h"
#include "dropfiles/line_drop_fixture.h"
#include "dropfiles/putsys.h"

namespace kx {
namespace {

using namespace kx::linetest;

const std::vector<std::string> kSfdoors = {
    "12",     "JOHN SMITH", "SECRET", "JOHN",   "9600",   "2",      "45",     "1.5",          "LINE9",
    "TRUE",   "30",         "7",      "3",      "60",     "37230",  "90",     "LINE17",       "LINE18",
    "LINE19", "LINE20",     "TRUE",   "LINE22", "LINE23", "3",      "100000", "2",            "1000",
    "150",    "500",        "900",    "214-555-0199", "DALLAS, TX", "LINE33",
};

// The edits replace lines of the sample by number; the expected fields are compared as text, and
// fields not listed go unchecked.
struct SfdoorsCase {
  const char* name;
  std::vector<Edit> edits;
  std::vector<std::pair<std::string, std::string>> expect;
};

class SfdoorsDatTest : public LineDropTest {
 protected:
  // The file is written in lower case and the caller's path is upper case, so the lookup must
  // accept either.
  Ending Read(FakeDoor& d, const std::string& text) {
    WriteFile("sfdoors.dat", text);
    FreshCaller(d, "SFDOORS.DAT");
    return RunReader(d, ReadSfdoorsDat);
  }
};

TEST_F(SfdoorsDatTest, ReadsTheTable) {
  const SfdoorsCase cases[] = {
      {"every line",
       {},
       {{"dropFormat", "7"},         {"userRecord", "12"},         {"userName", "JOHN SMITH"},
        {"password", "SECRET"},      {"firstName", "JOHN"},        {"connectRate", "9600"},
        {"comPort", "2"},            {"minutesLeft", "45"},        {"ansiTerminal", "-1"},
        {"colorGraphics", "-1"},     {"securityLevel", "30"},      {"uploads", "7"},
        {"downloads", "3"},          {"timeAllowed", "60"},        {"logonSeconds", "37230"},
        {"logonTime", "10:20"},      {"logonMinute", "665"},       {"errorCorrected", "1"},
        {"nodeNumber", "3"},         {"filesToday", "2"},          {"maxDailyKb", "1000"},
        {"dailyKbTotal", "150"},     {"uploadKb", "500"},          {"downloadKb", "900"},
        {"homePhone", "214-555-0199"}, {"city", "DALLAS, TX"},     {"screenOn", "-1"},
        {"timesOn", "1"},            {"lastDateOn", "12-21-95"}}},
      {"rate 0 is a local call", {{5, "0"}}, {{"connectRate", "LOCAL"}}},
      {"rate that is not a number is a local call", {{5, "LOCAL"}}, {{"connectRate", "LOCAL"}}},
      {"3723 seconds is 1:2", {{15, "3723"}}, {{"logonTime", "1:2"}, {"logonMinute", "665"}}},
      {"32400 seconds is 9:0", {{15, "32400"}}, {{"logonTime", "9:0"}}},
      {"port is not range-checked", {{6, "0"}}, {{"comPort", "0"}, {"connectRate", "9600"}}},
      {"ANSI true in any case", {{10, "true"}}, {{"ansiTerminal", "-1"}}},
      {"ANSI false", {{10, "FALSE"}}, {{"ansiTerminal", "0"}, {"colorGraphics", "0"}}},
      {"no error correction", {{21, "false"}}, {{"errorCorrected", "0"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new door for each case, because the reader sets the ANSI and error-correction fields only
    // when the line says TRUE.
    FakeDoor d;
    Ending e = Read(d, FileText(kSfdoors, tc.edits));
    ASSERT_FALSE(e.error || e.exitCode);
    ExpectFields(d.s.caller, tc.expect);
  }
}

// An empty rate counts as 0 and so as LOCAL, and zero seconds reads as 0:0.
TEST_F(SfdoorsDatTest, EmptyFileRunsAsALocalCall) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, "").error);
  ExpectFields(d.s.caller, {{"connectRate", "LOCAL"}, {"logonTime", "0:0"}, {"nodeNumber", "0"}, {"timesOn", "1"}});
}

TEST_F(SfdoorsDatTest, LoneLfAndCrLineEndsReadTheSame) {
  for (const char* eol : {"\n", "\r"}) {
    FakeDoor d;
    ASSERT_FALSE(Read(d, FileText(kSfdoors, {}, kAllLines, eol)).error);
    EXPECT_EQ(d.s.caller.city, "DALLAS, TX");
    EXPECT_EQ(d.s.caller.DropLine(33), "LINE33");
  }
}

TEST_F(SfdoorsDatTest, AValueTooLargeForItsFieldIsAnOverflow) {
  // These are the lines the reader converts to 16 bits; -32769 is one below the smallest value
  // that fits.
  for (size_t line : {1, 6, 7, 14, 24}) {
    SCOPED_TRACE(line);
    FakeDoor d;
    Ending e = Read(d, FileText(kSfdoors, {{line, "-32769"}}));
    EXPECT_EQ(e.error, 6);
    EXPECT_EQ(e.location, 120);
  }
}

TEST_F(SfdoorsDatTest, MissingFileIsReportedAtLocation120) {
  ExpectMissingFileReported(ReadSfdoorsDat, "SFDOORS.DAT", 120);
}

TEST_F(SfdoorsDatTest, RoundTripGivesLine16BackAsTheBbsWroteIt) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kSfdoors)).error);
  d.s.caller.minutesRemaining = 33;
  WriteSfdoorsDat(d.s.caller);
  // Line 16 is 90 again, not 90 x 3600; line 8 goes back as its rounded value.
  EXPECT_EQ(FileBytes("sfdoors.dat"), FileText(kSfdoors, {{7, "33"}, {8, "2"}}));
}

TEST_F(SfdoorsDatTest, LocalCallWrites32LinesWithRate0) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kSfdoors, {{5, "0"}, {21, "FALSE"}}, 32)).error);
  d.s.caller.minutesRemaining = 45;
  WriteSfdoorsDat(d.s.caller);
  EXPECT_EQ(FileBytes("sfdoors.dat"), FileText(kSfdoors, {{5, "0"}, {8, "2"}, {21, "FALSE"}}, 32));
}

TEST_F(SfdoorsDatTest, CorruptedFilesNeverCrash) {
  SweepCorruptions("sfdoors.dat", FileText(kSfdoors), ReadSfdoorsDat, WriteSfdoorsDat);
}

}  // namespace
}  // namespace kx
