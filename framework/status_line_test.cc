/*
 * Draws the two bars into a fake local console and compares the screen cells, text and colour,
 * with what the sysop should see. Each test builds its own FakeDoor, sets caller fields in its
 * session, calls ShowStatusLine or ToggleHelpLine and reads rows 24 and 25 back cell by cell. The
 * drop file format decides which key bar layout appears and whether the sysop flag shows.
 */
#include "framework/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/fake_platform.h"

namespace kx {
namespace {

// `len` characters of the local screen from (row, col).
std::string Cells(const LocalConsole& local, int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len; ++c) out += static_cast<char>(local.GetCell(row, c).ch);
  return out;
}

// A fake door on node 7 with a PCBoard drop file.
struct PcboardDoor : FakeDoor {
  PcboardDoor() {
    s.caller.dropFormat = kDropPcboardSys;
    s.caller.nodeNumber = 7;
    s.caller.sysopFlag = "X";
    s.caller.logonTime = "10:55";
  }
};

TEST(StatusLineTest, PcboardNodeSevenOnBothBars) {
  PcboardDoor d;
  ShowStatusLine(d.s);
  EXPECT_EQ(Cells(d.local, 24, 1, 3), "7 (");
  // 0x4E is yellow on red for the node number and the blank after it; 0x70 from column 3 on is
  // black on light grey.
  EXPECT_EQ(d.local.GetCell(24, 1).attr, 0x4E);
  EXPECT_EQ(d.local.GetCell(24, 2).attr, 0x4E);
  EXPECT_EQ(d.local.GetCell(24, 3).attr, 0x70);
  EXPECT_EQ(d.local.GetCell(24, 74).ch, 'X');
  EXPECT_EQ(d.local.GetCell(24, 74).attr, 0xF0);  // blinking black on light grey
  EXPECT_EQ(Cells(d.local, 24, 75, 5), "10:55");
  EXPECT_EQ(Cells(d.local, 25, 75, 5), "11:05");
  EXPECT_EQ(d.s.con.helpLineShown, 0);

  ToggleHelpLine(d.s);
  EXPECT_EQ(d.s.con.helpLineShown, 1);
  EXPECT_EQ(Cells(d.local, 24, 1, 32), "7 ALT-N = NEXT   ALT-X = DOS    ");
  EXPECT_EQ(Cells(d.local, 24, 33, 12), "\x18 = Time+   ");
  EXPECT_EQ(Cells(d.local, 24, 70, 11), "\x1b = Level- ");  // up to column 79
  EXPECT_EQ(Cells(d.local, 25, 3, 10), "F3=Print[N");
  // F3=Print[ fills columns 3 to 11, so the flag letter lands in column 12.
  EXPECT_EQ(d.local.GetCell(25, 12).ch, 'N');

  ToggleHelpLine(d.s);  // back to the status bar
  EXPECT_EQ(d.s.con.helpLineShown, 0);
  EXPECT_EQ(Cells(d.local, 25, 60, 9), "HOME=Help");
}

TEST(StatusLineTest, OtherDropFilesHaveNoFlagAndTheLongKeyBar) {
  FakeDoor d;
  d.s.caller.dropFormat = kDropDoorSys;
  // The flag is set on purpose: the blank at column 74 must come from the drop file format, not
  // from an empty flag.
  d.s.caller.sysopFlag = "X";
  ShowStatusLine(d.s);
  EXPECT_EQ(d.local.GetCell(24, 74).ch, ' ');
  ToggleHelpLine(d.s);
  EXPECT_EQ(Cells(d.local, 24, 1, 21), "1  \x18 = Add Time     \x19");
  EXPECT_EQ(Cells(d.local, 24, 61, 20), "\x1b = Subtract Level  ");  // up to column 79
}

TEST(StatusLineTest, KeyBarBracketsShowTheFlags) {
  FakeDoor d;
  // -1 counts as on and shows Y, 0 shows N.
  d.s.caller.printerOn = -1;
  d.s.caller.pageBell = 0;
  d.s.caller.callerAlarm = -1;
  ToggleHelpLine(d.s);
  EXPECT_EQ(Cells(d.local, 25, 1, 79),
            "  F3=Print[Y]  F4=Page[N]  F5=Shell  F7=Alarm[Y]  F8=Dump  F9=Display  F10=Chat");
}

TEST(StatusLineTest, TimesOnPictures) {
  struct Case {
    int times;
    const char* shown;
  };
  // One digit is padded on both sides and longer numbers push Up:Dn= to the right, so the compared
  // length differs per case.
  const Case cases[] = {{5, "Times On= 5   Up:Dn="}, {42, "Times On=42  Up:Dn="},
                        {1234, "Times On=1,234  Up:Dn="}, {12345, "Times On=12,345  Up:Dn="}};
  for (const Case& c : cases) {
    FakeDoor d;
    d.s.caller.timesOn = static_cast<int16_t>(c.times);
    ShowStatusLine(d.s);
    EXPECT_EQ(Cells(d.local, 25, 27, static_cast<int>(std::string(c.shown).size())), c.shown) << c.times;
  }
}

TEST(StatusLineTest, MinuteFieldsWidenAbove999) {
  struct Case {
    int used, left;
    const char* row24;  // columns 70-73
    const char* row25;
  };
  // At 11:05 the minute of the day is 665. For 1200 minutes used the logon minute becomes 665 -
  // 1200 + 1440 = 905, which is 15:05 the day before.
  const Case cases[] = {{45, 60, "  45", "  60"}, {1200, 1260, "1200", "1260"}};
  for (const Case& c : cases) {
    FakeDoor d;
    // Minutes used come from the logon minute (11:05 now), across midnight here.
    d.s.caller.logonMinute = static_cast<int16_t>((665 - c.used + 1440) % 1440);
    d.s.caller.minutesLeft = static_cast<int16_t>(c.left);
    ShowStatusLine(d.s);
    EXPECT_EQ(d.s.caller.minutesUsed, c.used);
    EXPECT_EQ(Cells(d.local, 24, 70, 4), c.row24);
    EXPECT_EQ(Cells(d.local, 25, 70, 4), c.row25);
  }
}

TEST(StatusLineTest, NothingDrawnWithTheDisplayOffButMinutesKeptCurrent) {
  FakeDoor d;
  d.s.caller.screenOn = 0;
  d.clock.Advance(3 * 60000);
  ShowStatusLine(d.s);
  EXPECT_EQ(d.s.caller.minutesRemaining, 57);
  EXPECT_EQ(Cells(d.local, 24, 1, 3), "   ");
  // Row 10 lies outside both bars, so an equal attribute means row 24 was left untouched.
  EXPECT_EQ(d.local.GetCell(24, 1).attr, d.local.GetCell(10, 1).attr);
}

}  // namespace
}  // namespace kx
