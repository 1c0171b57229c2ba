/*
 * Checks the DOOR.SYS reader and its write-back on a full 52-line sample in a scratch directory.
 * Tests replace one line, shorten the file or change its line ends, read it, and inspect the
 * caller record. The write-back tests read first, because the writer works from the lines kept in
 * that record, then compare the file on disk or the error raised. Two rules recur: a bad or
 * missing port makes the call local, and a number too large for its field is an error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "dropfiles/drop_file_fixture.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

using namespace kx::droptest;

// A full DOOR.SYS; some lines carry blanks around them, which the reader trims.
std::vector<std::string> FullDoorSys() {
  // Line n is at index n - 1. Values such as "08", "0030" and "050" have leading zeros so that the
  // write-back test can tell lines rewritten as numbers from lines carried as text.
  return {
      "COM2:",           // 1 port
      "9600",            // 2 connect rate
      "08",              // 3 data bits, written back as a number
      "3",               // 4 node
      "19200",           // 5 port rate
      "Y", "N", "Y", "N",  // 6-9 screen, printer, page bell, caller alarm
      "  JOHN DOE  ",    // 10
      "Roswell, NM",     // 11 commas are ordinary characters
      "505-555-1212",    // 12
      "505-555-3434",    // 13
      "SECRET",          // 14
      "100",             // 15 security
      "42",              // 16 times on
      "12/24/93",        // 17 last date on
      "3600",            // 18 seconds left, carried
      "45",              // 19 minutes left
      "GR",              // 20
      "23",              // 21 page length
      "Y",               // 22 expert
      " 1,2,3,7 ",       // 23 carried
      "7",               // 24 conference
      "12/31/99",        // 25 expiry
      "17",              // 26 user record
      "Z",               // 27 protocol
      "5", "9",          // 28, 29 uploads, downloads
      "120", "9999",     // 30, 31 kilobytes today, daily limit
      "01/01/60",        // 32 birth date
      "C:\\PCB\\MAIN\\", "C:\\PCB\\GEN\\", "Sysop",  // 33-35
      "SPACEMAN",        // 36 alias
      "00:05",           // 37 event time
      "Y",               // 38 error corrected
      "N", "Y",          // 39, 40
      "07", "0030",      // 41, 42 written back as numbers
      "12/20/93",        // 43 last new-files scan
      "10:30",           // 44 logon time
      "09:15",           // 45
      "050",             // 46 written back as a number
      "3", "1200", "3400",  // 47-49 files today, upload and download kilobytes
      "Likes saucers",   // 50 comment
      "00",              // 51 written back as a number
      "250",             // 52 messages left
  };
}

// Each read starts from an empty caller record, so a test may read many variants in a row. c_ is a
// read-only view of the record inside d_ and follows every read; a test that needs earlier values
// has to copy them.
class DoorSysTest : public ScratchDirTest {
 protected:
  // Reads the lines as DOOR.SYS with the given line end.
  void Read(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
    std::string bytes;
    for (const auto& l : lines) bytes += l + end;
    WriteFile("door.sys", bytes);
    ReadFile();
  }
  // Reads whatever door.sys holds now, for tests that write the file themselves.
  void ReadFile() {
    d_.s.caller = CallerInfo{};
    d_.s.caller.dropFilePath = "DOOR.SYS";
    ReadDoorSys(d_.s);
  }
  // n counts from 1 to 52, as in the format; the list is not extended for larger numbers.
  static std::vector<std::string> WithLine(size_t n, const std::string& text) {
    auto lines = FullDoorSys();
    lines[n - 1] = text;
    return lines;
  }

  FakeDoor d_;
  const CallerInfo& c_ = d_.s.caller;
};

TEST_F(DoorSysTest, ReadsEveryField) {
  Read(FullDoorSys());
  EXPECT_EQ(c_.dropFormat, kDropDoorSys);
  EXPECT_EQ(c_.comPortText, "COM2:");
  EXPECT_EQ(c_.comPort, 2);
  EXPECT_EQ(c_.connectRate, "9600");
  EXPECT_EQ(c_.localMode, 0);
  EXPECT_EQ(c_.nodeNumber, 3);
  EXPECT_EQ(c_.portRate, "19200");
  EXPECT_EQ(c_.screenOn, -1);
  EXPECT_EQ(c_.printerOn, 0);
  EXPECT_EQ(c_.pageBell, -1);
  EXPECT_EQ(c_.callerAlarm, 0);
  EXPECT_EQ(c_.userName, "JOHN DOE");
  EXPECT_EQ(c_.city, "Roswell, NM");
  EXPECT_EQ(c_.homePhone, "505-555-1212");
  EXPECT_EQ(c_.dataPhone, "505-555-3434");
  EXPECT_EQ(c_.password, "SECRET");
  EXPECT_EQ(c_.securityLevel, 100);
  EXPECT_EQ(c_.timesOn, 42);
  // The slashes of the file's "12/24/93" become dashes in the record.
  EXPECT_EQ(c_.lastDateOn, "12-24-93");
  EXPECT_EQ(c_.minutesLeft, 45);
  EXPECT_EQ(c_.graphicsText, "GR");
  EXPECT_EQ(c_.colorGraphics, -1);
  EXPECT_EQ(c_.pageLength, 23);
  EXPECT_EQ(c_.expertMode, "Y");
  EXPECT_EQ(c_.conference, "7");
  EXPECT_EQ(c_.expirationDate, "12/31/99");
  EXPECT_EQ(c_.userRecord, 17);
  EXPECT_EQ(c_.protocol, "Z");
  EXPECT_EQ(c_.uploads, 5);
  EXPECT_EQ(c_.downloads, 9);
  EXPECT_EQ(c_.dailyKbTotal, 120);
  EXPECT_EQ(c_.maxDailyKb, 9999);
  EXPECT_EQ(c_.birthDate, "01/01/60");
  EXPECT_EQ(c_.aliasName, "SPACEMAN");
  // This reader sets 1, where CALLINFO.BBS sets -1, so code using the flag should test for
  // non-zero and not for -1.
  EXPECT_EQ(c_.errorCorrected, 1);
  EXPECT_EQ(c_.lastScanDate, "12/20/93");
  EXPECT_EQ(c_.logonTime, "10:30");
  EXPECT_EQ(c_.logonMinute, 10 * 60 + 30);
  EXPECT_EQ(c_.filesToday, 3);
  EXPECT_EQ(c_.uploadKb, 1200);
  EXPECT_EQ(c_.downloadKb, 3400);
  EXPECT_EQ(c_.userComment, "Likes saucers");
  EXPECT_EQ(c_.messagesLeft, 250);
  // The 52 lines plus the unused index 0.
  ASSERT_EQ(c_.dropLines.size(), 53u);
  EXPECT_EQ(c_.DropLine(23), "1,2,3,7");  // kept trimmed
}

// The whole text is compared, ignoring case: "GR" and "RIP" give colour, but "GRX" does not,
// although it begins with "GR". The text itself is stored in upper case.
TEST_F(DoorSysTest, GraphicsLineDecidesColour) {
  const std::pair<const char*, int16_t> cases[] = {
      {"GR", -1}, {"RIP", -1}, {"rip", -1}, {"NG", 0}, {"7E", 0}, {"", 0}, {"GRX", 0}};
  for (const auto& [text, colour] : cases) {
    Read(WithLine(20, text));
    EXPECT_EQ(c_.colorGraphics, colour) << text;
    EXPECT_EQ(c_.graphicsText, Upper(text));
  }
}

TEST_F(DoorSysTest, PortLineDecidesALocalCall) {
  struct Case {
    const char* port;
    int16_t comPort, localMode;
    const char* connectRate;
  };
  const Case cases[] = {
      {"COM0:", 0, 1, "LOCAL"},  {"LOCAL", 0, 1, "LOCAL"}, {"local", 0, 1, "LOCAL"},
      {"COM16:", 0, 1, "LOCAL"}, {"COM15:", 15, 0, "9600"}, {"COM1", 1, 0, "9600"},
      {"", 0, 1, "LOCAL"},
  };
  for (const Case& c : cases) {
    Read(WithLine(1, c.port));
    EXPECT_EQ(c_.comPort, c.comPort) << c.port;
    EXPECT_EQ(c_.localMode, c.localMode) << c.port;
    EXPECT_EQ(c_.connectRate, c.connectRate) << c.port;
  }
  Read(WithLine(1, "LOCAL"));
  EXPECT_EQ(c_.comPortText, "COM0:");
  EXPECT_EQ(c_.DropLine(2), "9600");  // the line itself is kept for the write-back
}

// Here the port is a good COM2 and only the rate says local. The test runs the full call start, so
// it can also confirm that no port is opened.
TEST_F(DoorSysTest, ConnectRateLocalWithAValidPortIsALocalCall) {
  WriteFile("door.cfg", CrLf({"DOOR.SYS", "Board", "Jim", "Smith"}));
  WriteFile("door.sys", CrLf(WithLine(2, "LOCAL")));
  FreshStart(d_, "door.cfg");
  Ending e = StartCall(d_);
  ASSERT_FALSE(e.error || e.exitCode);
  EXPECT_EQ(c_.comPort, 2);
  EXPECT_EQ(c_.localMode, 1);
  EXPECT_FALSE(d_.s.portOpen);
}

TEST_F(DoorSysTest, ShortFileLeavesTheRestEmpty) {
  auto lines = FullDoorSys();
  // Cuts the file after the user name, so numbers fall back to 0 and texts to empty.
  lines.resize(10);
  Read(lines);
  EXPECT_EQ(c_.userName, "JOHN DOE");
  EXPECT_EQ(c_.securityLevel, 0);
  EXPECT_EQ(c_.minutesLeft, 0);
  EXPECT_EQ(c_.colorGraphics, 0);
  EXPECT_EQ(c_.errorCorrected, 0);
  EXPECT_EQ(c_.aliasName, "");
  // The date is joined from three pieces with dashes, so an empty line still leaves the two
  // dashes.
  EXPECT_EQ(c_.lastDateOn, "--");
  EXPECT_EQ(c_.logonTime, "11:05");  // taken now when the file has none
  EXPECT_EQ(c_.logonMinute, 11 * 60 + 5);
  EXPECT_EQ(c_.dropLines.size(), 53u);
  EXPECT_EQ(DoorSysLines(c_).size(), 32u);

  // An empty file has no port line either, which counts as a local call.
  WriteFile("door.sys", "");
  ReadFile();
  EXPECT_EQ(c_.comPort, 0);
  EXPECT_EQ(c_.localMode, 1);
}

// The date is built from the first two characters, the fourth and fifth, and the last two.
// "12-24-1993" thus loses its century, and "7" supplies both the first and the last piece with
// nothing between them, giving "7--7".
TEST_F(DoorSysTest, ShortDatesDoNotBreakTheReader) {
  const std::pair<const char*, const char*> cases[] = {
      {"12-24-1993", "12-24-93"}, {"7", "7--7"}, {"", "--"}};
  for (const auto& [text, date] : cases) {
    Read(WithLine(17, text));
    EXPECT_EQ(c_.lastDateOn, date) << text;
  }
}

TEST_F(DoorSysTest, ValueTooLargeForItsFieldIsOverflow) {
  struct Case {
    size_t line;
    const char* text;
    int error;  // 0: read without error
  };
  const Case cases[] = {
      {19, "99999", 6}, {19, "-40000", 6}, {19, "32767", 0}, {4, "40000", 6}, {16, "70000", 6},
      {21, "32768", 6}, {26, "99999", 6},  {15, "99999", 0},  // the security level is 32-bit
  };
  for (const Case& c : cases) {
    // Stays 0 when nothing is thrown, so the cases that must succeed are checked by the same
    // comparison.
    int error = 0;
    try {
      Read(WithLine(c.line, c.text));
    } catch (const DoorError& e) {
      error = e.number();
      EXPECT_EQ(e.location(), 30);
    }
    EXPECT_EQ(error, c.error) << "line " << c.line << " " << c.text;
  }
}

TEST_F(DoorSysTest, AnyLineEndReadsTheSame) {
  Read(FullDoorSys());
  // A copy, because the reads below overwrite the lines that c_ refers to.
  const std::vector<std::string> crlf = c_.dropLines;
  for (const char* end : {"\n", "\r"}) {
    Read(FullDoorSys(), end);
    EXPECT_EQ(c_.dropLines, crlf);
    EXPECT_EQ(c_.userName, "JOHN DOE");
    EXPECT_EQ(c_.messagesLeft, 250);
  }
}

TEST_F(DoorSysTest, WriteBackChangesOnlyWhatTheDoorOwns) {
  Read(FullDoorSys());
  d_.s.caller.minutesRemaining = 33;
  ASSERT_TRUE(WriteBackDropFile(d_.s));

  auto expected = FullDoorSys();
  for (auto& l : expected) l = Trim(l);
  expected[3 - 1] = "8";
  expected[17 - 1] = "12-24-93";
  expected[19 - 1] = "33";
  expected[41 - 1] = "7";
  expected[42 - 1] = "30";
  expected[46 - 1] = "50";
  expected[51 - 1] = "0";
  EXPECT_EQ(FileBytes("door.sys"), CrLf(expected));
}

TEST_F(DoorSysTest, WriteBackStopsAtAnEmptyLine33Or34) {
  struct Case {
    size_t emptyLine;
    size_t written;
  };
  for (const Case& c : {Case{33, 32}, Case{34, 33}}) {
    Read(WithLine(c.emptyLine, ""));
    ASSERT_TRUE(WriteBackDropFile(d_.s));
    auto back = ReadTextLines("door.sys");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), c.written) << "line " << c.emptyLine << " empty";
    EXPECT_EQ(back->back(), c.written == 32 ? "01/01/60" : "C:\\PCB\\MAIN\\");
  }
}

// The record is read once from a good file, and only the path is changed for each case, so the
// failure comes from the write alone. Each cause has its own number: 53 for a missing directory,
// 75 for a directory in the file's place, 70 for a file without write permission.
TEST_F(DoorSysTest, WriteBackFailureIsADoorError) {
  Read(FullDoorSys());
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  std::filesystem::create_directory("DIR.SYS");
  std::vector<Case> cases = {{"missing directory", "gone/DOOR.SYS", 53}, {"a directory", "DIR.SYS", 75}};
  if (geteuid() != 0) {  // permissions do not stop root
    ASSERT_EQ(chmod("door.sys", 0444), 0);
    cases.push_back({"read-only file", "DOOR.SYS", 70});
  }
  for (const Case& c : cases) {
    d_.s.caller.dropFilePath = c.path;
    // If the write raised nothing, this 0 would fail the comparison below.
    int error = 0;
    try {
      WriteBackDropFile(d_.s);
    } catch (const DoorError& e) {
      error = e.number();
    }
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace kx
