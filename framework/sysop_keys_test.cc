#include "framework/sysop_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/display.h"
#include "framework/fake_platform.h"
#include "framework/input.h"
#include "framework/status_line.h"

namespace kx {
namespace {

// An extended PC key: NUL + scan code.
std::string Ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

const std::string kUp = Ext(0x48), kF5 = Ext(0x3F), kF9 = Ext(0x43), kF10 = Ext(0x44);
const std::string kAltX = Ext(0x2D), kAltN = Ext(0x31);
constexpr int64_t kMinute = 60000;

std::string Cells(const LocalConsole& local, int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len; ++c) out += static_cast<char>(local.GetCell(row, c).ch);
  return out;
}

// A fake door whose drop file needs no write-back.
struct Door : FakeDoor {
  Door() { s.caller.dropFormat = kDropDoorSys; }
  // Presses the keys at time at_ms, then Enter, and reads one answer.
  std::string Keys(const std::vector<std::string>& keys, int64_t at_ms = 0) {
    for (const std::string& k : keys) keyboard.Press(k, at_ms);
    keyboard.Press("\r", at_ms);
    Input();
    return s.con.inputText;
  }
  void Input() { GetInput(s, 0, 0, 10, 0, 0, "", 11, 0, 0, 0, 1); }
};

// The read end of a pipe that stands in for the sysop's terminal.
struct PipeTerminal {
  int fds[2] = {-1, -1};
  PipeTerminal() {
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  }
  ~PipeTerminal() {
    for (int fd : fds) close(fd);
  }
  std::string Drain() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST(SysopKeysTest, SysopFlagToggles) {
  struct Case {
    int16_t format;
    std::vector<std::string> keys;
    const char* flag;
  };
  const Case cases[] = {
      {kDropPcboardSys, {kAltX, kAltX}, " "},
      {kDropUsersSys, {kAltX, kAltN}, "N"},
      {kDropDoorSys, {kAltX}, "?"},
      {kDropDoorSys, {kAltN, kAltN}, "?"},
  };
  for (const Case& c : cases) {
    Door d;
    d.s.caller.dropFormat = c.format;
    d.s.caller.sysopFlag = "?";
    d.Keys(c.keys);
    EXPECT_EQ(d.s.caller.sysopFlag, c.flag) << c.format << " " << c.keys.size();
  }
}

TEST(SysopKeysTest, UpThreeTimesGivesFifteenMinutesAtTheRedraw) {
  Door d;
  ShowStatusLine(d.s);
  const int before = d.s.caller.minutesRemaining;
  // The caller's own cursor-up sequence is text, never a sysop key.
  d.line.Type("\x1b[A");
  EXPECT_EQ(d.Keys({kUp, kUp, kUp}, 10), "[A");
  EXPECT_EQ(d.s.caller.timeAdjustment, -15);
  EXPECT_EQ(d.s.caller.minutesRemaining, before + 15);
  EXPECT_EQ(Cells(d.local, 25, 70, 4), "  " + std::to_string(before + 15));
}

TEST(SysopKeysTest, LocalDisplayOffWritesNothingToTheTerminal) {
  Door d;
  PipeTerminal term;
  d.local.AttachTerminal(term.fds[1]);
  DisplayText(d.s, "before", 15, 0, 0, 0, 5, 1, 0, 0, 0, 0);
  d.local.Present();
  EXPECT_NE(term.Drain().find("before"), std::string::npos);

  HandleSysopKey(d.s, kKeyF9);
  EXPECT_EQ(d.s.caller.screenOn, 0);
  term.Drain();  // the blank screen
  EXPECT_EQ(Cells(d.local, 5, 1, 6), "      ");
  const size_t sent = d.line.sent.size();
  DisplayText(d.s, "while off", 15, 0, 0, 0, 6, 1, 0, 0, 0, 0);
  ShowStatusLine(d.s);
  d.local.Present();
  EXPECT_EQ(term.Drain(), "");
  EXPECT_NE(d.line.sent.find("while off", sent), std::string::npos);

  HandleSysopKey(d.s, kKeyF9);
  EXPECT_EQ(d.s.caller.screenOn, -1);
  d.local.Present();
  EXPECT_NE(term.Drain().find("HOME=Help"), std::string::npos);
}

// A chat from the clock's start: the caller types a line every three minutes
// (so no keyboard time-out), the sysop ends it with ESC after twelve minutes.
void RunTwelveMinuteChat(Door& d) {
  d.keyboard.Press(kF10, 0);
  for (int m = 1; m <= 10; m += 3) d.line.Type("ufo " + std::to_string(m) + "\r", m * kMinute);
  d.keyboard.Press("x", 11 * kMinute);
  d.keyboard.Press("\x1b", 12 * kMinute);
  d.keyboard.Press("\r", 12 * kMinute + 500);  // the pause after the chat
  d.keyboard.Press("\r", 12 * kMinute + 1000);  // ends the answer the chat interrupted
  d.Input();
}

TEST(SysopChatTest, GivesTheChatMinutesBack) {
  struct Case {
    WallTime start;
    const char* ended;
  };
  const Case cases[] = {
      {{1995, 12, 21, 11, 5, 19}, "Sysop CHAT ended at 11:17"},
      {{1995, 12, 21, 23, 55, 0}, "Sysop CHAT ended at 00:07"},  // across midnight
  };
  for (const Case& c : cases) {
    Door d;
    d.clock.Set(c.start);
    d.s.caller.doorStartMinute = d.s.caller.logonMinute = MinuteOfDay(d.s);
    RunTwelveMinuteChat(d);
    EXPECT_EQ(d.s.caller.timeAdjustment, -12) << c.ended;
    EXPECT_EQ(d.s.caller.minutesRemaining, 60) << c.ended;
    EXPECT_NE(d.line.sent.find(c.ended), std::string::npos) << c.ended;
    EXPECT_EQ(d.s.con.chatActive, 0);
    EXPECT_EQ(d.s.con.inputText, "");
  }
}

TEST(SysopChatTest, BothSidesTypeAndSeeTheLineInLightGreen) {
  Door d;
  DisplayText(d.s, "menu text", 14, 0, 0, 0, 4, 1, 0, 0, 0, 0);
  RunTwelveMinuteChat(d);
  const std::string& sent = d.line.sent;
  const size_t active = sent.find("Sysop CHAT active at 11:05");
  ASSERT_NE(active, std::string::npos);
  const std::string green = AnsiPair(10, 0);
  // The caller's typing echoed back, the sysop's typing sent to the caller.
  EXPECT_NE(sent.find("[3;1f" + green + "u\x1b[0m", active), std::string::npos);
  EXPECT_NE(sent.find(green + "x\x1b[0m", active), std::string::npos);
  // Afterwards the screen from before the chat is back on both sides.
  const size_t ended = sent.find("Sysop CHAT ended at");
  EXPECT_NE(sent.find("menu text", ended), std::string::npos);
  EXPECT_EQ(Cells(d.local, 4, 1, 9), "menu text");
  EXPECT_EQ(d.local.GetCell(4, 1).attr, 0x0E);
}

TEST(SysopChatTest, LocalDisplayForcedOnForTheChatOnly) {
  Door d;
  PipeTerminal term;
  d.local.AttachTerminal(term.fds[1]);
  HandleSysopKey(d.s, kKeyF9);
  term.Drain();
  RunTwelveMinuteChat(d);
  EXPECT_NE(term.Drain().find("Sysop CHAT active at"), std::string::npos);
  EXPECT_EQ(d.s.caller.screenOn, 0);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Cells(d.local, row, 1, 80), std::string(80, ' ')) << row;
  DisplayText(d.s, "later", 15, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  d.local.Present();
  EXPECT_EQ(term.Drain(), "");
}

TEST(SysopShellTest, CallerToldAndScreenRestoredAroundTheShell) {
  Door d;
  DisplayText(d.s, "menu text", 14, 0, 0, 0, 4, 1, 0, 0, 0, 0);

  // No sysop terminal: nothing happens.
  size_t before = d.line.sent.size();
  HandleSysopKey(d.s, kKeyF5);
  EXPECT_EQ(d.line.sent.size(), before);

  std::string sent_at_shell;
  d.s.runSysopShell = [&](Session&) {
    sent_at_shell = d.line.sent;
    d.clock.Advance(2 * kMinute);
  };
  for (char c : std::string("typed in the shell")) d.keyboard.Press(std::string(1, c), 0);
  d.keyboard.Press(kF5, 0);
  d.keyboard.Press("\r", 10);  // flushed with the shell's typeahead
  d.keyboard.Press("\r", 2 * kMinute + 100);
  d.keyboard.Press("\r", 2 * kMinute + 200);
  d.Input();
  EXPECT_NE(sent_at_shell.find("Sysop has exited to DOS ...", before), std::string::npos);
  EXPECT_EQ(sent_at_shell.find("I'm back"), std::string::npos);
  const size_t back = d.line.sent.find("I'm back. Thanks for waiting!");
  ASSERT_NE(back, std::string::npos);
  EXPECT_NE(d.line.sent.find("menu text", back), std::string::npos);
  EXPECT_EQ(Cells(d.local, 4, 1, 9), "menu text");
  // The answer typed before the shell is kept.
  EXPECT_EQ(d.s.con.inputText, "typed in the shell");
}

}  // namespace
}  // namespace kx
