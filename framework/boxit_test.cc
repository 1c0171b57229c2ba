/*
 * Runs the drawing code on a FakeDoor and then reads both sides: the cells of d.local for the
 * sysop's screen and the bytes in d.line.sent for the caller. Rows and columns count from 1, and
 * an attribute is background * 16 + foreground. The display file tests share a fixture that works
 * in a scratch directory, because they write and open files by bare name. Tests that must see
 * separate sends, or act between them, install a ReactingLine through UseLine before showing the
 * file. Time comes from the fake clock, so a pause can be checked as a clock reading.
 */
#include "framework/boxit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/files.h"
#include "framework/clreol.h"
#include "framework/display.h"
#include "framework/display_files.h"
#include "framework/fake_platform.h"
#include "framework/input.h"
#include "framework/scrsave.h"
#include "framework/status_line.h"

namespace kx {
namespace {

const std::string kEsc = "\x1b";

// Compares characters only; colours need the attr of GetCell. The cast keeps bytes above 0x7F as
// they are, so they match the \x escapes in the expected strings.
std::string LocalText(const FakeDoor& d, int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len; ++c) out += static_cast<char>(d.local.GetCell(row, c).ch);
  return out;
}

std::string Repeat(char c, int n) { return std::string(n, c); }

TEST(DrawBoxTest, TopLineWithAndWithoutTitle) {
  // Double frame: corners C9/BB, horizontal CD, title pieces B5/C6; inner width 39.
  struct Case {
    std::string title;
    std::string top;
  };
  // A title takes its length plus two blanks and two end pieces, and an odd column left over goes
  // to the right: MENU uses 8 of 39 and leaves 31, so 15 and 16; MENUS uses 9 and leaves 30, so 15
  // and 15.
  const Case kCases[] = {
      {"MENU", "\xC9" + Repeat('\xCD', 15) + "\xB5 MENU \xC6" + Repeat('\xCD', 16) + "\xBB"},
      {"MENUS", "\xC9" + Repeat('\xCD', 15) + "\xB5 MENUS \xC6" + Repeat('\xCD', 15) + "\xBB"},
      {"", "\xC9" + Repeat('\xCD', 39) + "\xBB"},
      {Repeat('T', 36), "\xC9" + Repeat('\xCD', 39) + "\xBB"},  // longer than W - 4: dropped
  };
  for (const Case& c : kCases) {
    FakeDoor d;
    DrawBox(d.s, 5, 10, 10, 50, 2, 15, 1, 0, 0, 32, 8, c.title, 14, 4);
    // Checks the table itself: columns 10 to 50 are 41 cells, and a miscounted expectation should
    // fail here rather than look like a drawing error.
    ASSERT_EQ(c.top.size(), 41u);
    EXPECT_EQ(LocalText(d, 5, 10, 41), c.top) << c.title;
    EXPECT_EQ(d.local.GetCell(5, 51).ch, ' ');
    EXPECT_EQ(LocalText(d, 10, 10, 41), "\xC8" + Repeat('\xCD', 39) + "\xBC");
    EXPECT_EQ(LocalText(d, 7, 10, 1) + LocalText(d, 7, 50, 1), "\xBA\xBA");
  }
  FakeDoor d;
  DrawBox(d.s, 5, 10, 10, 50, 2, 15, 1, 0, 0, 32, 8, "MENU", 14, 4);
  // The corner is column 10, fifteen bars fill 11 to 25, the left piece is 26 and a blank 27, so
  // the M stands at 28; 0x4E is 4 * 16 + 14.
  EXPECT_EQ(d.local.GetCell(5, 28).attr, 0x4E);  // the title in its own colours
  EXPECT_EQ(d.local.GetCell(5, 10).attr, 0x1F);
  EXPECT_NE(d.line.sent.find("\xB5" + kEsc + "[0m"), std::string::npos);
}

TEST(DrawBoxTest, FillOnlyWithAFillColour) {
  FakeDoor d;
  // Text already inside the box shows whether the interior was touched: with both fill colours 0,
  // the fill character '.' must not appear.
  d.local.PutText(7, 11, "old", 0x07);
  DrawBox(d.s, 5, 10, 10, 50, 1, 15, 0, 0, 0, '.', 8, "", 0, 0);
  EXPECT_EQ(LocalText(d, 7, 11, 3), "old");
  // A background alone is enough to fill. Foreground 0 on background 2 gives 0x20, over the inner
  // columns 11 to 49.
  DrawBox(d.s, 5, 10, 10, 50, 1, 15, 0, 0, 2, 176, 8, "", 0, 0);
  EXPECT_EQ(LocalText(d, 7, 11, 39), Repeat('\xB0', 39));
  EXPECT_EQ(d.local.GetCell(7, 11).attr, 0x20);
}

TEST(DrawBoxTest, ShadowColoursAndReach) {
  FakeDoor none;
  DrawBox(none.s, 2, 2, 5, 20, 1, 15, 0, 0, 0, 32, 8, "", 0, 0);
  EXPECT_EQ(none.local.GetCell(3, 21).attr, 0x07);
  EXPECT_EQ(none.local.GetCell(6, 4).attr, 0x07);

  FakeDoor black;
  // The shadow changes colours and keeps characters. 0x0C loses its bright bit and becomes 0x04,
  // while the 0x07 cells checked below become 0x08.
  black.local.PutText(3, 21, "XY", 0x0C);  // bright red under the shadow
  DrawBox(black.s, 2, 2, 5, 20, 1, 15, 0, 0, 0, 32, 0, "", 0, 0);
  EXPECT_EQ(black.local.GetCell(2, 21).attr, 0x07);  // the top row casts none
  EXPECT_EQ(LocalText(black, 3, 21, 2), "XY");
  EXPECT_EQ(black.local.GetCell(3, 21).attr, 0x04);  // light red darkens to red
  EXPECT_EQ(black.local.GetCell(3, 22).attr, 0x04);
  for (int row = 4; row <= 5; ++row) EXPECT_EQ(black.local.GetCell(row, 22).attr, 0x08) << row;
  EXPECT_EQ(black.local.GetCell(6, 3).attr, 0x07);
  // The bottom shadow lies one row under the box, shifted two columns: box columns 2 to 20 give 4
  // to 22, so 3 and 23 keep 0x07.
  for (int col = 4; col <= 22; ++col) EXPECT_EQ(black.local.GetCell(6, col).attr, 0x08) << col;
  EXPECT_EQ(black.local.GetCell(6, 23).attr, 0x07);

  FakeDoor cyan;
  DrawBox(cyan.s, 2, 2, 5, 20, 1, 15, 0, 0, 0, 32, 3, "", 0, 0);
  // With a shadow background of 3 the cell becomes 3 * 16 + 8.
  EXPECT_EQ(cyan.local.GetCell(4, 21).attr, 0x38);
}

TEST(DrawBoxTest, ShadowStaysWithin80Columns) {
  // With the right edge at 79 only one of the two shadow columns fits; at 80 none does, and column
  // 80 keeps the frame's 0x0F.
  for (int right : {79, 80}) {
    FakeDoor d;
    DrawBox(d.s, 2, 60, 5, right, 1, 15, 0, 0, 0, 32, 0, "", 0, 0);
    for (int row = 3; row <= 5; ++row) {
      EXPECT_EQ(d.local.GetCell(row, 80).attr, right == 79 ? 0x08 : 0x0F) << right << " row " << row;
      // A write running past column 80 could wrap to column 1 of the next row, so that cell must
      // keep its default colour.
      EXPECT_EQ(d.local.GetCell(row + 1, 1).attr, 0x07) << right << " row " << row;
    }
    // 62 is the left edge 60 plus the shift of two; the far end would be 81 or 82 and is cut at
    // 80.
    for (int col = 62; col <= 80; ++col) EXPECT_EQ(d.local.GetCell(6, col).attr, 0x08) << right << " col " << col;
    EXPECT_EQ(d.local.GetCell(7, 1).attr, 0x07);
    EXPECT_EQ(d.local.GetCell(6, 61).attr, 0x07);
  }
}

TEST(ClearToEolTest, ClearsFromTheColumnToTheEnd) {
  FakeDoor d;
  // Starts away from the target, so the cursor checks below pass only if the call moved it.
  d.s.con.cursorRow = 4;
  d.s.con.cursorCol = 7;
  ClearToEol(d.s, 23, 5, 1);
  // The erase uses the background in force, so background 1 has to be set before ESC[0K; the
  // position and the default colours are sent again afterwards.
  EXPECT_EQ(d.line.sent, kEsc + "[23;5f" + AnsiPair(15, 0) + kEsc + "[0m" + AnsiPair(15, 1) + kEsc + "[0K" + kEsc +
                             "[23;5f" + AnsiPair(15, 0) + kEsc + "[0m");
  // The positioning moved the shared cursor there.
  EXPECT_EQ(d.s.con.cursorRow, 23);
  EXPECT_EQ(d.s.con.cursorCol, 5);
  EXPECT_EQ(d.local.GetCell(23, 5).attr, 0x1F);

  // Each pair breaks one limit of rows 1 to 23 or columns 1 to 80. Row 24 belongs to the sysop's
  // bars, so it must be refused as well.
  for (auto [row, col] : {std::pair{24, 1}, {0, 1}, {5, 0}, {5, 81}}) {
    FakeDoor off;
    off.s.con.cursorRow = 4;
    ClearToEol(off.s, row, col, 0);
    EXPECT_EQ(off.line.sent, "") << row << "," << col;
    EXPECT_EQ(off.s.con.cursorRow, 4);
  }
}

TEST(SaveScreenTest, RestoreRedrawsRows1To23) {
  FakeDoor d;
  DisplayText(d.s, "Hello ^red^ world", 14, 1, 0, 0, 1, 1, 0, 0, 0, 1);
  DisplayText(d.s, "blinking", 12, 0, 1, 0, 2, 70, 0, 0, 0, 0);
  // A full row of 80, and below it a text ending exactly in row 23, column 80, exercise the edges
  // of the saved area.
  DisplayText(d.s, std::string(80, '='), 10, 0, 0, 0, 3, 1, 0, 0, 0, 0);
  DisplayText(d.s, "bottom", 11, 2, 0, 0, 23, 75, 0, 0, 0, 0);
  SavedScreen saved{};
  SaveScreen(d.s, saved);
  // A saved cell holds the character in its low byte and the attribute in its high byte, at index
  // (row - 1) * 80 + col - 1; row 2, column 70 is entry 149.
  EXPECT_EQ(saved[0], 'H' | (0x1E << 8));
  ClearScreen(d.s, 0);
  RestoreScreen(d.s, saved);
  for (int row = 1; row <= 23; ++row)
    for (int col = 1; col <= 80; ++col) {
      Cell c = d.local.GetCell(row, col);
      ASSERT_EQ(c.ch | (c.attr << 8), saved[(row - 1) * 80 + col - 1]) << row << "," << col;
    }
}

// A caller line that can react to what the door sends.
class ReactingLine : public FakeLine {
 public:
  using FakeLine::FakeLine;
  // The bytes are recorded before on_send runs, so a callback acts after this block and before the
  // sender's next one. This lets a test type a key in mid-file.
  void SendText(std::string_view bytes) override {
    blocks.emplace_back(bytes);
    FakeLine::SendText(bytes);
    if (on_send) on_send();
  }
  // One entry for each SendText call, in order; sent only shows them joined.
  std::vector<std::string> blocks;
  std::function<void()> on_send;
};

// A door running in a scratch directory for the display files.
class DisplayFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kx_show_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so it goes back before the scratch
    // directory is deleted and the next test starts.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& bytes) { ASSERT_TRUE(WriteFileBytes(name, bytes)); }
  // A waiter is tied to the line it was built with, so both are replaced together; otherwise a
  // wait would not see input on the new line. The session only borrows them, and waiter_ keeps the
  // waiter alive.
  void UseLine(ReactingLine& line) {
    d_.s.line = &line;
    waiter_ = std::make_unique<FakeWaiter>(&d_.clock, &line, &d_.keyboard);
    d_.s.waiter = waiter_.get();
  }

  FakeDoor d_;
  std::unique_ptr<FakeWaiter> waiter_;
  std::filesystem::path dir_, old_;
};

// 300 bytes make one block of 256 and one of 44. The alphabet's period of 26 does not divide 256,
// so a repeated or shifted block would show.
std::string Bytes300() {
  std::string out;
  for (int i = 0; i < 300; ++i) out += static_cast<char>('a' + i % 26);
  return out;
}

TEST_F(DisplayFileTest, ShowFileSendsTheWholeFileInBlocks) {
  Write("menu.ans", Bytes300());
  ReactingLine line(&d_.clock);
  UseLine(line);
  // The blanks around the name have to be trimmed for the file to be found.
  ShowFile(d_.s, " menu.ans ", 0, 0);
  EXPECT_EQ(line.sent, Bytes300());
  ASSERT_EQ(line.blocks.size(), 2u);
  EXPECT_EQ(line.blocks[0].size(), 256u);
  EXPECT_EQ(line.blocks[1].size(), 44u);
  EXPECT_EQ(d_.s.con.cursorRow, 1);
  EXPECT_EQ(d_.s.con.cursorCol, 1);
}

TEST_F(DisplayFileTest, ShowFileStopsOnCallerOrLocalKey) {
  Write("menu.ans", Bytes300());
  ReactingLine line(&d_.clock);
  UseLine(line);
  // The key arrives once the first block is out, so the stop takes effect before the second:
  // exactly 256 bytes are sent.
  line.on_send = [&] { line.Type("q"); };
  ShowFile(d_.s, "menu.ans", 0, 0);
  EXPECT_EQ(line.sent, Bytes300().substr(0, 256));

  line.sent.clear();
  line.on_send = nullptr;
  // Removes what the caller typed, leaving the local key as the only thing that can stop this run.
  line.PurgeInput();
  // Pressed before the file starts, so the keys must be checked before the first block: nothing at
  // all is sent.
  d_.keyboard.Press("x");
  ShowFile(d_.s, "menu.ans", 0, 0);
  EXPECT_EQ(line.sent, "");
}

// Each clear the caller gets is followed by a home, wherever the 256-byte
// blocks cut it; the local console gets the file as it is.
TEST_F(DisplayFileTest, ShowFileHomesAfterEveryClear) {
  const std::string clear = kEsc + "[2J", home = kEsc + "[H";
  // The clear is four bytes long. At 252 it fills 252 to 255, the end of the first block; at 254
  // it is split two and two; at 296 it ends the file, with no later byte to trigger the home.
  struct Case {
    const char* name;
    size_t at;  // where the clear starts
  } cases[] = {{"at the start", 0}, {"ending a block", 252}, {"across a block edge", 254}, {"last in the file", 296}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Bytes300();
    file.replace(c.at, clear.size(), clear);
    Write("menu.ans", file);
    ReactingLine line(&d_.clock);
    UseLine(line);
    ShowFile(d_.s, "menu.ans", 0, 0);
    std::string want = file;
    want.insert(c.at + clear.size(), home);
    EXPECT_EQ(line.sent, want);
    // The added home must travel in the same send as file bytes, not in one of its own.
    ASSERT_EQ(line.blocks.size(), 2u) << "the file's own blocks";
  }
  // Two clears, one already followed by its home, and a clear of part of the screen.
  Write("menu.ans", clear + home + "A" + kEsc + "[J" + clear + "B");
  ReactingLine line(&d_.clock);
  UseLine(line);
  ShowFile(d_.s, "menu.ans", 0, 0);
  // The home is added even where the file has its own, which gives two in a row, while ESC[J alone
  // gets none.
  EXPECT_EQ(line.sent, clear + home + home + "A" + kEsc + "[J" + clear + home + "B");
}

// Keys typed while a file is sent, other than the ones that stop it, are the
// next prompt's, in order.
TEST_F(DisplayFileTest, KeysTypedDuringAFileWaitForTheNextPrompt) {
  Write("menu.ans", Bytes300());
  ReactingLine line(&d_.clock);
  UseLine(line);
  // One key is waiting before the file and the rest arrive during it, so the order 2 then 5 covers
  // both.
  line.Type("2");
  line.on_send = [&] {
    line.on_send = nullptr;
    line.Type("5\r");
  };
  ShowFile(d_.s, "menu.ans", 0, 0);
  EXPECT_EQ(line.sent, Bytes300()) << "not stopped";
  GetInput(d_.s, 3, 0, 15, 0, 0, "", 15, 0, 0, 0, 1);
  EXPECT_EQ(d_.s.con.inputText, "25");

  // A flush drops them with the line's own.
  line.sent.clear();
  line.Type("7");
  ShowFile(d_.s, "menu.ans", 0, 0);
  FlushInput(d_.s, 1);
  EXPECT_TRUE(d_.s.typeAhead.empty());
}

TEST_F(DisplayFileTest, MissingFileSaysSo) {
  ShowFile(d_.s, "nothere.ans", 0, 0);
  EXPECT_NE(d_.line.sent.find("File not found!"), std::string::npos);
  EXPECT_NE(d_.line.sent.find("\a"), std::string::npos);
  // The message is held for two seconds, which pass on the fake clock.
  EXPECT_EQ(d_.clock.MonotonicMs(), 2000);

  d_.line.sent.clear();
  ShowPagedFile(d_.s, "nothere.txt", 0, 0);
  EXPECT_NE(d_.line.sent.find("File not found!"), std::string::npos);
}

// The full stop ends the number, so a search for row 2 does not match row 21.
std::string FiftyLines() {
  std::string out;
  for (int i = 1; i <= 50; ++i) out += "row " + std::to_string(i) + ".\r\n";
  return out;
}

// Paged lines go out with a zero byte before the line end. The explicit length 3 is needed because
// a plain C string would stop at that zero.
std::string Sent(int n) { return "row " + std::to_string(n) + "." + std::string("\0\r\n", 3); }

TEST_F(DisplayFileTest, PagedFilePausesEvery21Lines) {
  Write("info.txt", FiftyLines());
  // 50 lines are 21, 21 and 8, so there are two pauses and one Enter for each.
  d_.line.Type("\r\r");
  ShowPagedFile(d_.s, "info.txt", 0, 0);
  const std::string& out = d_.line.sent;
  for (int i = 1; i <= 50; ++i) EXPECT_NE(out.find(Sent(i)), std::string::npos) << i;
  size_t first = out.find("to Exit");
  size_t second = out.find("to Exit", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(out.find("to Exit", second + 1), std::string::npos);
  EXPECT_LT(out.find(Sent(21)), first);
  EXPECT_GT(out.find(Sent(22)), first);
  EXPECT_LT(out.find(Sent(42)), second);
  EXPECT_GT(out.find(Sent(43)), second);
}

TEST_F(DisplayFileTest, PagedFileStopsOnE) {
  Write("info.txt", FiftyLines());
  d_.line.Type("e");
  ShowPagedFile(d_.s, "info.txt", 0, 0);
  EXPECT_NE(d_.line.sent.find(Sent(21)), std::string::npos);
  EXPECT_EQ(d_.line.sent.find(Sent(22)), std::string::npos);
}

TEST_F(DisplayFileTest, PagedFileWithCursorSaveIsSentRaw) {
  Write("screen.txt", kEsc + "[2J\r\n" + kEsc + "[shello\r\nworld\r\n");
  ShowPagedFile(d_.s, "screen.txt", 0, 0);
  // ESC[s in the file switches to raw sending: the line ends are dropped, so hello and world join
  // up, and a zero byte follows only the last line. The clear still gets its home.
  EXPECT_EQ(d_.line.sent, kEsc + "[1;1f" + AnsiPair(15, 0) + kEsc + "[0m" + kEsc + "[2J" + kEsc + "[H" + kEsc +
                              "[shello" + "world" + std::string(1, '\0'));
  EXPECT_EQ(d_.s.con.cursorRow, 3);

  d_.line.sent.clear();
  Write("colours.txt", kEsc + "[2J" + kEsc + "[1;33mtext\r\nmore\r\n");
  ShowPagedFile(d_.s, "colours.txt", 0, 0);
  // Without ESC[s the line ends stay. The length 10 counts both zero bytes: 3 for the first line
  // end, 4 for the word and 3 for the second.
  EXPECT_NE(d_.line.sent.find(kEsc + "[2J" + kEsc + "[H" + kEsc + "[1;33mtext" + std::string("\0\r\nmore\0\r\n", 10)),
            std::string::npos);
}

// Rows 24-25 of the local screen as text.
std::string BarRows(const LocalConsole& local) {
  std::string out;
  for (int row = 24; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) out += static_cast<char>(local.GetCell(row, col).ch);
  return out;
}

// A display file or a clear inside one wipes the sysop's bars; they come back at
// once, as they were (no minute passes on them), and the caller gets the file alone.
TEST_F(DisplayFileTest, BarsWipedByADisplayFileAreDrawnAgainAsTheyWere) {
  // The 160 characters sent from row 24, column 1 cover both bar rows exactly, 2 * 80.
  struct Case {
    const char* name;
    std::string bytes;
    bool paged;
    bool key_bar;
    std::string sent;  // what the caller gets of a menu file
  } cases[] = {
      {"menu clears the screen", "\x1b[2J\x1b[1;1HMain menu", false, false, "\x1b[2J\x1b[H\x1b[1;1HMain menu"},
      {"menu runs onto row 25", "\x1b[24;1H" + std::string(160, '#'), false, false,
       "\x1b[24;1H" + std::string(160, '#')},
      {"menu clears under the key bar", "\x1b[2J", false, true, "\x1b[2J\x1b[H"},
      {"paged screen clears the screen", "\x1b[2J\x1b[H\r\nHynek ratings\r\n", true, false, ""},
      {"raw screen erases downwards", "\x1b[A\x1b[J", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDoor d;
    Write("screen.ans", c.bytes);
    ShowStatusLine(d.s);
    if (c.key_bar) ToggleHelpLine(d.s);
    // Taken after the optional key bar is switched on, so the comparison covers whichever bars
    // were showing.
    const std::string before = BarRows(d.local);
    const int16_t remaining = d.s.caller.minutesRemaining;
    d.clock.Advance(5 * 60 * 1000);  // the bookkeeping would take five minutes off
    d.line.sent.clear();
    if (c.paged) {
      d.line.Type("\r");
      ShowPagedFile(d.s, "screen.ans", 0, 0);
    } else {
      ShowFile(d.s, "screen.ans", 0, 0);
    }
    EXPECT_EQ(BarRows(d.local), before);
    EXPECT_EQ(d.s.caller.minutesRemaining, remaining);
    EXPECT_EQ(d.s.con.helpLineShown, c.key_bar ? 1 : 0);
    // Paged output has more in it than the file's bytes, so sent is left empty for those cases and
    // not compared.
    if (!c.paged) {
      EXPECT_EQ(d.line.sent, c.sent);
    }
  }
}

}  // namespace
}  // namespace kx
