/*
 * Drives the polling input loop, its time limits and its carrier watch against a fake door,
 * checking both the answer and the exact bytes or screen cells produced. Each test scripts caller
 * bytes or sysop keys at chosen milliseconds, runs the loop on a fake clock, then inspects the
 * line, the local screen and the console state. Scripting has to come before the call, since the
 * call returns only with an answer, a time-out or an exit. Paths that end the call leave by
 * exception, so those tests run them through a helper that turns the exit into a code.
 */
#include "framework/input.h"

#include <gtest/gtest.h>

#include <functional>

#include "framework/display.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx {
namespace {

const std::string kEsc = "\x1b";

// A fake door whose drop file needs no write-back, so an exit ends quietly.
struct Door : FakeDoor {
  Door() { s.caller.dropFormat = 5; }
  // GetInput with the usual echoing arguments.
  std::string Input(int maxLength, int autoReturn = 0, int32_t timeout = 0) {
    GetInput(s, maxLength, timeout, 10, 0, autoReturn, "", 11, 0, 0, 0, 1);
    return s.con.inputText;
  }
  // Runs f and gives the code of the DoorExit it throws. A plain return gives -1, so expecting 0
  // also proves that the call was really ended.
  int ExitCode(const std::function<void()>& f) {
    try {
      f();
    } catch (const DoorExit& e) {
      return e.code;
    }
    return -1;
  }
};

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // The search resumes one byte after the last match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The a's fill columns 1 to 70 and the space column 71, so "bcdefghi" ends in column 79 and leaves
// the cursor at 80, which triggers the wrap. Those 8 letters are blanked from column 80 - 8 = 72
// and rewritten on row 2, where the j then lands in column 9.
TEST(GetInputTest, WordWrapAtColumn80) {
  Door d;
  std::string text = std::string(70, 'a') + " bcdefghij";
  d.line.Type(text + "\r");
  EXPECT_EQ(d.Input(0), text);
  // The unfinished word is blanked after the space and written again on the next line.
  std::string colour = AnsiPair(10, 0);
  EXPECT_NE(d.line.sent.find(kEsc + "[1;72f" + colour + std::string(8, ' ') + kEsc + "[0m\r\n" + kEsc + "[2;1f" +
                             colour + "bcdefghi" + kEsc + "[0m"),
            std::string::npos);
  EXPECT_EQ(d.local.GetCell(2, 9).ch, 'j');
  EXPECT_EQ(d.local.GetCell(1, 72).ch, ' ');
  // The wrap took the cursor to row 2 and Enter took it to row 3.
  EXPECT_EQ(d.s.con.cursorRow, 3);
}

// After the wrap the current line holds 8 letters, which the first 8 backspaces erase. The ninth
// finds it empty and takes back the stored 71-character line, putting the cursor at 71 + start
// column 1 = 72 without deleting anything, so Z follows the space.
TEST(GetInputTest, BackspaceOverAWrapKeepsTheSpace) {
  Door d;
  std::string first = std::string(70, 'a') + " ";
  d.line.Type(first + "bcdefghi" + std::string(9, '\b') + "Z\r");
  EXPECT_EQ(d.Input(0), first + "Z");
  // The ninth backspace only moves the cursor back to the end of row 1.
  EXPECT_NE(d.line.sent.find(kEsc + "[1;72f" + AnsiPair(15, 0) + kEsc + "[0m"), std::string::npos);
  EXPECT_EQ(Count(d.line.sent, "\b \b"), 8u);
  EXPECT_EQ(d.local.GetCell(1, 72).ch, 'Z');
}

// The sixth character is neither stored nor echoed, only answered with a bell, so column 6 stays
// blank.
TEST(GetInputTest, MaxLengthWithoutAutoReturnRingsTheBell) {
  Door d;
  d.line.Type("abcdef\r");
  EXPECT_EQ(d.Input(5), "abcde");
  EXPECT_EQ(Count(d.line.sent, "\a"), 1u);
  EXPECT_EQ(d.local.GetCell(1, 6).ch, ' ');
}

TEST(GetInputTest, AutoReturnCompletesOnTheLastKey) {
  Door d;
  d.line.Type("xy");
  EXPECT_EQ(d.Input(1, 1), "x");
  // The loop ends as soon as x fills the answer, leaving y on the line for the next prompt.
  EXPECT_TRUE(d.line.CharWaiting());
  EXPECT_EQ(d.line.sent.substr(d.line.sent.size() - 2), "\r\n");

  Door skip;
  skip.s.con.skipInputNewline = 1;
  skip.line.Type("x");
  EXPECT_EQ(skip.Input(1, 1), "x");
  EXPECT_EQ(skip.line.sent.find("\r\n"), std::string::npos);
  // The flag suppresses one newline only: the loop clears it as it finishes.
  EXPECT_EQ(skip.s.con.skipInputNewline, 0);
}

// One row of the table: typed holds the raw bytes on the line, answer the CP437 text expected from
// them.
struct CallerKeysCase {
  const char* name;
  int useFossil;
  std::string typed;
  std::string answer;
  bool utf8 = false;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of a dump of the object's bytes.
void PrintTo(const CallerKeysCase& c, std::ostream* os) { *os << c.name; }

class CallerKeysTest : public testing::TestWithParam<CallerKeysCase> {};

TEST_P(CallerKeysTest, Answer) {
  Door d;
  d.s.caller.useFossil = static_cast<int16_t>(GetParam().useFossil);
  d.s.callerUtf8 = GetParam().utf8;
  d.line.Type(GetParam().typed);
  EXPECT_EQ(d.Input(0), GetParam().answer);
}

// For a UTF-8 caller C3 BC becomes the single code 81, while a character without a CP437 code
// yields nothing. Some literals are split, as in "\xff" "b", because b is a hex digit and would
// otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Keys, CallerKeysTest,
    testing::Values(CallerKeysCase{"HighCharactersRefused", 0, "a\xe9\xff" "b\r", "ab"},
                    CallerKeysCase{"Cp437LettersTaken", 0, "Z\x81rich\x80\xA5\xA6\r", "Z\x81rich\x80\xA5"},
                    CallerKeysCase{"Utf8LettersBecomeCp437", 0, "Z\xC3\xBCrich \xC3\xA9\xC3\xB1\xC3\x85\xC3\x9F\r",
                                   "Z\x81rich \x82\xA4\x8F\xE1", true},
                    CallerKeysCase{"Utf8WithoutCp437CodeRefused", 0, "a\xE2\x82\xAC\xF0\x9F\x9B\xB8" "b\r", "ab", true},
                    CallerKeysCase{"Utf8BrokenSequenceDropped", 0, "a\xC3" "b\xBC" "c\xC0\xBC\r", "abc", true},
                    CallerKeysCase{"Utf8RawCp437ByteRefused", 0, "a\x81\r", "a", true},
                    CallerKeysCase{"StarDroppedWithFossil", 1, "a*b\r", "ab"},
                    CallerKeysCase{"StarKeptWithoutFossil", 0, "a*b\r", "a*b"},
                    CallerKeysCase{"EscIgnoredRestIsText", 0, "\x1b[Ax\r", "[Ax"},
                    CallerKeysCase{"DelActsAsBackspace", 0, "ab\x7f\r", "a"},
                    CallerKeysCase{"BackspaceOnEmptyDoesNothing", 0, "\b\bab\r", "ab"}),
    [](const testing::TestParamInfo<CallerKeysCase>& i) { return std::string(i.param.name); });

// With no typed text and no wrapped line to return to, nothing may be sent, or the caller's
// backspace would eat into the prompt.
TEST(GetInputTest, BackspaceOnEmptySendsNothing) {
  Door d;
  d.line.Type("\b\r");
  d.Input(0);
  EXPECT_EQ(d.line.sent.find('\b'), std::string::npos);
}

// Both keys are read in the same poll, but a poll acts on one character and prefers the local one.
// The caller's s is already off the line by then, so it is lost rather than delayed.
TEST(GetInputTest, LocalKeyWinsOverCallerInSamePoll) {
  Door d;
  d.keyboard.Press("k", 1000);
  d.line.Type("s", 1000);
  d.line.Type("\r", 2000);
  EXPECT_EQ(d.Input(0), "k");
}

// The first byte yields 0 and the decoder in the session keeps it, so the second byte completes
// the character a second later, in another poll.
TEST(GetInputTest, Utf8CharacterSplitAcrossReadsIsTakenWhole) {
  Door d;
  d.s.callerUtf8 = true;
  d.line.Type("\xC3", 1000);
  d.line.Type("\xBC", 2000);
  d.line.Type("\r", 3000);
  EXPECT_EQ(d.Input(0), "\x81");
  // Echoed once, as its UTF-8 glyph.
  EXPECT_NE(d.line.sent.find("\u00FC"), std::string::npos);
}

// Auto-return applies only to a limit of 1, so here it is switched off: f and g each ring the bell
// and Enter is still needed.
TEST(GetInputTest, FullAnswerWaitsForEnterAndRingsForMore) {
  Door d;
  d.line.Type("abcdefg\r");
  EXPECT_EQ(d.Input(5, 1), "abcde");
  EXPECT_EQ(Count(d.line.sent, "\a"), 2u);
  EXPECT_FALSE(d.line.CharWaiting());
}

TEST(GetInputTest, TimeoutCountsFromTheLastKey) {
  // Typing slowly for four minutes keeps the answer.
  Door slow;
  for (int t = 20; t <= 240; t += 20) slow.line.Type("a", t * 1000);
  slow.line.Type("\r", 250000);
  EXPECT_EQ(slow.Input(0, 0, 180), std::string(12, 'a'));
  EXPECT_EQ(slow.s.con.inputTimedOut, 0);

  // 180 seconds after the last key the prompt gives up, with no answer.
  Door d;
  // The last of these ten keys comes at 200 s, and the wait must exceed 180 s, so the prompt gives
  // up at about 381 s.
  for (int t = 20; t <= 200; t += 20) d.line.Type("a", t * 1000);
  EXPECT_EQ(d.Input(0, 0, 180), "");
  EXPECT_EQ(d.s.con.inputTimedOut, 1);
  EXPECT_EQ(d.s.con.typedBeforeTimeout, std::string(10, 'a'));
  EXPECT_GT(d.clock.MonotonicMs(), 380000);
  EXPECT_LT(d.clock.MonotonicMs(), 382000);
}

// The first prompt gives up after about 181 s, and the second must not restart the idle clock.
// That clock therefore passes 300 s during the second prompt; restarting it each time would keep
// the call alive for ever.
TEST(CheckTimeLimitsTest, PromptShownAgainAfterATimeoutIsNoKey) {
  // A menu that shows itself again after each input time-out.
  Door d;
  EXPECT_EQ(d.ExitCode([&] {
              for (;;) d.Input(1, 1, 180);
            }),
            0);
  EXPECT_NE(d.line.sent.find("Keyboard timeout after 5.0 minutes . . ."), std::string::npos);
  EXPECT_GE(d.clock.MonotonicMs(), 301000);
  EXPECT_LT(d.clock.MonotonicMs(), 306000);
}

TEST(CheckTimeLimitsTest, ActivityStartsTheIdleClockAgain) {
  // A prompt times out, then a six-minute transfer runs; the next prompt's key works.
  Door d;
  d.Input(1, 1, 180);
  ASSERT_EQ(d.s.con.inputTimedOut, 1);
  d.clock.Advance(360000);
  // About 541 s have passed since the idle clock started. Without this call the next prompt would
  // keep that old start, because the last one timed out, and end the call at once.
  NoteActivity(d.s);
  d.line.Type("x", d.clock.MonotonicMs() + 10000);
  EXPECT_EQ(d.Input(1, 1, 180), "x");
}

// Extended keys start with NUL, so their strings need an explicit length of 2. For NUL and H the
// code is 0 + 256 x 0x48 = 0x4800.
TEST(KeyCodeTest, FirstBytePlus256TimesSecond) {
  Door d;
  const std::pair<std::string, int> kCases[] = {
      {"A", 65}, {"\x1b", 27}, {std::string("\0H", 2), 0x4800}, {std::string("\0D", 2), 0x4400}, {"", 0}};
  for (const auto& [key, code] : kCases) {
    EXPECT_EQ(KeyCode(d.s, key), code);
    EXPECT_EQ(d.s.con.lastKeyCode, code);
  }
}

// The limit is exclusive: 300 idle seconds pass and 301 end the call. Unlike a lost carrier, this
// exit still sends the goodbye text.
TEST(CheckTimeLimitsTest, KeyboardTimeoutAfterMoreThan300Seconds) {
  Door d;
  int32_t last = ClockSeconds(d.s) - 300;
  CheckTimeLimits(d.s, last);
  EXPECT_EQ(d.line.sent.find("Keyboard timeout"), std::string::npos);

  last = ClockSeconds(d.s) - 301;
  EXPECT_EQ(d.ExitCode([&] { CheckTimeLimits(d.s, last); }), 0);
  EXPECT_NE(d.line.sent.find("Keyboard timeout after 5.0 minutes . . ."), std::string::npos);
  EXPECT_NE(d.line.sent.find("Thank you for using"), std::string::npos);
}

// The prompt has no time-out of its own, so only the idle limit can end it. The upper bound leaves
// room for the 3-second pause after the message, and the line is reopened on the way through the
// idle windows.
TEST(CheckTimeLimitsTest, IdleCallerTimesOutInsideGetInput) {
  Door d;
  EXPECT_EQ(d.ExitCode([&] { d.Input(0); }), 0);
  EXPECT_NE(d.line.sent.find("Keyboard timeout after 5.0 minutes . . ."), std::string::npos);
  EXPECT_GE(d.clock.MonotonicMs(), 301000);
  EXPECT_LT(d.clock.MonotonicMs(), 306000);
  EXPECT_GT(d.line.reopens, 0);
}

// Midnight comes ten seconds into the wait, so the idle count has to carry across the change of
// day and still end at the same moment.
TEST(CheckTimeLimitsTest, IdleTimeoutAcrossMidnight) {
  Door d;
  d.clock.Set({1995, 12, 21, 23, 59, 50});
  // Taken after the clock is set, so that the start and logon minutes agree with the new time.
  d.s.caller.doorStartMinute = MinuteOfDay(d.s);
  d.s.caller.logonMinute = d.s.caller.doorStartMinute;
  EXPECT_EQ(d.ExitCode([&] { d.Input(0); }), 0);
  EXPECT_NE(d.line.sent.find("Keyboard timeout after 5.0 minutes"), std::string::npos);
  EXPECT_GE(d.clock.MonotonicMs(), 301000);
  EXPECT_LT(d.clock.MonotonicMs(), 306000);
}

TEST(CheckTimeLimitsTest, TimeExpiresBelowTwoMinutes) {
  Door d;
  d.s.caller.minutesRemaining = 2;
  int32_t last = ClockSeconds(d.s);
  CheckTimeLimits(d.s, last);
  EXPECT_EQ(d.line.sent.find("expired"), std::string::npos);

  d.s.caller.minutesRemaining = 1;
  EXPECT_EQ(d.ExitCode([&] { CheckTimeLimits(d.s, last); }), 0);
  EXPECT_NE(d.line.sent.find("Sorry, but your time has expired!"), std::string::npos);
}

// Both ends of the windows 50 to 55 and 110 to 115 are inside. A reopen costs the full 2-second
// settling pause when nobody types, and the carrier watch, off meanwhile, must be on again
// afterwards.
TEST(CheckTimeLimitsTest, IdleWindowsReopenTheLine) {
  const std::pair<int, int> kCases[] = {{49, 0}, {50, 1}, {55, 1}, {56, 0}, {110, 1}, {115, 1}, {116, 0}};
  for (auto [idle, reopens] : kCases) {
    Door d;
    int32_t last = ClockSeconds(d.s) - idle;
    CheckTimeLimits(d.s, last);
    EXPECT_EQ(d.line.reopens, reopens) << idle;
    EXPECT_EQ(d.clock.MonotonicMs(), reopens ? 2000 : 0) << idle;
    EXPECT_TRUE(d.s.carrierArmed);
    EXPECT_TRUE(d.s.portOpen);
    EXPECT_EQ(d.line.closes, 0);
  }
  // A byte at 300 ms cuts the settling pause short and stays unread for the input loop.
  Door typed;
  typed.line.Type("x", 300);
  int32_t last = ClockSeconds(typed.s) - 52;
  CheckTimeLimits(typed.s, last);
  EXPECT_EQ(typed.line.reopens, 1);
  EXPECT_EQ(typed.clock.MonotonicMs(), 300);
  EXPECT_TRUE(typed.line.CharWaiting());
}

// Records what the door still tries to send once the caller is gone.
class WatchedLine : public FakeLine {
 public:
  using FakeLine::FakeLine;
  void SendText(std::string_view bytes) override {
    if (CarrierLost()) after_loss.append(bytes);
    FakeLine::SendText(bytes);
  }
  std::string after_loss;
};

TEST(CarrierLossTest, HangUpDuringInputEndsTheCallSilently) {
  Door d;
  WatchedLine line(&d.clock);
  // The waiter is built on the watched line and installed with it, so that the loop waits on the
  // same line it reads.
  FakeWaiter waiter(&d.clock, &line, &d.keyboard);
  d.s.line = &line;
  d.s.waiter = &waiter;
  line.Type("ab", 1000);
  line.HangUpAt(5000);
  EXPECT_EQ(d.ExitCode([&] { d.Input(0); }), 0);
  // A waiting poll sleeps at most 500 ms, so the hang-up at 5 s is noticed well within a second.
  EXPECT_LT(d.clock.MonotonicMs(), 6000);
  EXPECT_EQ(line.after_loss, "");
  EXPECT_EQ(line.dtr_log, "");
  EXPECT_EQ(line.closes, 1);
  std::string row10;
  // The notice starts at row 10, column 20 and is 16 characters long, filling columns 20 to 35 of
  // the sysop's screen only.
  for (int c = 20; c < 36; ++c) row10 += static_cast<char>(d.local.GetCell(10, c).ch);
  EXPECT_EQ(row10, "Carrier lost ...");
}

}  // namespace
}  // namespace kx
