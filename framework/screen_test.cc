/*
 * Feeds byte strings to Screen and checks the cursor, the attribute and the cells they leave
 * behind. Tables of short inputs cover cursor moves, colours and erasing; longer tests cover
 * wrapping, scrolling inside a text window, and sequences that are split, broken, unsupported or
 * overlong. ClearTest starts from a screen full of marks so that erased cells stand out from
 * untouched ones.
 */
#include "framework/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

// The characters of row `row`, columns 1..n.
std::string RowText(const Screen& s, int row, int n = kScreenCols) {
  std::string out;
  // Blank cells come out as spaces, so the result is n characters long, trailing blanks included.
  for (int c = 1; c <= n; ++c) out += static_cast<char>(s.at(row, c).ch);
  return out;
}

TEST(ScreenTest, StartsBlank) {
  Screen s;
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(s.window_top(), 1);
  EXPECT_EQ(s.window_bottom(), 25);
  EXPECT_EQ(s.attr(), 0x07);
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) ASSERT_EQ(s.at(r, c), (Cell{' ', 0x07}));
  }
}

// Cursor-moving input, from a blank screen.
TEST(ScreenTest, CursorMoves) {
  struct Case { const char* in; int row, col; };
  // Eight letters leave the cursor on column 9, itself a tab stop, so the tab after them goes on
  // to 17. Missing and zero parameters count as 1, which puts ESC [ ; 5 H at row 1, column 5.
  const Case cases[] = {
      {"abc", 1, 4},
      {"abc\r", 1, 1},
      {"abc\n", 2, 4},
      {"ab\x08\x08\x08", 1, 1},
      {"\t", 1, 9},
      {"abcdefgh\t", 1, 17},
      {"\x1b[1;80H\t", 1, 80},
      {"\x1b[1;78H\t", 1, 80},
      {"\x07", 1, 1},
      {"\x1b[10;20H", 10, 20},
      {"\x1b[10;20f", 10, 20},
      {"\x1b[H", 1, 1},
      {"\x1b[;5H", 1, 5},
      {"\x1b[7H", 7, 1},
      {"\x1b[0;0H", 1, 1},
      {"\x1b[99;999H", 25, 80},
      {"\x1b[10;10H\x1b[3A", 7, 10},
      {"\x1b[10;10H\x1b[A", 9, 10},
      {"\x1b[10;10H\x1b[30A", 1, 10},
      {"\x1b[10;10H\x1b[4B", 14, 10},
      {"\x1b[10;10H\x1b[99B", 25, 10},
      {"\x1b[10;10H\x1b[5C", 10, 15},
      {"\x1b[10;10H\x1b[99C", 10, 80},
      {"\x1b[10;10H\x1b[4D", 10, 6},
      {"\x1b[10;10H\x1b[99D", 10, 1},
      {"\x1b[5;6H\x1b[s\x1b[20;1H\x1b[u", 5, 6},
      {"\x1b[5;6H\x1b[6n", 5, 6},
      {"\x1b[12;40H\x0c", 1, 1},
  };
  for (const Case& c : cases) {
    // A new screen for each case, so no cursor position or parser state carries over.
    Screen s;
    s.Write(c.in);
    EXPECT_EQ(s.row(), c.row) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(s.col(), c.col) << testing::PrintToString(std::string(c.in));
  }
}

TEST(ScreenTest, PrintsGlyphCodesButNotControls) {
  Screen s;
  // The length is given because the bytes include a NUL, which would otherwise end the string
  // early.
  s.Write(std::string("\x01\x02\x1a\x00\xdb", 5));
  EXPECT_EQ(RowText(s, 1, 6), std::string("\x01\x02\x1a\x00\xdb ", 6));
  EXPECT_EQ(s.col(), 6);
}

// SGR sequences from attribute 0x07; the door's own colour pairs among them.
TEST(ScreenTest, SgrAttributes) {
  struct Case { const char* in; uint8_t attr; };
  // Codes build on each other: 5;1;31;47 takes 0x07 to 0x87, 0x8F, 0x8C and 0xFC. An empty
  // parameter is a 0, so ;1 resets first and then sets bright, giving 0x0F.
  const Case cases[] = {
      {"\x1b[1;33;44m", 0x1E},
      {"\x1b[0;30;40m", 0x00},
      {"\x1b[0;1;37;41m", 0x4F},
      {"\x1b[0;34m", 0x01},
      {"\x1b[0;31m", 0x04},
      {"\x1b[0;36m", 0x03},
      {"\x1b[0;33m", 0x06},
      {"\x1b[0;35m", 0x05},
      {"\x1b[0;32;46m", 0x32},
      {"\x1b[5;1;31;47m", 0xFC},
      {"\x1b[5;31m\x1b[25m", 0x04},
      {"\x1b[1;36m\x1b[22m", 0x03},
      {"\x1b[1;36m\x1b[2m", 0x03},
      {"\x1b[1;32m\x1b[35m", 0x0D},  // colour change keeps bright
      {"\x1b[1;32;44m\x1b[0m", 0x07},
      {"\x1b[1;32;44m\x1b[m", 0x07},
      {"\x1b[1;32;44m\x1b[39m", 0x1F},
      {"\x1b[1;32;44m\x1b[49m", 0x0A},
      {"\x1b[0;33;44m\x1b[7m", 0x61},  // reverse swaps the colours
      {"\x1b[0;33;44m\x1b[8m", 0x11},  // concealed: foreground = background
      {"\x1b[1;33;44m\x1b[99m", 0x1E}, // unknown codes change nothing
      {"\x1b[;1m", 0x0F},
  };
  for (const Case& c : cases) {
    Screen s;
    s.Write(c.in);
    EXPECT_EQ(s.attr(), c.attr) << testing::PrintToString(std::string(c.in));
    // The attribute must also reach the cells, not just the accessor.
    s.Write("X");
    EXPECT_EQ(s.at(1, 1), (Cell{'X', c.attr})) << testing::PrintToString(std::string(c.in));
  }
}

// A fixture screen full of '#' in 0x07 with the cursor at 10,40 and attribute 0x1E.
class ClearTest : public testing::Test {
 protected:
  // Tests call this again to refill the screen between steps. The colour sequence has no reset,
  // but it gives 0x1E from 0x07 and from 0x1E alike, so a second call ends in the same state.
  void SetUp() override {
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenCols; ++c) s_.at(r, c) = Cell{'#', 0x07};
    }
    s_.Write("\x1b[10;40H\x1b[1;33;44m");
  }
  // Compares the attribute as well: an erased cell takes the current 0x1E, not the default 0x07.
  bool Cleared(int r, int c) const { return s_.at(r, c) == Cell{' ', 0x1E}; }
  Screen s_;
};

TEST_F(ClearTest, EraseLine) {
  struct Case { const char* in; int first, last; };
  // The cursor's own column, 40, is erased in both directions.
  const Case cases[] = {{"\x1b[K", 40, 80}, {"\x1b[0K", 40, 80}, {"\x1b[1K", 1, 40}, {"\x1b[2K", 1, 80}};
  for (const Case& c : cases) {
    SetUp();
    s_.Write(c.in);
    for (int col = 1; col <= kScreenCols; ++col) {
      // Adding 1 skips the ESC byte, which keeps the failure message printable.
      EXPECT_EQ(Cleared(10, col), col >= c.first && col <= c.last) << c.in + 1 << " col " << col;
    }
    EXPECT_FALSE(Cleared(9, 40));
    EXPECT_FALSE(Cleared(11, 40));
    EXPECT_EQ(s_.row(), 10);
    EXPECT_EQ(s_.col(), 40);
  }
}

TEST_F(ClearTest, EraseDisplay) {
  s_.Write("\x1b[J");
  EXPECT_FALSE(Cleared(10, 39));
  EXPECT_TRUE(Cleared(10, 40));
  EXPECT_TRUE(Cleared(25, 80));
  EXPECT_FALSE(Cleared(9, 80));
  // Erasing from the cursor on leaves it where it was; only the full clear below homes it.
  EXPECT_EQ(s_.col(), 40);

  SetUp();
  s_.Write("\x1b[1J");
  EXPECT_TRUE(Cleared(1, 1));
  EXPECT_TRUE(Cleared(10, 40));
  EXPECT_FALSE(Cleared(10, 41));

  SetUp();
  s_.Write("\x1b[2J");
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) ASSERT_TRUE(Cleared(r, c));
  }
  EXPECT_EQ(s_.row(), 1);
  EXPECT_EQ(s_.col(), 1);
}

TEST_F(ClearTest, FormFeedClearsOnlyTheWindow) {
  s_.SetWindow(3, 20);
  s_.Write("\x0c");
  EXPECT_FALSE(Cleared(2, 1));
  EXPECT_TRUE(Cleared(3, 1));
  EXPECT_TRUE(Cleared(20, 80));
  EXPECT_FALSE(Cleared(21, 1));
  EXPECT_EQ(s_.row(), 3);
  EXPECT_EQ(s_.col(), 1);
}

TEST(ScreenTest, WrapsAfterColumn80) {
  Screen s;
  s.Write(std::string(80, 'a'));
  // The 80th character stays on row 1; only the next one wraps.
  EXPECT_EQ(s.at(1, 80).ch, 'a');
  EXPECT_EQ(s.row(), 1);
  // The column cannot show 81, so the pending wrap is seen only through the next character.
  EXPECT_EQ(s.col(), 80);
  s.Write("b");
  EXPECT_EQ(s.at(2, 1).ch, 'b');
  EXPECT_EQ(s.row(), 2);
  EXPECT_EQ(s.col(), 2);

  // CR LF after a full line gives no blank line.
  Screen t;
  // CR cancels the pending wrap, so LF makes the only move down, to row 2.
  t.Write(std::string(80, 'a') + "\r\nb");
  EXPECT_EQ(t.at(2, 1).ch, 'b');
}

TEST(ScreenTest, ScrollsWithinTheWindow) {
  Screen s;
  s.Write("\x1b[1;1Htop");
  s.Write("\x1b[25;1Hstatus");
  // Setting the window leaves the cursor on row 25, which is why the first pass of the loop moves
  // it to row 2.
  s.SetWindow(2, 24);
  s.Write("\x1b[1;33;44m");
  for (int i = 0; i < 30; ++i) {
    s.Write("\x1b[0;37;40m");
    if (i == 0) s.Write("\x1b[2;1H");
    s.Write("line " + std::to_string(i));
    if (i < 29) s.Write("\r\n");
  }
  EXPECT_EQ(RowText(s, 1, 3), "top");
  EXPECT_EQ(RowText(s, 25, 6), "status");
  EXPECT_EQ(RowText(s, 24, 7), "line 29");
  EXPECT_EQ(RowText(s, 2, 6), "line 7");
  EXPECT_EQ(s.row(), 24);

  // The line scrolled in takes the current attribute.
  s.Write("\x1b[0;32;41m\n");
  // Green on red is 2 and 4 in PC numbering, hence 0x42.
  EXPECT_EQ(s.at(24, 1), (Cell{' ', 0x42}));
  EXPECT_EQ(s.at(24, 80), (Cell{' ', 0x42}));
  EXPECT_EQ(RowText(s, 23, 7), "line 29");

  // A wrap at the window's bottom scrolls too.
  s.Write("\x1b[24;80HXY");
  // X fills column 80 of row 24; Y then triggers the wrap, whose line feed moves X up to row 23.
  EXPECT_EQ(s.at(23, 80).ch, 'X');
  EXPECT_EQ(s.at(24, 1).ch, 'Y');
  EXPECT_EQ(RowText(s, 25, 6), "status");
}

TEST(ScreenTest, LineFeedBelowTheWindowDoesNotScrollIt) {
  Screen s;
  s.SetWindow(1, 20);
  s.Write("\x1b[1;1Hkeep\x1b[25;1H\n\n");
  // Row 25 is below the window's bottom at 20, so the two line feeds neither move the cursor nor
  // scroll.
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(RowText(s, 1, 4), "keep");
}

TEST(ScreenTest, NewLineAndClearWindow) {
  Screen s;
  s.SetWindow(5, 6);
  s.MoveCursor(6, 30);
  s.Write("x");
  // Row 6 is the window's bottom, so the x written there moves up to row 5.
  s.NewLine();
  EXPECT_EQ(s.row(), 6);
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(s.at(5, 30).ch, 'x');
  s.SetAttr(0x70);
  s.ClearWindow();
  EXPECT_EQ(s.at(5, 30), (Cell{' ', 0x70}));
  EXPECT_EQ(s.at(4, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(s.row(), 5);
  s.SetWindow(30, -3);  // clamped and put in order
  EXPECT_EQ(s.window_top(), 1);
  EXPECT_EQ(s.window_bottom(), 25);
}

TEST(ScreenTest, SwallowsSequencesItDoesNotShow) {
  // The literal for ESC c is in two pieces because c is a hex digit and would be read as part of
  // the \x escape. The very long number is capped while it is read and matches no colour code.
  const char* inputs[] = {
      "\x1b[?25l", "\x1b[?7h", "\x1b[=7h", "\x1b[4l", "\x1b[1 q", "\x1b[5n", "\x1b[6n",
      "\x1b[>c", "\x1b[2;3r", "\x1b" "c", "\x1b[999999999999999999999m",
  };
  for (const char* in : inputs) {
    Screen s;
    s.Write(in);
    s.Write("Z");
    EXPECT_EQ(s.at(1, 1).ch, 'Z') << testing::PrintToString(std::string(in));
    // Spaces after the Z show that no byte of the sequence was printed as text.
    EXPECT_EQ(RowText(s, 1, 3), "Z  ") << testing::PrintToString(std::string(in));
  }
}

TEST(ScreenTest, SequenceSplitAcrossWrites) {
  Screen s;
  // The cuts fall after ESC, inside the number 33 and just before the final byte.
  s.Write("\x1b");
  s.Write("[1;3");
  s.Write("3;44");
  s.Write("mQ");
  EXPECT_EQ(s.at(1, 1), (Cell{'Q', 0x1E}));
}

TEST(ScreenTest, BrokenSequencesResumePlainText) {
  Screen s;
  s.Write("\x1b[12\rA");  // a control breaks the sequence off and is obeyed
  EXPECT_EQ(s.at(1, 1).ch, 'A');
  s.Write("\x1b\x1b[3CB");  // ESC ESC: the second one starts the sequence
  // A left the cursor on column 2, and three columns to the right is 5.
  EXPECT_EQ(s.at(1, 5).ch, 'B');
}

TEST(ScreenTest, ManyParametersAndGarbageNeverCrash) {
  Screen s;
  std::string many = "\x1b[";
  // The 44 comes after a hundred other parameters and is dropped, so the background stays 0 and
  // bright alone is added to 0x07.
  for (int i = 0; i < 100; ++i) many += "1;";
  many += "44m";
  s.Write(many);  // only the first 16 parameters count
  EXPECT_EQ(s.attr(), 0x0F);

  // A fixed seed gives the same junk on each run, so a failure can be repeated.
  uint32_t x = 12345;
  std::string junk;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245 + 12345;
    // The literal has 33 characters, so the remainder reaches each of them but not its closing
    // NUL.
    const char pick = "\x1b[;0123456789HfABCDJKmsu?\r\n\x08\t\x0c\x07zq"[(x >> 16) % 33];
    // About one byte in seven is taken from the generator's top bits instead, so values outside
    // the picked set turn up too.
    junk += (x >> 8) % 7 == 0 ? static_cast<char>(x >> 24) : pick;
  }
  s.Write(junk);
  EXPECT_GE(s.row(), 1);
  EXPECT_LE(s.row(), 25);
  EXPECT_GE(s.col(), 1);
  EXPECT_LE(s.col(), 80);
}

}  // namespace
}  // namespace kx
