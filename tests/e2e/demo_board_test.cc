// The demo board as `make demo` opens it: a fresh copy of demo/ with the built
// ufo.dat, the door run as `kestrix door.cfg LOCAL` on an 80x25 terminal that
// is the sysop's and the caller's at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr const char* kPressEnter = "Press (ENTER) to Continue";

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// The status bar's fixed texts on rows 24 and 25.
bool StatusBarShown(Terminal& t) {
  return t.Row(24).find("Varnly's Kestrix 7.0.0") != std::string::npos &&
         t.Row(25).find("HOME=Help") != std::string::npos;
}

class DemoBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CopyIn(SourceDir() + "/demo"));
    std::string built = ReadBuilt("demo/ufo.dat");
    ASSERT_FALSE(built.empty()) << "the build makes demo/ufo.dat";
    ASSERT_TRUE(dir_.Write("ufo.dat", built));
    SessionOptions o;
    o.argv = {Binary("kestrix"), "door.cfg", "LOCAL"};
    o.cwd = dir_.path();
    o.cp437 = false;  // the local console is drawn in UTF-8
    ASSERT_TRUE(s_.Start(o)) << s_.error();
  }

  static std::string ReadBuilt(const std::string& name) {
    TempDir scratch;
    if (!scratch.CopyIn(Binary("demo"), "demo")) return "";
    return scratch.Read(name);
  }

  // Waits for text on the screen, then types keys.
  void At(const std::string& text, const std::string& keys) {
    ASSERT_TRUE(s_.WaitFor(text, kWaitMs)) << "waiting for " << text << "\n" << s_.Caller().Dump();
    s_.Send(keys);
  }

  // Past the replies waiting for the sysop (Press Enter, then N for the next)
  // and the title screen to the main menu; the number of replies seen.
  int ToMainMenu() {
    Terminal& t = s_.Caller();
    int replies = 0;
    for (int step = 0; step < 40; ++step) {
      bool ok = s_.WaitUntil([&] {
        return t.Contains(kPressEnter) || t.Contains("ownload or ") || t.Contains("Node Number :");
      }, kWaitMs);
      EXPECT_TRUE(ok) << t.Dump();
      if (!ok || t.Contains("Node Number :")) return replies;
      const std::string before = t.Dump();
      if (t.Contains("ownload or ")) {
        ++replies;
        s_.Send("N");
      } else {
        s_.Send("\r");
      }
      EXPECT_TRUE(s_.WaitUntil([&] { return t.Dump() != before; }, kWaitMs)) << t.Dump();
    }
    return replies;
  }

  TempDir dir_;
  Session s_;
};

TEST_F(DemoBoardTest, WalkThroughTheAreas) {
  const int replies = ToMainMenu();
  EXPECT_EQ(replies, 4) << "every reply of the demo is for its sysop";
  ASSERT_TRUE(s_.WaitUntil([&] { return StatusBarShown(s_.Caller()); }, 1000))
      << "status bar on rows 24-25 within a second of the main menu\n" << s_.Caller().Dump();

  Terminal& t = s_.Caller();
  // QuickScan: a full first page of 16 records under the heading, then More.
  s_.Send("2");
  At("[7] Quit to Main Menu", "2");
  ASSERT_TRUE(s_.WaitFor("More : [Y]es or [N]o", kWaitMs)) << t.Dump();
  int rows = 0;
  for (int r = 7; r <= 22; ++r) rows += t.Row(r, true).empty() ? 0 : 1;
  EXPECT_EQ(rows, 16) << t.Dump();
  EXPECT_NE(t.Row(23).find("More"), std::string::npos) << t.Dump();
  s_.Send("N");

  // The share of DISC reports is not nothing.
  At("[7] Quit to Main Menu", "5");
  ASSERT_TRUE(s_.WaitFor("Percentage", kWaitMs)) << t.Dump();
  s_.Send("DISC\r");
  ASSERT_TRUE(s_.WaitFor("Percent of the Database Total Records.", kWaitMs)) << t.Dump();
  EXPECT_TRUE(t.Contains("DISC Was Found")) << t.Dump();
  EXPECT_FALSE(t.Contains("Was Found  0 Times")) << t.Dump();
  EXPECT_FALSE(t.Contains("Found in  0 Percent")) << t.Dump();
  At(kPressEnter, "\r");
  At("[7] Quit to Main Menu", "7");

  // Each information screen starts on a clean screen, and the bar is back at once.
  for (const char* choice : {"1", "2", "3"}) {
    SCOPED_TRACE(choice);
    At("Node Number :", "6");
    At("Selection.....", choice);
    ASSERT_TRUE(s_.WaitUntil([&] { return !t.Contains("Selection....."); }, kWaitMs)) << t.Dump();
    ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << t.Dump();
    for (const char* menu_text : {"Selection", "UFO Ratings", "UFO Information Files", "[4] Quit"})
      EXPECT_FALSE(t.Contains(menu_text)) << menu_text << "\n" << t.Dump();
    EXPECT_TRUE(t.Contains("THE ")) << t.Dump();
    EXPECT_TRUE(s_.WaitUntil([&] { return StatusBarShown(t); }, 1000)) << t.Dump();
    // Out of the screen (E stops a long one) and back to the main menu.
    for (int i = 0; i < 4 && !t.Contains("Selection....."); ++i) {
      const std::string before = t.Dump();
      s_.Send(t.Contains("(E)") || t.Contains("[E]") ? "E" : "\r");
      s_.WaitUntil([&] { return t.Dump() != before; }, kWaitMs);
    }
    At("Selection.....", "4");
  }
  At("Node Number :", "7");
  EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
}

// A sysop's terminal too short for the status bar, or too narrow for the
// screens, is told so once, before the door's first screen, in a line that
// fits 80 columns; the caller never sees it.
TEST(ShortSysopTerminalTest, ToldOnceOnTheSysopsTerminalOnly) {
  const std::string short_note = "the sysop's status bar needs 25", narrow_note = "the door needs 80";
  const struct {
    int rows, cols;
  } kSizes[] = {{25, 80}, {24, 80}, {25, 60}};
  for (const auto [rows, cols] : kSizes) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    TempDir dir;
    ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
    std::vector<std::string> lines = DoorSysLines();
    lines[5] = "Y";  // the local screen on
    std::string door_sys;
    for (const std::string& line : lines) door_sys += line + "\r\n";
    ASSERT_TRUE(dir.Write("DOOR.SYS", door_sys));
    SessionOptions o = DoorOptions(dir, {"/FD"});
    o.sysop_ctty = true;
    o.sysop_rows = rows;
    o.sysop_cols = cols;
    Session s;
    ASSERT_TRUE(s.Start(o)) << s.error();
    ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
    ASSERT_TRUE(s.WaitUntil([&] { return s.Sysop().Contains(kPressEnter); }, kWaitMs))
        << s.Sysop().Dump();
    const std::string& sysop = s.SysopOutput();
    const std::string notes = sysop.substr(0, sysop.find("\x1b[?1049h"));
    for (const std::string& line : SplitCrLf(notes)) EXPECT_LT(line.size(), 80u) << line;
    EXPECT_EQ(notes.find(narrow_note) != std::string::npos, cols < 80) << notes;
    EXPECT_EQ(Count(sysop, narrow_note), cols < 80 ? 1u : 0u) << "once";
    size_t at = sysop.find(short_note);
    if (rows < 25) {
      ASSERT_NE(at, std::string::npos) << sysop;
      EXPECT_EQ(sysop.find(short_note, at + 1), std::string::npos) << "once";
      EXPECT_LT(at, sysop.find("\x1b[?1049h")) << "before the door's first screen";
      // What the note warns of: the second bar row lands on the last row, over the first.
      EXPECT_TRUE(s.WaitUntil([&] { return s.Sysop().Row(24).find("HOME=Help") != std::string::npos; }, kWaitMs))
          << s.Sysop().Dump();
      EXPECT_FALSE(s.Sysop().Contains("Varnly's Kestrix 7.0.0")) << s.Sysop().Dump();
    } else {
      EXPECT_EQ(at, std::string::npos);
    }
    EXPECT_EQ(s.Output().find("status bar"), std::string::npos) << "never to the caller";
    EXPECT_EQ(s.Output().find(narrow_note), std::string::npos) << "never to the caller";
    s.Send("\r");
    ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
    s.Send("7");
    EXPECT_EQ(s.WaitExit(kWaitMs), 0);
  }
}

}  // namespace
}  // namespace kx
