/*
 * Checks the CALLINFO.BBS reader and writer against real files in a scratch directory. One sample
 * file is varied by replacing single lines or cutting it short, read into a fresh caller record,
 * and compared field by field. The write-back tests then compare the whole file byte for byte, so
 * a line that shifts or changes its format is caught.
 */
#include <gtest/gtest.h>

#include "dropfiles/getsys.h"
#include "dropfiles/line_drop_fixture.h"
#include "dropfiles/putsys.h"

namespace kx {
namespace {

using namespace kx::linetest;

// Entry i is line i + 1 of the file. The LINEnn entries mark lines that are not interpreted and
// have to come back unchanged.
const std::vector<std::string> kCallinfo = {
    "JOHN SMITH", "3",        "DALLAS, TX", "30",     "45",       "COLOR",    "SECRET",   "12",     "5",
    "LINE10",     "10:30:15", "LINE12",     "2",      "1000",     "150",      "7.5",      "214-555-0199",
    "12/24/93",   "N",        "Z",          "12/20/93", "42",     "23",       "LINE24",   "7",      "3",
    "LINE27",     "REMOTE",   "COM2",       "01/01/60", "19200",  "LINE32",   "V.42/MNP", "LINE34", "3",
    "LINE36",
};

// One variant of the sample. Edits name lines counted from 1, and expect lists only the fields of
// interest, with their values as text.
struct CallinfoCase {
  const char* name;
  std::vector<Edit> edits;
  size_t keep;  // lines kept
  std::vector<std::pair<std::string, std::string>> expect;
};

class CallinfoBbsTest : public LineDropTest {
 protected:
  // The file is created in lower case but named in upper case, as a DOS board would give it, so
  // each read also relies on the lookup ignoring case.
  Ending Read(FakeDoor& d, const std::string& text) {
    WriteFile("callinfo.bbs", text);
    FreshCaller(d, "CALLINFO.BBS");
    return RunReader(d, ReadCallinfoBbs);
  }
};

// The first case covers the plain mapping; the others each change one rule's input. Cutting the
// file to 30 lines removes the port rate (31), the MNP text (33) and the node (35), which shows
// the defaults.
TEST_F(CallinfoBbsTest, ReadsTheTable) {
  const CallinfoCase cases[] = {
      {"every line",
       {},
       kAllLines,
       {{"dropFormat", "4"},         {"userName", "JOHN SMITH"},   {"connectRate", "9600"},
        {"city", "DALLAS, TX"},      {"securityLevel", "30"},      {"minutesLeft", "45"},
        {"graphicsText", "COLOR"},   {"colorGraphics", "-1"},      {"password", "SECRET"},
        {"userRecord", "12"},        {"minutesUsed", "5"},         {"logonTime", "10:30"},
        {"logonMinute", "630"},      {"filesToday", "2"},          {"maxDailyKb", "1000"},
        {"dailyKbTotal", "150"},     {"homePhone", "214-555-0199"}, {"lastDateOn", "12-24-93"},
        {"expertMode", "N"},         {"protocol", "Z"},            {"lastScanDate", "12/20/93"},
        {"timesOn", "42"},           {"pageLength", "23"},         {"uploads", "7"},
        {"downloads", "3"},          {"comPortText", "COM2"},      {"comPort", "2"},
        {"localMode", "0"},          {"birthDate", "01/01/60"},    {"portRate", "19200"},
        {"errorCorrected", "-1"},    {"nodeNumber", "3"},          {"screenOn", "-1"}}},
      {"speed code 5 is a local call", {{2, "5"}}, kAllLines, {{"connectRate", "LOCAL"}, {"localMode", "1"}}},
      {"speed code 6 is kept as text", {{2, "6"}}, kAllLines, {{"connectRate", "6"}, {"localMode", "0"}}},
      {"speed code 0", {{2, "0"}}, kAllLines, {{"connectRate", "2400"}}},
      {"speed code 1", {{2, "1"}}, kAllLines, {{"connectRate", "300"}}},
      {"speed code 2", {{2, "2"}}, kAllLines, {{"connectRate", "1200"}}},
      {"speed code 4", {{2, "4"}}, kAllLines, {{"connectRate", "19200"}}},
      {"only 30 lines", {}, 30, {{"nodeNumber", "1"}, {"portRate", ""}, {"errorCorrected", "0"}}},
      {"line 28 says local in any case", {{28, "Local"}}, kAllLines, {{"connectRate", "LOCAL"}, {"localMode", "1"}}},
      {"port COM0 is a local call", {{29, "COM0"}}, kAllLines, {{"comPort", "0"}, {"connectRate", "LOCAL"}, {"localMode", "1"}}},
      {"port COM16 is out of range", {{29, "COM16"}}, kAllLines, {{"comPort", "0"}, {"localMode", "1"}}},
      {"node 0 becomes 1", {{35, "0"}}, kAllLines, {{"nodeNumber", "1"}}},
      {"graphics other than COLOR", {{6, "MONO"}}, kAllLines, {{"colorGraphics", "0"}}},
      {"no MNP", {{33, "V.32"}}, kAllLines, {{"errorCorrected", "0"}}},
      {"padded lines are trimmed", {{1, "  JOHN SMITH  "}, {4, " 30 "}}, kAllLines, {{"userName", "JOHN SMITH"}, {"securityLevel", "30"}}},
      {"empty file: missing lines are empty",
       {},
       0,
       {{"userName", ""}, {"minutesLeft", "0"}, {"nodeNumber", "1"}, {"comPort", "0"}, {"connectRate", "LOCAL"},
        {"logonMinute", "0"}, {"screenOn", "-1"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new door for each case, so no field is left over from the case before.
    FakeDoor d;
    Ending e = Read(d, FileText(kCallinfo, tc.edits, tc.keep));
    ASSERT_FALSE(e.error || e.exitCode);
    ExpectFields(d.s.caller, tc.expect);
  }
}

TEST_F(CallinfoBbsTest, LoneLfAndCrLineEndsReadTheSame) {
  for (const char* eol : {"\n", "\r"}) {
    FakeDoor d;
    ASSERT_FALSE(Read(d, FileText(kCallinfo, {}, kAllLines, eol)).error);
    EXPECT_EQ(d.s.caller.nodeNumber, 3);
    EXPECT_EQ(d.s.caller.DropLine(36), "LINE36");
  }
}

// These are the lines read into 16-bit fields. 40000 is above the limit of 32767, so the reader
// has to raise error 6 with its own location instead of wrapping the value.
TEST_F(CallinfoBbsTest, AValueTooLargeForItsFieldIsAnOverflow) {
  for (size_t line : {5, 8, 9, 22, 23, 35}) {
    SCOPED_TRACE(line);
    FakeDoor d;
    Ending e = Read(d, FileText(kCallinfo, {{line, "40000"}}));
    EXPECT_EQ(e.error, 6);
    EXPECT_EQ(e.location, 20);
  }
}

TEST_F(CallinfoBbsTest, MissingFileIsReportedAtLocation20) {
  ExpectMissingFileReported(ReadCallinfoBbs, "CALLINFO.BBS", 20);
}

TEST_F(CallinfoBbsTest, RoundTripChangesOnlyTheTimeLeftAndTheNumericLines) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kCallinfo)).error);
  d.s.caller.minutesRemaining = 33;
  WriteCallinfoBbs(d.s.caller);
  EXPECT_EQ(FileBytes("callinfo.bbs"), FileText(kCallinfo, {{5, "33"}, {16, "8"}}));
}

TEST_F(CallinfoBbsTest, SpeedCodeGoesBackAsItCame) {
  const std::pair<const char*, const char*> cases[] = {{"5", "5"}, {"7", "7"}, {"0", "0"}, {"4", "4"}};
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    FakeDoor d;
    ASSERT_FALSE(Read(d, FileText(kCallinfo, {{2, in}})).error);
    WriteCallinfoBbs(d.s.caller);
    EXPECT_EQ(FileBytes("callinfo.bbs"), FileText(kCallinfo, {{2, out}, {5, "0"}, {16, "8"}}));
  }
}

// The writer puts out 36 lines however few were read, so the missing ones appear as empty lines.
TEST_F(CallinfoBbsTest, ShortFileIsWrittenBackWhole) {
  FakeDoor d;
  ASSERT_FALSE(Read(d, FileText(kCallinfo, {}, 30)).error);
  d.s.caller.minutesRemaining = 9;
  WriteCallinfoBbs(d.s.caller);
  std::vector<std::string> want(kCallinfo.begin(), kCallinfo.begin() + 30);
  want.resize(36);
  want[34] = "1";  // node 1 for a file without line 35
  EXPECT_EQ(FileBytes("callinfo.bbs"), FileText(want, {{5, "9"}, {16, "8"}}));
}

// Passes the writer too, so that records read from damaged input are also written back.
TEST_F(CallinfoBbsTest, CorruptedFilesNeverCrash) {
  SweepCorruptions("callinfo.bbs", FileText(kCallinfo), ReadCallinfoBbs, WriteCallinfoBbs);
}

}  // namespace
}  // namespace kx
