/*
 * Calls the output functions on a FakeDoor and compares the exact bytes in d.line.sent, the cells
 * of the fake local screen and the shared cursor in s.con. A fresh FakeDoor acts as a remote ANSI
 * caller with colour and the cursor at 1,1; tests change session fields to get the plain,
 * monochrome, UTF-8 or local case. Sent bytes accumulate, so a test that checks a later call alone
 * clears them first.
 */
#include "framework/display.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/fake_platform.h"

namespace kx {
namespace {

const std::string kEsc = "\x1b";
const std::string kReset = kEsc + "[0m";

std::string Pair(int fg, int bg) { return AnsiPair(fg, bg); }
// A pair with the blink digit set the way the door does it.
std::string BlinkPair(int fg, int bg) {
  // The first digit holds either bright (1) or blink (5), so a bright colour needs two pairs: 14
  // on 0 gives ESC [1;33;40m and then ESC [5;33;40m, while 6 on 0 needs only ESC [5;33;40m.
  std::string p = Pair(fg, bg);
  std::string blinking = p;
  blinking[2] = '5';
  return fg <= 7 ? blinking : p + blinking;
}
std::string At(int row, int col) { return kEsc + "[" + std::to_string(row) + ";" + std::to_string(col) + "f"; }

std::string LocalText(const FakeDoor& d, int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len; ++c) out += static_cast<char>(d.local.GetCell(row, c).ch);
  return out;
}

TEST(DisplayTextTest, WorkedExampleToAnsiAndPlainCaller) {
  FakeDoor d;
  DisplayText(d.s, "A^B^C", 14, 0, 0, 0, 5, 10, 0, 0, 0, 1);
  EXPECT_EQ(d.line.sent, At(5, 10) + Pair(14, 0) + "A" + kReset + Pair(12, 0) + "B" + kReset + Pair(14, 0) + "C" +
                             kReset);
  EXPECT_EQ(d.s.con.cursorRow, 5);
  // Only visible characters move the cursor: column 10 plus three letters is 13, the two carets
  // not counted.
  EXPECT_EQ(d.s.con.cursorCol, 13);
  EXPECT_EQ(LocalText(d, 5, 10, 3), "ABC");
  EXPECT_EQ(d.local.GetCell(5, 11).attr, 0x0C);
  EXPECT_EQ(d.local.GetCell(5, 12).attr, 0x0E);

  FakeDoor plain;
  plain.s.caller.ansiTerminal = 0;
  DisplayText(plain.s, "A^B^C", 14, 0, 0, 0, 5, 10, 0, 0, 0, 1);
  // Walked to row 5, column 10 with line ends and blanks.
  EXPECT_EQ(plain.line.sent, "\r\n\r\n\r\n\r\n" + std::string(9, ' ') + "ABC");
  EXPECT_EQ(plain.s.con.cursorCol, 13);
}

struct CopyCase {
  const char* name;
  std::string text;
  int fg;
  bool blink;
  std::string coloured;  // after the leading pair of the text's own colour
  std::string plain;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class ColourCodeTest : public testing::TestWithParam<CopyCase> {};

TEST_P(ColourCodeTest, ColouredAndPlainCopies) {
  const CopyCase& c = GetParam();
  std::string own = c.blink ? BlinkPair(c.fg, 0) : Pair(c.fg, 0);
  EXPECT_EQ(ColouredCopy(c.text, c.fg, 0, c.blink, true), own + c.coloured);
  // What a plain terminal gets is the plain copy.
  FakeDoor d;
  d.s.caller.ansiTerminal = 0;
  DisplayText(d.s, c.text, c.fg, 0, c.blink, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(d.line.sent, c.plain);
}

const std::string kBack7 = kReset + Pair(7, 0);

// A star takes 8 off the code's colour, so *{ gives 14 - 8 = 6; a percent sign adds blink, and the
// two work in either order. Closing a span returns to the text's own colour, not the enclosing
// span's: in ^a{b{c^d the letter c is 7 again, not 12. A lone code stays in both copies, but with
// a prefix it leaves the plain one. Names become test names, so they must be unique and free of
// blanks.
INSTANTIATE_TEST_SUITE_P(
    Codes, ColourCodeTest,
    testing::Values(
        CopyCase{"DarkPrefix", "*{x{y", 7, false, kReset + Pair(6, 0) + "x" + kBack7 + "y", "xy"},
        CopyCase{"BlinkBrightDoublesPair", "%{x{", 7, false, kReset + BlinkPair(14, 0) + "x" + kBack7, "x"},
        CopyCase{"DarkBlinkPercentStar", "%*{x{", 7, false, kReset + BlinkPair(6, 0) + "x" + kBack7, "x"},
        CopyCase{"DarkBlinkStarPercent", "*%{x{", 7, false, kReset + BlinkPair(6, 0) + "x" + kBack7, "x"},
        CopyCase{"PressEnterPrompt", " Press (%}ENTER}) to Continue ", 12, false,
                 " Press (" + kReset + Pair(15, 0) + kEsc + "[5;37;40mENTER" + kReset + Pair(12, 0) +
                     ") to Continue ",
                 " Press (ENTER) to Continue "},
        CopyCase{"BlinkTextDarkFg", "ab", 3, true, "ab", "ab"},
        CopyCase{"BlinkAlsoAfterSpan", "a^b^c", 3, true,
                 "a" + kReset + Pair(12, 0) + "b" + kReset + BlinkPair(3, 0) + "c", "abc"},
        CopyCase{"BlinkBrightText", "ab", 12, true, "ab", "ab"},
        CopyCase{"UnpairedCodeStays", "a^b", 7, false, "a^b", "a^b"},
        CopyCase{"UnpairedPrefixedCodeLeavesPlainCopy", "a*^b", 7, false, "a*^b", "ab"},
        CopyCase{"InnerSpanReturnsToOwnColour", "^a{b{c^d", 7, false,
                 kReset + Pair(12, 0) + "a" + kReset + Pair(14, 0) + "b" + kBack7 + "c" + kBack7 + "d", "abcd"},
        CopyCase{"PercentWithoutCode", "50% off", 7, false, "50% off", "50% off"}),
    [](const testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

TEST(ColourCodeTest, EveryCodeCharacterHasItsColour) {
  const std::pair<char, int> kCodes[] = {{'@', 11}, {'^', 12}, {'|', 13}, {'{', 14}, {'}', 15}, {'~', 9}, {'`', 10}};
  for (auto [code, colour] : kCodes) {
    std::string text = std::string(1, code) + "x" + code;
    EXPECT_EQ(ColouredCopy(text, 7, 1, false, true), Pair(7, 1) + kReset + Pair(colour, 1) + "x" + kReset + Pair(7, 1))
        << code;
  }
  EXPECT_EQ(ColouredCopy("^x^", 7, 0, false, false), Pair(7, 0) + "^x^");
}

// A code character goes only when a prefix stands before it, together with its one or two prefix
// characters: in **@ the first star stays and *@ is taken out. A star at the very end has no code
// behind it and stays.
TEST(StripCodesTest, RemovesPrefixedGroupsOnly) {
  const std::pair<std::string, std::string> kCases[] = {
      {"*{a", "a"},
      {"%*@x", "x"},
      {"*%@x", "x"},
      {"%@x*`", "x"},
      {"**@", "*"},
      {"a*b%c", "a*b%c"},
      {"x{y{", "x{y{"},
      {"*", "*"},
      {"", ""},
  };
  for (const auto& [in, out] : kCases) EXPECT_EQ(StripCodes(in), out) << in;
}

TEST(AnsiColourTest, PiecesAndMonochrome) {
  FakeDoor d;
  // PC and ANSI number the colours differently: 14 is bright 6, which ANSI calls 3, hence 1;33,
  // and blue background 1 becomes 44.
  EXPECT_EQ(AnsiColour(d.s, 14, 1), kEsc + "[1;33;44m");
  EXPECT_EQ(AnsiColour(d.s, 0, 6), kEsc + "[0;30;43m");
  EXPECT_EQ(AnsiColour(d.s, 16, 9), kEsc + "[1;37;40m");
  d.s.caller.colorGraphics = 0;
  EXPECT_EQ(AnsiColour(d.s, 14, 4), kEsc + "[1;37;40m");
  // Positioning still reaches the caller, the text does not get colours.
  DisplayText(d.s, "A^B^C", 14, 4, 0, 0, 2, 3, 0, 0, 0, 1);
  EXPECT_EQ(d.line.sent, At(2, 3) + "ABC" + kReset);
}

TEST(DisplayTextTest, CaseModeAndBell) {
  FakeDoor d;
  d.s.caller.ansiTerminal = 0;
  DisplayText(d.s, "MiXed", 7, 0, 0, 0, 0, 0, 0, 0, 1, 0);
  DisplayText(d.s, "MiXed", 7, 0, 0, 0, 0, 0, 0, 0, -1, 0);
  DisplayText(d.s, "MiXed", 7, 0, 0, 1, 1, 1, 0, 0, 0, 0);
  // Row 1, column 1 lies behind the cursor: a new line.
  EXPECT_EQ(d.line.sent, "MIXEDmixed\r\nMiXed\a");
}

// One step of what a plain caller is sent: a text at a place, or a clear.
struct PlainStep {
  int row, col;
  const char* text;  // nullptr: ClearScreen
};
struct PlainCase {
  const char* name;
  std::vector<PlainStep> steps;
  std::string sent;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainCallerTest : public testing::TestWithParam<PlainCase> {};

// The last check compares the cell left of the cursor with the last byte sent, so a case has to
// end with a visible character, not with a clear or a line end.
TEST_P(PlainCallerTest, IsWalkedToEachPlace) {
  FakeDoor d;
  d.s.caller.ansiTerminal = 0;
  for (const PlainStep& step : GetParam().steps) {
    if (step.text) DisplayText(d.s, step.text, 7, 0, 0, 0, step.row, step.col, 0, 0, 0, 1);
    else ClearScreen(d.s, 0);
  }
  EXPECT_EQ(d.line.sent, GetParam().sent);
  // The local screen still gets the text at its place.
  EXPECT_EQ(d.local.GetCell(d.s.con.cursorRow, d.s.con.cursorCol - 1).ch, d.line.sent.back());
}

// The caller's real place is kept apart from the shared cursor: the empty text at 5,5 sends
// nothing, and A at 1,3 then needs just two blanks. Going back starts a new line that counts as
// the row asked for: after B at row 2, C at row 4 needs 4 - 2 = 2 line ends, although the screen
// is further down. Escape sequences take no columns, so B in column 3 follows A after one blank.
INSTANTIATE_TEST_SUITE_P(
    Moves, PlainCallerTest,
    testing::Values(PlainCase{"LaterRowIsLineEnds", {{3, 5, "A"}}, "\r\n\r\n    A"},
                    PlainCase{"LaterColumnIsSpaces", {{1, 1, "A"}, {1, 5, "B"}}, "A   B"},
                    PlainCase{"SamePlaceAddsNothing", {{2, 1, "AB"}, {0, 0, "C"}}, "\r\nABC"},
                    PlainCase{"EarlierColumnStartsALine", {{1, 1, "AB"}, {1, 2, "C"}}, "AB\r\n C"},
                    PlainCase{"EarlierRowStartsALine", {{3, 1, "A"}, {2, 3, "B"}}, "\r\n\r\nA\r\n  B"},
                    PlainCase{"ThatLineStandsForTheRow", {{3, 1, "A"}, {2, 3, "B"}, {4, 1, "C"}},
                              "\r\n\r\nA\r\n  B\r\n\r\nC"},
                    PlainCase{"ClearStartsAtTheTop", {{3, 1, "A"}, {0, 0, nullptr}, {2, 1, "B"}},
                              "\r\n\r\nA\f\r\nB"},
                    PlainCase{"MoveWithoutTextWaits", {{5, 5, ""}, {1, 3, "A"}}, "  A"},
                    PlainCase{"CodesRemoved", {{1, 3, "^A^"}}, "  A"},
                    PlainCase{"EscapeSequenceMovesNothing", {{1, 1, "\x1b[6nA"}, {1, 3, "B"}}, "\x1b[6nA B"}),
    [](const testing::TestParamInfo<PlainCase>& i) { return std::string(i.param.name); });

TEST(DisplayTextTest, Utf8CallerGetsGlyphsAndUnchangedControls) {
  FakeDoor d;
  d.s.callerUtf8 = true;
  DisplayText(d.s, "\xC9\xCD\xBB Z\x9ARICH", 15, 0, 0, 0, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(d.line.sent, At(1, 1) + Pair(15, 0) + "\u2554\u2550\u2557 Z\u00DCRICH" + kReset);
  // One CP437 byte is one column, as before.
  EXPECT_EQ(d.s.con.cursorCol, 11);
  // CR, LF and ESC have CP437 glyphs of their own, so this part checks that control bytes are not
  // translated.
  d.line.sent.clear();
  NewLines(d.s, 1);
  ClearScreen(d.s, 0);
  EXPECT_EQ(d.line.sent, "\r\n" + Pair(15, 0) + kEsc + "[2J" + kEsc + "[H");
}

TEST(DisplayTextTest, CentringAndClamping) {
  struct Case {
    size_t length;
    int col;       // column asked for
    int expected;  // column the text starts in
  };
  // The column fits (80 - length) / 2, at least 1: 76 gives 2, 10 gives 35, and 79 or 80 gives 0
  // and becomes 1. A text of 81 is too wide to centre and keeps column 7.
  for (Case c : {Case{80, 0, 1}, Case{79, 0, 1}, Case{78, 0, 1}, Case{76, 0, 2}, Case{10, 0, 35},
                 Case{81, 7, 7}}) {
    FakeDoor d;
    DisplayText(d.s, std::string(c.length, 'x'), 7, 0, 0, 0, 3, c.col, 0, 1, 0, 0);
    EXPECT_EQ(d.line.sent.substr(0, At(3, c.expected).size()), At(3, c.expected)) << c.length;
  }
  FakeDoor d;
  DisplayText(d.s, "x", 7, 0, 0, 0, 30, 95, 0, 0, 0, 0);
  EXPECT_EQ(d.line.sent.substr(0, 8), At(23, 80));
  EXPECT_EQ(d.s.con.cursorRow, 23);
  EXPECT_EQ(d.s.con.cursorCol, 80);
  d.s.con.cursorRow = 4;
  d.s.con.cursorCol = 9;
  d.line.sent.clear();
  DisplayText(d.s, "", 15, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(d.line.sent, At(4, 9) + Pair(15, 0) + kReset);
}

TEST(NewLinesTest, PastTheBottomRow) {
  FakeDoor d;
  d.s.con.cursorRow = 22;
  d.s.con.cursorCol = 40;
  // From row 22 the first line end reaches row 23 and sends one CR LF; the other two start there
  // and send two each, 1 + 2 + 2 = 5.
  NewLines(d.s, 3);
  EXPECT_EQ(d.s.con.cursorRow, 23);
  EXPECT_EQ(d.s.con.cursorCol, 1);
  EXPECT_EQ(d.line.sent, "\r\n\r\n\r\n\r\n\r\n");

  FakeDoor cr;
  cr.s.con.cursorRow = 22;
  // An input text of just CR turns the doubling off, so three line ends stay three.
  cr.s.con.inputText = "\r";
  NewLines(cr.s, 3);
  EXPECT_EQ(cr.line.sent, "\r\n\r\n\r\n");

  FakeDoor none;
  NewLines(none.s, 0);
  EXPECT_EQ(none.line.sent, "");
}

TEST(ClearScreenTest, FoldsBackgroundAndHomesCursor) {
  // The background is taken modulo 8 and then mapped to ANSI: 14 gives 6 and so 43, 27 gives 3 and
  // so 46, 40 gives 0 and so 40.
  const std::pair<int, std::string> kCases[] = {
      {14, "43m"}, {5, "45m"}, {22, "43m"}, {27, "46m"}, {40, "40m"}};
  for (const auto& [bg, piece] : kCases) {
    FakeDoor d;
    d.s.con.cursorRow = 7;
    d.s.con.cursorCol = 7;
    ClearScreen(d.s, bg);
    EXPECT_EQ(d.line.sent, kEsc + "[1;37;" + piece + kEsc + "[2J" + kEsc + "[H") << bg;
    EXPECT_EQ(d.s.con.cursorRow, 1);
    EXPECT_EQ(d.s.con.cursorCol, 1);
  }
  FakeDoor plain;
  plain.s.caller.ansiTerminal = 0;
  ClearScreen(plain.s, 14);
  EXPECT_EQ(plain.line.sent, "\f");
}

TEST(DetectAnsiTest, AnswerEndsTheWaitAndIsNotLeftAsInput) {
  FakeDoor d;
  d.s.caller.ansiTerminal = 0;
  // The report comes in two pieces 20 ms apart, so the probe has to join them; ending before 1000
  // ms shows that the answer stops the wait.
  d.line.Type(kEsc + "[", 300);
  d.line.Type("25;80R", 320);
  DetectAnsi(d.s);
  EXPECT_EQ(d.s.caller.ansiTerminal, -1);
  EXPECT_EQ(d.line.sent, kEsc + "[6n");
  EXPECT_LT(d.clock.MonotonicMs(), 1000);
  EXPECT_FALSE(d.line.CharWaiting());
  EXPECT_EQ(d.line.NextEventMs(), -1);
}

// Two unanswered probes take about 4000 ms, so a report at 2500 arrives after the first wait has
// given up.
TEST(DetectAnsiTest, ALateFirstReportAndTheSecondAreBothTakenOffTheLine) {
  FakeDoor d;
  d.s.caller.ansiTerminal = 0;
  // The first probe's report comes during the second probe; the second's follows.
  d.line.Type(kEsc + "[25;80R", 2500);
  d.line.Type(kEsc + "[25;80R", 2900);
  DetectAnsi(d.s);
  EXPECT_EQ(d.s.caller.ansiTerminal, -1);
  EXPECT_EQ(d.line.sent, kEsc + "[6n" + kEsc + "[6n");
  EXPECT_LT(d.clock.MonotonicMs(), 3500);  // ends once both reports are in
  EXPECT_EQ(d.line.NextEventMs(), -1);     // nothing left to be read as typing
}

TEST(DetectAnsiTest, NoAnswerTriesTwiceAndKeepsDropFileValue) {
  FakeDoor d;
  d.s.caller.ansiTerminal = 0;
  d.line.Type("x", 0);  // stale input is discarded first
  DetectAnsi(d.s);
  EXPECT_EQ(d.s.caller.ansiTerminal, 0);
  EXPECT_EQ(d.line.sent, kEsc + "[6n" + kEsc + "[6n");
  EXPECT_GE(d.clock.MonotonicMs(), 4000);
  EXPECT_LT(d.clock.MonotonicMs(), 4500);

  // A local call counts as ANSI without a probe.
  FakeDoor local;
  local.s.caller.localMode = 1;
  local.s.caller.ansiTerminal = 0;
  DetectAnsi(local.s);
  EXPECT_EQ(local.s.caller.ansiTerminal, -1);
  EXPECT_EQ(local.line.sent, "");
}

}  // namespace
}  // namespace kx
