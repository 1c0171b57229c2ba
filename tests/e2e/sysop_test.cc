// End-to-end runs of the sysop console: the door's stdin/stdout is the sysop's
// terminal (a pty) and the caller is on a telnet socket named by DOOR32.SYS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kFd = 5;
constexpr const char* kPressEnter = "Press (ENTER) to Continue";
constexpr const char* kStatus = "Node Number :";
constexpr const char* kHubLast = "[7] Quit to Main Menu";
constexpr const char* kGoodbye = "Thank you for using Varnly's Kestrix";
constexpr const char* kF5 = "\x1b[15~";
constexpr const char* kF8 = "\x1b[19~";
constexpr const char* kF9 = "\x1b[20~";
constexpr const char* kF10 = "\x1b[21~";

std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Row (1-based) holding `text`, or 0.
int RowOf(const Terminal& t, const std::string& text) {
  for (int r = 1; r <= t.rows(); ++r)
    if (t.Row(r).find(text) != std::string::npos) return r;
  return 0;
}

// True when every row of the screen is blank.
bool Blank(const Terminal& t) {
  for (int r = 1; r <= t.rows(); ++r)
    if (!t.Row(r, true).empty()) return false;
  return true;
}

// Local-mode flags of a terminal.
tcflag_t LocalFlags(int fd) {
  termios t{};
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t.c_lflag;
}

class SysopConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Write("door.cfg", "DOOR32.SYS\r\nThe Roswell Relay\r\nDana\r\nSkywatch\r\n"));
    ASSERT_TRUE(dir_.Write("DOOR32.SYS", "2\r\n" + std::to_string(kFd) +
                                             "\r\n38400\r\nKestrix Test BBS\r\n7\r\nJane Observer\r\nJanie\r\n"
                                             "50\r\n45\r\n1\r\n3\r\n"));
    for (const char* menu : {"main.ans", "main.asc"}) {
      std::string bytes = ReadPath(SourceDir() + "/demo/" + menu);
      ASSERT_FALSE(bytes.empty()) << menu;
      ASSERT_TRUE(dir_.Write(menu, bytes));
    }
    SessionOptions o;
    o.argv = {Binary("kestrix"), "door.cfg"};
    o.cwd = dir_.path();
    o.mode = LineMode::kSocket;
    o.socket_fd = kFd;
    o.telnet = true;
    o.sysop_pty = true;
    o.env = {{"SHELL", "/bin/sh"}, {"PS1", "kx-shell> "}};
    ASSERT_TRUE(s_.Start(o)) << s_.error();
    // Our own hold on the sysop's tty, to read its modes after the door is gone.
    tty_ = open(("/proc/" + std::to_string(s_.Pid()) + "/fd/0").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty_, 0);
    ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
    ASSERT_TRUE(s_.Send("\r"));
    ASSERT_TRUE(s_.WaitFor(kStatus, kWaitMs)) << s_.Caller().Dump();
    ASSERT_TRUE(s_.WaitForSysop(kStatus, kWaitMs)) << s_.Sysop().Dump();
    s_.Pump(200);  // let the prompt settle
  }
  void TearDown() override {
    if (tty_ >= 0) close(tty_);
  }

  // Pumps until both screens show `text`.
  void WaitBoth(const std::string& text) {
    EXPECT_TRUE(s_.WaitFor(text, kWaitMs)) << text << "\n" << s_.Caller().Dump();
    EXPECT_TRUE(s_.WaitForSysop(text, kWaitMs)) << text << "\n" << s_.Sysop().Dump();
  }
  // Pumps until neither screen shows `gone` and both show `text`.
  void WaitBothBack(const std::string& gone, const std::string& text) {
    auto back = [&](Terminal& t) { return !t.Contains(gone) && t.Contains(text); };
    EXPECT_TRUE(s_.WaitUntil([&] { return back(s_.Caller()) && back(s_.Sysop()); }, kWaitMs))
        << s_.Caller().Dump() << s_.Sysop().Dump();
  }
  // Light green where `text` starts on the screen.
  static bool GreenAt(const Terminal& t, const std::string& text) {
    int r = RowOf(t, text);
    if (r == 0) return false;
    int c = static_cast<int>(t.Row(r).find(text)) + 1;  // text and the row before it are ASCII
    return t.CellFg(r, c) == 10;
  }

  TempDir dir_;
  Session s_;
  int tty_ = -1;
};

TEST_F(SysopConsoleTest, ChatSeenOnBothSidesUntilEsc) {
  EXPECT_FALSE(LocalFlags(tty_) & (ECHO | ICANON));  // the door holds raw mode
  ASSERT_TRUE(s_.SendSysop(kF10));
  WaitBoth("Sysop CHAT active at");

  ASSERT_TRUE(s_.Send("hello sysop\r"));
  ASSERT_TRUE(s_.WaitForSysop("hello sysop", kWaitMs)) << s_.Sysop().Dump();
  ASSERT_TRUE(s_.SendSysop("hi caller\r"));
  ASSERT_TRUE(s_.WaitFor("hi caller", kWaitMs)) << s_.Caller().Dump();
  s_.WaitUntil([&] { return s_.Sysop().Contains("hi caller"); }, kWaitMs);
  for (Terminal* t : {&s_.Caller(), &s_.Sysop()}) {
    EXPECT_TRUE(GreenAt(*t, "hello sysop")) << t->Dump();
    EXPECT_TRUE(GreenAt(*t, "hi caller")) << t->Dump();
  }
  // The caller's ESC is ignored; the sysop's ends the chat.
  ASSERT_TRUE(s_.Send("\x1b"));
  s_.Pump(300);
  EXPECT_FALSE(s_.Caller().Contains("Sysop CHAT ended at"));
  ASSERT_TRUE(s_.SendSysop("\x1b"));
  WaitBoth("Sysop CHAT ended at");
  ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
  ASSERT_TRUE(s_.Send("\r"));
  WaitBothBack("Sysop CHAT", kStatus);
}

TEST_F(SysopConsoleTest, ShellOnTheSysopTerminalThenBothScreensBack) {
  ASSERT_TRUE(s_.SendSysop(kF5));
  ASSERT_TRUE(s_.WaitFor("Sysop has exited to DOS ...", kWaitMs)) << s_.Caller().Dump();
  ASSERT_TRUE(s_.WaitForSysop("kx-shell> ", kWaitMs)) << s_.Sysop().Dump();
  EXPECT_TRUE(LocalFlags(tty_) & ECHO);
  EXPECT_TRUE(LocalFlags(tty_) & ICANON);
  ASSERT_TRUE(s_.SendSysop("echo hello-from-shell; exit\r"));
  WaitBoth("I'm back. Thanks for waiting!");
  // The command's output line itself (not its echo), before the door came back.
  const std::string& out = s_.SysopOutput();
  const size_t line = out.find("\r\nhello-from-shell\r\n");
  EXPECT_NE(line, std::string::npos) << out;
  EXPECT_LT(line, out.find("I'm back"));
  EXPECT_FALSE(LocalFlags(tty_) & (ECHO | ICANON));  // raw again
  ASSERT_TRUE(s_.SendSysop("\r"));
  WaitBothBack("I'm back", kStatus);
  EXPECT_TRUE(s_.Caller().Contains("[7] Quit to the BBS")) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Sysop().Contains("[7] Quit to the BBS")) << s_.Sysop().Dump();
}

TEST_F(SysopConsoleTest, DisplayOffThenDumpLeavesTheTerminalSane) {
  ASSERT_TRUE(s_.SendSysop(kF9));
  ASSERT_TRUE(s_.WaitUntil([&] { return Blank(s_.Sysop()); }, kWaitMs)) << s_.Sysop().Dump();
  s_.Pump(300);
  const size_t shown = s_.SysopOutput().size();
  ASSERT_TRUE(s_.Send("2"));
  ASSERT_TRUE(s_.WaitFor(kHubLast, kWaitMs)) << s_.Caller().Dump();
  s_.Pump(300);
  EXPECT_EQ(s_.SysopOutput().size(), shown);

  ASSERT_TRUE(s_.SendSysop(kF8));
  EXPECT_TRUE(s_.WaitFor(kGoodbye, kWaitMs)) << s_.Caller().Dump();
  EXPECT_GE(s_.WaitExit(kWaitMs), 0);
  const tcflag_t flags = LocalFlags(tty_);
  EXPECT_TRUE(flags & ECHO);
  EXPECT_TRUE(flags & ICANON);
  EXPECT_TRUE(flags & ISIG);
}

}  // namespace
}  // namespace kx
