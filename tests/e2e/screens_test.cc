// Where the door's screens land on today's terminals: the same cells whether
// or not the terminal homes the cursor on a clear, menu and information files
// drawn from the top, charts that keep their title, type-ahead kept for the
// next prompt, and a terminal given back whole at the end of a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sighting.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr const char* kPressEnter = "Press (ENTER) to Continue";
constexpr const char* kStatus = "Node Number :";

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// Row (1-based) holding text, or 0.
int RowOf(const Terminal& t, const std::string& text) {
  for (int r = 1; r <= t.rows(); ++r)
    if (t.Row(r).find(text) != std::string::npos) return r;
  return 0;
}

// The bytes as a terminal that homes the cursor on a clear (the DOS ANSI driver)
// takes them: a home after each ESC[2J.
std::string HomedAfterClears(std::string bytes) {
  for (size_t at = bytes.find("\x1b[2J"); at != std::string::npos; at = bytes.find("\x1b[2J", at + 4))
    bytes.insert(at + 4, "\x1b[H");
  return bytes;
}

// Every cell of two screens, glyph and colours, and the cursor; "" when equal.
std::string Difference(const Terminal& a, const Terminal& b) {
  for (int r = 1; r <= a.rows(); ++r)
    for (int c = 1; c <= a.cols(); ++c)
      if (a.CellChar(r, c) != b.CellChar(r, c) || a.CellFg(r, c) != b.CellFg(r, c) ||
          a.CellBg(r, c) != b.CellBg(r, c))
        return "cell " + std::to_string(r) + "," + std::to_string(c);
  if (a.CursorRow() != b.CursorRow() || a.CursorCol() != b.CursorCol()) return "cursor";
  return "";
}

// A board with the demo's menus, information files and sightings, the caller on
// the door's stdio (DOOR.SYS, /FD) with the statistics.
class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CopyIn(SourceDir() + "/demo"));
    TempDir scratch;
    ASSERT_TRUE(scratch.CopyIn(Binary("demo"), "demo"));
    const std::string built = scratch.Read("demo/ufo.dat");
    ASSERT_FALSE(built.empty()) << "the build makes demo/ufo.dat";
    ASSERT_TRUE(dir_.Write("ufo.dat", built));
    ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoorSys));
  }

  void Start(bool answer_queries = true) {
    SessionOptions o = DoorOptions(dir_, {"/FD", "CP437", "STATS"});
    o.answer_queries = answer_queries;
    ASSERT_TRUE(s_.Start(o)) << s_.error();
  }

  // Sends keys and waits until the output sent since shows `text`.
  void Step(const std::string& keys, const std::string& text) {
    const size_t before = s_.Output().size();
    ASSERT_TRUE(s_.Send(keys));
    ASSERT_TRUE(s_.WaitUntil([&] {
      Terminal since(true, 24, 80);
      since.Feed(s_.Output().substr(before), true);
      return since.Contains(text);
    }, kWaitMs)) << "after " << keys << " waiting for " << text << "\n" << s_.Caller().Dump();
    s_.Pump(50);  // the rest of the screen, when it is on its way
  }

  // The caller's screen so far on libvterm as it is, and with a home after
  // each clear: cell for cell the same.
  void ExpectSameOnBothModels(const std::string& where) {
    Terminal plain_vterm(true, 24, 80), homing(true, 24, 80);
    plain_vterm.Feed(s_.Output(), true);
    homing.Feed(HomedAfterClears(s_.Output()), true);
    EXPECT_EQ(Difference(plain_vterm, homing), "") << where << "\nas it is:\n"
                                                 << plain_vterm.Dump() << "\nhoming on a clear:\n"
                                                 << homing.Dump();
  }

  TempDir dir_;
  Session s_;
};

TEST_F(ScreensTest, EveryScreenOfAWalkIsTheSameWhetherOrNotAClearHomes) {
  Start();
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  ExpectSameOnBothModels("title");
  // Replies waiting for the caller, if any, then the main menu.
  struct Walk {
    const char* keys;
    const char* until;
  };
  const Walk kWalk[] = {
      {"\r", kStatus},
      {"1", "Quit to Main Menu"},          // the journal
      {"2", "to Quit :"},
      {"Q\r", kStatus},
      {"2", "Quit to Main Menu"},          // the fixed-form area
      {"2", "More"},                       // QuickScan
      {"N", "Quit to Main Menu"},
      {"3", "Quit To "},                   // reading
      {"3", "To Read :"},
      {"1\r", kPressEnter},                // one record
      {"\r", "Quit To "},
      {"4", "Quit to Main Menu"},
      {"5", "Percentage"},
      {"DISC\r", kPressEnter},
      {"\r", "Quit to Main Menu"},
      {"8", "Quit to Fixed Form Menu"},    // statistics
      {"1", kPressEnter},
      {"\r", "Quit to Fixed Form Menu"},
      {"3", kPressEnter},
      {"\r", "Quit to Fixed Form Menu"},
      {"5", "Browse :"},
      {"ST=CA\r", kPressEnter},
      {"\r", "Quit to Fixed Form Menu"},
      {"6", "Quit to Main Menu"},
      {"7", kStatus},
      {"3", "Goto Main"},                  // the free-form area
      {"7", kStatus},
      {"4", "( Q to QUIT )"},              // the file area
      {"Q\r", kStatus},
      {"5", kPressEnter},                  // other boards (not on a network here)
      {"\r", kStatus},
      {"6", "Selection....."},             // information files
      {"1", "(E)"},
      {"\r", kPressEnter},
      {"\r", "Selection....."},
      {"4", kStatus},
  };
  for (const Walk& w : kWalk) {
    Step(w.keys, w.until);
    ExpectSameOnBothModels(std::string("after ") + w.keys + " at " + w.until);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(s_.Send("7"));
  EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  ExpectSameOnBothModels("goodbye");
}

// A menu file that clears with a bare ESC[2J, as DOS-era files do, is drawn
// from the top on a terminal that does not home on a clear.
TEST_F(ScreensTest, BareClearMenuFileIsDrawnFromTheTop) {
  ASSERT_TRUE(dir_.Write("main.ans", "\x1b[2J\x1b[1;33mTOP OF THE MENU\r\nsecond line\r\n"));
  Start();
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  Step("\r", kStatus);
  EXPECT_EQ(RowOf(s_.Caller(), "TOP OF THE MENU"), 1) << s_.Caller().Dump();
  EXPECT_EQ(RowOf(s_.Caller(), "second line"), 2) << s_.Caller().Dump();
  s_.Kill();
}

// The second page of a long information file starts on row 1, and its last
// line is not under the pause prompt.
TEST_F(ScreensTest, InformationFileSecondPageIsDrawnFromRowOne) {
  std::string file = "\x1b[2J";
  for (int i = 1; i <= 40; ++i) file += "Rating line " + std::to_string(i) + ".\r\n";
  ASSERT_TRUE(dir_.Write("speiser.ans", file));
  Start();
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  Step("\r", kStatus);
  Step("6", "Selection.....");
  Step("1", "(E)");
  const Terminal& t = s_.Caller();
  EXPECT_EQ(RowOf(t, "Rating line 1."), 1) << t.Dump();
  Step("\r", kPressEnter);
  EXPECT_EQ(RowOf(t, "Rating line 22."), 1) << t.Dump();
  EXPECT_EQ(RowOf(t, "Rating line 40."), 19) << t.Dump();
  EXPECT_EQ(RowOf(t, "Rating line 21."), 0) << t.Dump();
  s_.Kill();
}

// Title, 20 bars, the summary and the pause prompt fit a 24-row screen: the
// title stays.
TEST_F(ScreensTest, TwentyBarChartKeepsItsTitleOnTwentyFourRows) {
  std::string db;
  for (int i = 0; i < 20; ++i) {
    SightingRecord r;
    r.shape = "DISC";
    r.state = std::string("S") + static_cast<char>('A' + i);
    for (int n = 0; n <= i; ++n) db += PackSighting(r);
  }
  ASSERT_TRUE(dir_.Write("ufo.dat", db));
  Start();
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  Step("\r", kStatus);
  Step("2", "Quit to Main Menu");
  Step("8", "Quit to Fixed Form Menu");
  Step("3", kPressEnter);
  Terminal t(true, 24, 80);
  t.Feed(s_.Output(), true);
  EXPECT_EQ(RowOf(t, "UFO Sightings by State or Area"), 1) << t.Dump();
  for (int i = 0; i < 20; ++i) {
    const std::string label = std::string(" S") + static_cast<char>('A' + i) + " ";
    EXPECT_GT(RowOf(t, label), 1) << label << "\n" << t.Dump();
  }
  EXPECT_GT(RowOf(t, "20 different states"), 21) << t.Dump();
  EXPECT_EQ(RowOf(t, kPressEnter), 23) << t.Dump();
  s_.Kill();
}

// Enter and a menu key in one write at the title: the key is the main menu's.
TEST_F(ScreensTest, KeyTypedAheadAtTheTitleIsTheMainMenusAnswer) {
  Start();
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  ASSERT_TRUE(s_.Send("\r2"));
  ASSERT_TRUE(s_.WaitFor("Fixed Form UFO Database Area", kWaitMs)) << s_.Caller().Dump();
  Step("7", kStatus);
  ASSERT_TRUE(s_.Send("7"));
  EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
}

// After the goodbye the board's next text lands below it, and the whole screen
// scrolls again.
TEST_F(ScreensTest, TheBoardGetsTheTerminalBackBelowTheGoodbye) {
  Start();
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  Step("\r", kStatus);
  ASSERT_TRUE(s_.Send("7"));
  EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  Terminal t(true, 25, 80);
  t.Feed(s_.Output(), true);
  const int goodbye = RowOf(t, "reloads.");
  ASSERT_GT(goodbye, 0) << t.Dump();
  EXPECT_GT(t.CursorRow(), goodbye) << t.Dump();
  t.Feed("BOARD TEXT", true);
  EXPECT_EQ(RowOf(t, "reloads."), goodbye) << t.Dump();
  EXPECT_GT(RowOf(t, "BOARD TEXT"), goodbye) << t.Dump();
  // On the last row a line end scrolls the screen: no region is left.
  t.Feed("\x1b[25;1HLAST ROW\r\n", true);
  EXPECT_EQ(RowOf(t, "LAST ROW"), 24) << t.Dump();
}

// A plain caller's title: the block letters' rows follow each other.
TEST_F(ScreensTest, PlainCallersTitleRowsStayTogether) {
  Start(/*answer_queries=*/false);
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  s_.Pump(100);
  Terminal t(false, 24, 80);
  t.Feed(s_.Output(), true);
  const int top = RowOf(t, "██╗  ██╗███████╗");
  ASSERT_GT(top, 0) << t.Dump();
  EXPECT_NE(t.Row(top + 1).find("██║ ██╔╝"), std::string::npos) << t.Dump();
  EXPECT_NE(t.Row(top + 5).find("╚═╝  ╚═╝"), std::string::npos) << t.Dump();
  EXPECT_EQ(Count(s_.Output(), "\x1b"), 2u) << "the ANSI probes only";
  s_.Kill();
}

}  // namespace
}  // namespace kx
