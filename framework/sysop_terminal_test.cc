/*
 * Runs the raw-mode holder and the keyboard against a real pty pair. The settings are read back
 * through the slave with tcgetattr, so the checks see what the tty holds rather than what the
 * object believes. Keyboard tests take the slave first, since line editing would otherwise hold
 * typed bytes back until a line ends, then type on the master and poll for decoded keys.
 */
#include "framework/sysop_terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace kx {
namespace {

// A pty pair: the test types on the master, the code under test reads the slave.
class PtyTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  void Type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
  termios Settings() {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  // Waits (bounded) until the keyboard has a key.
  static bool WaitKey(TerminalKeyboard& k) {
    // Up to 100 tries with 5 ms sleeps, about half a second, plus whatever KeyWaiting spends
    // settling an ESC.
    for (int i = 0; i < 100; ++i) {
      if (k.KeyWaiting()) return true;
      timespec ts{0, 5'000'000};
      nanosleep(&ts, nullptr);
    }
    return false;
  }

  int master_ = -1, slave_ = -1;
};

TEST_F(PtyTest, TakeSetsRawModeAndRestorePutsItBack) {
  const termios before = Settings();
  {
    SysopTerminal term;
    ASSERT_TRUE(term.Take(slave_));
    // Refused because the object already holds a terminal; a second save would record raw mode as
    // the settings to put back.
    EXPECT_FALSE(term.Take(slave_));
    const termios raw = Settings();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IXON), 0u);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    term.Restore();
    EXPECT_EQ(Settings().c_lflag, before.c_lflag);
    term.Restore();
    // Taken again and left held, so the checks after the block depend on the destructor.
    ASSERT_TRUE(term.Take(slave_));
  }  // the destructor restores
  EXPECT_EQ(Settings().c_lflag, before.c_lflag);
  EXPECT_EQ(Settings().c_iflag, before.c_iflag);
}

TEST_F(PtyTest, EmergencyRestore) {
  const termios before = Settings();
  SysopTerminal term;
  ASSERT_TRUE(term.Take(slave_));
  SysopTerminal::EmergencyRestore();
  EXPECT_EQ(Settings().c_lflag, before.c_lflag);
  // EmergencyRestore leaves the object's fd_ set, so without this Restore the next Take would be
  // refused.
  term.Restore();
  ASSERT_TRUE(term.Take(slave_));
  term.Restore();
  SysopTerminal::EmergencyRestore();  // nothing held: a no-op
  EXPECT_EQ(Settings().c_lflag, before.c_lflag);
}

TEST(SysopTerminalTest, RefusesWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SysopTerminal term;
  EXPECT_FALSE(term.Take(fds[0]));
  EXPECT_FALSE(term.Take(-1));
  EXPECT_FALSE(term.held());
  close(fds[0]);
  close(fds[1]);
}

TEST_F(PtyTest, KeyboardDecodesTypedKeys) {
  SysopTerminal term;
  ASSERT_TRUE(term.Take(slave_));
  TerminalKeyboard k(slave_);
  EXPECT_EQ(k.PollFd(), slave_);
  EXPECT_FALSE(k.KeyWaiting());
  EXPECT_EQ(k.ReadKey(), "");
  Type("a\x1b[A\r");
  ASSERT_TRUE(WaitKey(k));
  EXPECT_EQ(k.ReadKey(), "a");
  ASSERT_TRUE(WaitKey(k));
  // ESC [ A comes out as one two-byte key, NUL then 0x48. The explicit length is needed because a
  // plain literal would end at the NUL.
  EXPECT_EQ(k.ReadKey(), std::string("\0\x48", 2));
  ASSERT_TRUE(WaitKey(k));
  EXPECT_EQ(k.ReadKey(), "\r");

  // A lone ESC is settled after the short wait.
  Type("\x1b");
  ASSERT_TRUE(WaitKey(k));
  EXPECT_EQ(k.ReadKey(), "\x1b");

  Type("xyz");
  ASSERT_TRUE(WaitKey(k));
  k.Flush();
  EXPECT_FALSE(k.KeyWaiting());
}

TEST_F(PtyTest, KeyboardGoesAwayWhenTheTerminalDoes) {
  SysopTerminal term;
  ASSERT_TRUE(term.Take(slave_));
  TerminalKeyboard k(slave_);
  close(master_);
  master_ = -1;
  // The hangup is noticed inside KeyWaiting, so it is called until PollFd drops to -1, ten times
  // at most.
  for (int i = 0; i < 10 && k.PollFd() >= 0; ++i) k.KeyWaiting();
  EXPECT_EQ(k.PollFd(), -1);
  EXPECT_FALSE(k.KeyWaiting());
  EXPECT_EQ(k.ReadKey(), "");
}

TEST(TerminalKeyboardTest, NoDescriptorIsNoKeyboard) {
  TerminalKeyboard k(-1);
  EXPECT_FALSE(k.KeyWaiting());
  EXPECT_EQ(k.ReadKey(), "");
  EXPECT_EQ(k.PollFd(), -1);
}

}  // namespace
}  // namespace kx
