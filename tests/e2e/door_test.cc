// End-to-end runs of the door: a caller on a pty or a telnet socket walks from the
// title screen through the menus to the goodbye, hangs up, or idles.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

using std::chrono::steady_clock;
using namespace std::string_literals;

constexpr int kWaitMs = 10000;
constexpr const char* kTitle = "Kestrix Online UFO Database Door Version 7.0";
constexpr const char* kPressEnter = " Press (ENTER) to Continue ";
constexpr const char* kStatus = "Node Number :";
constexpr const char* kHubHeading = "Fixed Form UFO Database Area";
constexpr const char* kHubLast = "[7] Quit to Main Menu";
constexpr const char* kGoodbye = "Thank you for using Varnly's Kestrix";
constexpr const char* kIacWillEcho = "\xff\xfb\x01";
constexpr const char* kIacWillSga = "\xff\xfb\x03";

// Number of non-overlapping occurrences of `needle` in `hay`.
size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// Row (1-based) holding `text`, or 0.
int RowOf(const Terminal& t, const std::string& text) {
  for (int r = 1; r <= t.rows(); ++r)
    if (t.Row(r).find(text) != std::string::npos) return r;
  return 0;
}

// True when some part of `text` fits `pattern`, where '#' stands for any digit.
bool ContainsPattern(const std::string& text, const std::string& pattern) {
  for (size_t at = 0; at + pattern.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < pattern.size() && (pattern[i] == '#' ? isdigit(static_cast<unsigned char>(text[at + i])) != 0
                                                    : text[at + i] == pattern[i]))
      ++i;
    if (i == pattern.size()) return true;
  }
  return false;
}

// Pumps until `text` has appeared `n` times in the caller's raw output.
bool WaitForNth(Session& s, const std::string& text, size_t n) {
  return s.WaitUntil([&] { return Count(s.Output(), text) >= n; }, kWaitMs);
}

// Column (1-based) where `text` starts on row r, or 0; counts cells, not bytes.
int ColumnOf(const Terminal& t, int r, const std::string& text) {
  for (int c = 1; c <= t.cols(); ++c) {
    std::string cells;
    for (int k = c; k <= t.cols() && cells.size() < text.size(); ++k) cells += t.CellChar(r, k);
    if (cells.rfind(text, 0) == 0) return c;
  }
  return 0;
}

// The caller's output replayed on a 24-row CP437 screen. Past row 23 the door
// ends each line with an extra CR LF, which scrolls a 24-row screen; a 25-row
// screen does not scroll there, so long scrolling screens are read on this one.
std::unique_ptr<Terminal> Replay24(const std::string& output) {
  auto t = std::make_unique<Terminal>(true, 24, 80);
  t->Feed(output, true);
  return t;
}

// Starts the door over a pty with /FD on a board with a DOOR.SYS.
void StartFd(Session& s, const TempDir& dir, bool answer_queries = true) {
  SessionOptions o = DoorOptions(dir, {"/FD"});
  o.answer_queries = answer_queries;
  ASSERT_TRUE(s.Start(o)) << s.error();
}

// Drives a started door from the title screen to the main menu prompt.
void ToMainMenu(Session& s) {
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << s.Caller().Dump();
  ASSERT_TRUE(s.Send("\r"));
  ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump();
  s.Pump(100);  // let the prompt settle
}

TEST(DoorPtyTest, TitleMenusHubAndQuitWriteBackDoorSys) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  const std::string original = dir.Read("DOOR.SYS");
  Session s;
  StartFd(s, dir);
  Terminal& t = s.Caller();

  // Title screen: the prompt centred on row 23 with ENTER blinking white.
  ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs)) << t.Dump();
  s.Pump(100);
  EXPECT_EQ(RowOf(t, kPressEnter), 23) << t.Dump();
  EXPECT_EQ(ColumnOf(t, 23, kPressEnter), 26) << t.Dump();  // (80 - 27) / 2
  const int enter_col = ColumnOf(t, 23, "ENTER");
  ASSERT_GT(enter_col, 0);
  EXPECT_TRUE(t.CellBlink(23, enter_col));
  EXPECT_EQ(t.CellFg(23, enter_col), 15);
  EXPECT_FALSE(t.CellBlink(23, enter_col - 1));
  {
    auto title = Replay24(s.Output());
    const int r = RowOf(*title, kTitle);
    ASSERT_GT(r, 1) << title->Dump();
    EXPECT_EQ(title->CellFg(r, 1), 13) << title->Dump();
    EXPECT_EQ(title->Row(r - 1, true), std::string(77, '=')) << title->Dump();
    EXPECT_EQ(title->Row(r + 1, true), std::string(77, '=')) << title->Dump();
    EXPECT_EQ(title->CellFg(r + 1, 1), 8);
    // The logo's first row: block letters in dark blue.
    const int logo_col = ColumnOf(*title, r + 2, "██╗");
    ASSERT_GT(logo_col, 0) << title->Dump();
    EXPECT_EQ(title->CellFg(r + 2, logo_col), 1);
    EXPECT_NE(title->Row(r + 4).find(" Online UFO Database "), std::string::npos) << title->Dump();
  }

  // Main menu from main.ans, with the status line on row 22.
  ASSERT_TRUE(s.Send("\r"));
  ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << t.Dump();
  s.Pump(100);
  EXPECT_EQ(RowOf(t, "Choose an area with its number"), 5) << t.Dump();
  EXPECT_EQ(RowOf(t, "[2] Fixed Form UFO Database Area"), 13) << t.Dump();
  EXPECT_EQ(RowOf(t, kStatus), 22) << t.Dump();
  const int status_col = ColumnOf(t, 22, kStatus);
  ASSERT_GT(status_col, 0);
  EXPECT_EQ(t.CellFg(22, status_col), 10);
  EXPECT_TRUE(ContainsPattern(t.Row(22), "Date : ##-##-#### Time : ##:##:##")) << t.Row(22);
  EXPECT_EQ(t.CursorRow(), 11);
  EXPECT_EQ(t.CursorCol(), 33);

  // Hub menu: heading red on light grey on row 2, coloured items.
  ASSERT_TRUE(s.Send("2"));
  ASSERT_TRUE(s.WaitFor(kHubLast, kWaitMs)) << t.Dump();
  s.Pump(100);
  EXPECT_FALSE(t.Contains(kStatus)) << t.Dump();
  const int heading_col = ColumnOf(t, 2, kHubHeading);
  ASSERT_GT(heading_col, 0) << t.Dump();
  EXPECT_EQ(t.CellFg(2, heading_col), 4);
  EXPECT_EQ(t.CellBg(2, heading_col), 7);
  EXPECT_EQ(t.CellChar(1, 1), "▄");
  EXPECT_EQ(t.CellChar(3, 80), "▀");
  const int item = RowOf(t, "[1] Enter UFO Sighting");
  ASSERT_GT(item, 3) << t.Dump();
  EXPECT_EQ(RowOf(t, kHubLast), item + 6);
  const int c = ColumnOf(t, item, "[1]");
  EXPECT_EQ(t.CellFg(item, c), 8);
  EXPECT_EQ(t.CellFg(item, c + 1), 15);
  EXPECT_EQ(t.CellFg(item, c + 2), 8);
  EXPECT_EQ(t.CellChar(item, c + 4), "E");
  EXPECT_EQ(t.CellFg(item, c + 4), 11);

  // 7 goes back to the main menu, 7 there quits.
  ASSERT_TRUE(s.Send("7"));
  ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << t.Dump();
  EXPECT_FALSE(t.Contains(kHubLast)) << t.Dump();
  s.Pump(100);
  ASSERT_TRUE(s.Send("7"));
  ASSERT_TRUE(s.WaitFor(kGoodbye, kWaitMs)) << t.Dump();
  EXPECT_TRUE(s.WaitFor(std::string("Please wait while ") + kBoardName + " reloads.", kWaitMs)) << t.Dump();
  EXPECT_EQ(s.WaitExit(kWaitMs), 0);

  // DOOR.SYS comes back with CR LF lines: the minutes left and the date change form.
  const std::vector<std::string> in = DoorSysLines();
  const std::vector<std::string> out = SplitCrLf(dir.Read("DOOR.SYS"));
  ASSERT_NE(dir.Read("DOOR.SYS"), original);
  ASSERT_EQ(out.size(), in.size()) << dir.Read("DOOR.SYS");
  for (size_t i = 0; i < in.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    if (line == 17) {
      EXPECT_EQ(out[i], "12-01-24");
    } else if (line == 19) {
      EXPECT_TRUE(out[i] == std::to_string(kMinutesLeft) || out[i] == std::to_string(kMinutesLeft - 1)) << out[i];
    } else {
      EXPECT_EQ(out[i], in[i]) << "line " << line;
    }
  }
}

TEST(DoorPtyTest, PlainCallerGetsTextMenuAndNoEscapes) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  StartFd(s, dir, /*answer_queries=*/false);
  ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
  EXPECT_TRUE(s.Caller().Contains(kTitle)) << s.Caller().Dump();
  ASSERT_TRUE(s.Send("\r"));
  ASSERT_TRUE(s.WaitFor("Your choice:", kWaitMs)) << s.Caller().Dump();
  EXPECT_TRUE(s.Caller().Contains("[7] Quit to the BBS")) << s.Caller().Dump();
  EXPECT_TRUE(s.Caller().Contains(kStatus)) << s.Caller().Dump();
  ASSERT_TRUE(s.Send("2"));
  ASSERT_TRUE(s.WaitFor(kHubLast, kWaitMs)) << s.Caller().Dump();
  ASSERT_TRUE(s.Send("7"));
  ASSERT_TRUE(WaitForNth(s, "Your choice:", 2)) << s.Caller().Dump();  // a plain screen is never cleared
  s.Pump(100);
  ASSERT_TRUE(s.Send("7"));
  EXPECT_TRUE(s.WaitFor(kGoodbye, kWaitMs)) << s.Caller().Dump();
  EXPECT_EQ(s.WaitExit(kWaitMs), 0);

  // The two probes are the only escape sequences, and nothing precedes them.
  const std::string& out = s.Output();
  EXPECT_EQ(out.rfind("\x1b[6n", 0), 0u) << out.substr(0, 40);
  EXPECT_EQ(Count(out, "\x1b"), 2u) << [&] {
    std::string shown;
    for (size_t at = out.find('\x1b', 1); at != std::string::npos; at = out.find('\x1b', at + 1))
      shown += "[" + out.substr(at + 1, 12) + "]";
    return shown;
  }();
  EXPECT_EQ(Count(out, "\x1b[6n"), 2u);
}

TEST(DoorPtyTest, HangUpAtMainMenuEndsDoorPromptly) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  const std::string original = dir.Read("DOOR.SYS");
  Session s;
  StartFd(s, dir);
  ToMainMenu(s);
  EXPECT_TRUE(ChildrenOf(s.Pid()).empty());
  const pid_t pid = s.Pid();
  const auto start = steady_clock::now();
  s.HangUp();
  const int code = s.WaitExit(kWaitMs);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
  EXPECT_EQ(code, 0);
  EXPECT_LT(took.count(), 1000);
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_TRUE(ChildrenOf(pid).empty());
  const std::vector<std::string> out = SplitCrLf(dir.Read("DOOR.SYS"));
  ASSERT_EQ(out.size(), 52u) << dir.Read("DOOR.SYS");
  EXPECT_EQ(out[16], "12-01-24");  // rewritten, not the original MM/DD/YY
  EXPECT_NE(dir.Read("DOOR.SYS"), original);
}

TEST(DoorPtyTest, IdleAtMainMenuUsesNoCpu) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  Session s;
  StartFd(s, dir);
  ToMainMenu(s);
  const double before = CpuSeconds(s.Pid());
  ASSERT_GE(before, 0);
  s.Pump(10000);
  const double used = CpuSeconds(s.Pid()) - before;
  EXPECT_LT(used, 0.1);
  EXPECT_FALSE(s.Exited());
}

TEST(DoorPtyTest, LocalCallNeedsNoDropFileAndWritesNone) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kNone));
  SessionOptions o = DoorOptions(dir, {"LOCAL"});
  o.cp437 = false;  // the sysop's console is drawn in UTF-8
  Session s;
  ASSERT_TRUE(s.Start(o)) << s.error();
  ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
  EXPECT_NE(s.Output().find("\xe2\x95\x90"), std::string::npos);  // a frame glyph as UTF-8
  ASSERT_TRUE(s.Send("\r"));
  ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump();
  EXPECT_TRUE(s.Caller().Contains("╔═══")) << s.Caller().Dump();
  s.Pump(100);
  ASSERT_TRUE(s.Send("7"));
  EXPECT_TRUE(s.WaitFor("Returning you to DOS", kWaitMs)) << s.Caller().Dump();
  EXPECT_EQ(s.WaitExit(kWaitMs), 0);
  EXPECT_EQ(s.Output().find("Thank you for using"), std::string::npos);  // no goodbye locally
  EXPECT_FALSE(dir.Exists("DOOR.SYS"));
  EXPECT_FALSE(dir.Exists("door.sys"));
}

// A telnet caller on an inherited socket described by DOOR32.SYS; main.ans gets a
// 0xFF byte so the menu's output must carry a doubled IAC.
class DoorTelnetTest : public ::testing::Test {
 protected:
  void StartTelnet() {
    ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoor32Sys, kFd));
    std::string menu = dir_.Read("main.ans");
    const size_t at = menu.find("Your pick: ");
    ASSERT_NE(at, std::string::npos);
    menu.replace(at, 11, "Your pick:\xff");
    ASSERT_TRUE(dir_.Write("main.ans", menu));
    SessionOptions o = DoorOptions(dir_, {});
    o.mode = LineMode::kSocket;
    o.socket_fd = kFd;
    o.telnet = true;
    ASSERT_TRUE(s_.Start(o)) << s_.error();
  }

  static constexpr int kFd = 5;
  TempDir dir_;
  Session s_;
};

TEST_F(DoorTelnetTest, NegotiatesDoublesIacAndSwallowsCommands) {
  StartTelnet();
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  const std::string& out = s_.Output();
  const size_t probe = out.find("\x1b[6n");
  ASSERT_NE(probe, std::string::npos);
  EXPECT_LT(out.find(kIacWillEcho), probe);
  EXPECT_LT(out.find(kIacWillSga), probe);
  EXPECT_EQ(out.find("\xff\xff"), std::string::npos);

  // CR NUL is one Enter: a second Enter would draw the main menu again.
  ASSERT_TRUE(s_.SendRaw("\r\0"s));
  ASSERT_TRUE(s_.WaitFor(kStatus, kWaitMs)) << s_.Caller().Dump();
  s_.Pump(500);
  EXPECT_EQ(Count(s_.Output(), kStatus), 1u);
  EXPECT_NE(s_.Output().find("\xff\xff"), std::string::npos);
  EXPECT_TRUE(s_.Caller().Contains("Your pick:\u00a0")) << s_.Caller().Dump();

  // Option requests and a subnegotiation ahead of the key are swallowed and refused.
  ASSERT_TRUE(s_.SendRaw("\xff\xfd\x18"                              // DO TTYPE
                         "\xff\xfb\x1f"                              // WILL NAWS
                         "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s  // SB NAWS 80x25 SE
                         "2"));
  ASSERT_TRUE(s_.WaitFor(kHubLast, kWaitMs)) << s_.Caller().Dump();
  EXPECT_TRUE(s_.WaitForOutput("\xff\xfc\x18", kWaitMs));  // WONT TTYPE
  EXPECT_TRUE(s_.WaitForOutput("\xff\xfe\x1f", kWaitMs));  // DONT NAWS
  s_.Pump(100);
  ASSERT_TRUE(s_.Send("7"));
  ASSERT_TRUE(s_.WaitFor(kStatus, kWaitMs)) << s_.Caller().Dump();
  s_.Pump(100);
  ASSERT_TRUE(s_.Send("7"));
  EXPECT_TRUE(s_.WaitFor(kGoodbye, kWaitMs)) << s_.Caller().Dump();
  EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  EXPECT_EQ(dir_.Read("DOOR32.SYS"), Door32SysText(kFd));  // never written back
}

TEST_F(DoorTelnetTest, CrLfIsOneEnter) {
  StartTelnet();
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  ASSERT_TRUE(s_.SendRaw("\r\n"));
  ASSERT_TRUE(s_.WaitFor(kStatus, kWaitMs)) << s_.Caller().Dump();
  s_.Pump(500);
  EXPECT_EQ(Count(s_.Output(), kStatus), 1u);  // the main menu is drawn once
  ASSERT_TRUE(s_.Send("2"));
  EXPECT_TRUE(s_.WaitFor(kHubLast, kWaitMs)) << s_.Caller().Dump();
}

TEST_F(DoorTelnetTest, SocketCloseEndsDoor) {
  StartTelnet();
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  const auto start = steady_clock::now();
  s_.HangUp();
  EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start).count(), 1000);
}

}  // namespace
}  // namespace kx
