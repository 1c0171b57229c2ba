// Self-tests of the end-to-end harness, run against ordinary programs.
#include "tests/e2e/harness.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kx {
namespace {

// Drives the end-to-end harness with cat, short shell scripts and hand-fed bytes, and checks what
// it reports back. Program and Shell build the options for a Session; a test starts it, sends
// input, waits for text on the emulated screen, then reads cells, raw output or the exit status.
// The waits matter because the child runs alongside the test and its output arrives at its own
// pace. TempDir, Terminal and the process helpers are tested here too, Terminal without a child.
SessionOptions Program(std::vector<std::string> argv, std::string cwd = "") {
  SessionOptions o;
  o.argv = std::move(argv);
  o.cwd = std::move(cwd);
  return o;
}

SessionOptions Shell(const std::string& script, LineMode mode = LineMode::kPty) {
  SessionOptions o;
  o.argv = {"/bin/sh", "-c", script};  // shell-fixture: the harness tests run their own scripts
  o.mode = mode;
  return o;
}

// Polls cond every 10 ms for up to timeout_ms.
template <typename Cond>
bool Eventually(Cond cond, int timeout_ms = 2000) {
  // The condition is tested before the time-out, so it runs at least once, and with 2000 ms up to
  // 201 times. Only the sleeps are counted, so a slow condition stretches the real wait. poll
  // without descriptors is just a sleep.
  for (int waited = 0; !cond(); waited += 10) {
    if (waited >= timeout_ms) return false;
    poll(nullptr, 0, 10);
  }
  return true;
}

TEST(TempDirTest, WritesReadsCopiesAndCleansUp) {
  // Declared outside the block so the path outlives both TempDir objects and can be checked after
  // their destructors ran.
  std::string kept;
  {
    TempDir src;
    // The explicit length keeps the NUL in the middle; built from the bare literal, the string
    // would end after x.
    ASSERT_TRUE(src.Write("sub/a.txt", std::string("x\0y", 3)));
    TempDir dir;
    kept = dir.path();
    ASSERT_TRUE(dir.CopyIn(src.path(), "copy"));
    EXPECT_EQ(dir.Read("copy/sub/a.txt"), std::string("x\0y", 3));
    EXPECT_TRUE(dir.Exists("copy/sub"));
    EXPECT_FALSE(dir.Exists("missing"));
    EXPECT_EQ(dir.Read("missing"), "");
  }
  if (getenv("KX_KEEP_TMP") == nullptr) {
    EXPECT_NE(access(kept.c_str(), F_OK), 0);
  }
}

TEST(SessionTest, PtyEchoesThroughCat) {
  Session s;
  ASSERT_TRUE(s.Start(Program({"/bin/cat"}))) << s.error();
  ASSERT_TRUE(s.Send("hello world\n"));
  // Cooked-mode echo and cat's copy: two lines.
  ASSERT_TRUE(s.WaitUntil([&] { return s.Caller().CursorRow() == 3; })) << s.Caller().Dump();
  EXPECT_EQ(s.Caller().Row(1, true), "hello world");
  EXPECT_EQ(s.Caller().Row(2, true), "hello world");
  // Without the second argument the row keeps its padding to the full 80 columns.
  EXPECT_EQ(s.Caller().Row(1).size(), 80u);
  EXPECT_EQ(s.Caller().CursorRow(), 3);
  EXPECT_EQ(s.Caller().CursorCol(), 1);
}

struct ColourCase {
  const char* sgr;  // printf format of the attribute sequence
  // PC colour numbers, which order the bits differently from ANSI: ANSI yellow 33 is PC 6, and
  // bold adds 8, giving 14.
  int fg, bg;
  bool blink;
};

TEST(TerminalTest, ReadsPcColours) {
  const ColourCase kCases[] = {
      {"\\033[1;33;44m", 14, 1, false},  // bold dark yellow is bright yellow
      {"\\033[0;31m", 4, 0, false},      // ANSI red is PC 4
      {"\\033[0;34;43m", 1, 6, false},   // blue on brown
      {"\\033[5;37;41m", 7, 4, true},
      {"\\033[0m", 7, 0, false},  // defaults
      {"\\033[1;30m", 8, 0, false},
  };
  for (const ColourCase& c : kCases) {
    Session s;
    // The script first moves to row 3, column 10, so X lands in that cell and the cursor ends in
    // column 11.
    ASSERT_TRUE(s.Start(Shell(std::string("printf '\\033[3;10f") + c.sgr + "X'"))) << s.error();
    ASSERT_TRUE(s.WaitFor("X")) << c.sgr;
    EXPECT_EQ(s.Caller().CellChar(3, 10), "X") << c.sgr;
    EXPECT_EQ(s.Caller().CellFg(3, 10), c.fg) << c.sgr;
    EXPECT_EQ(s.Caller().CellBg(3, 10), c.bg) << c.sgr;
    EXPECT_EQ(s.Caller().CellBlink(3, 10), c.blink) << c.sgr;
    EXPECT_EQ(s.Caller().CursorCol(), 11) << c.sgr;
  }
}

TEST(TerminalTest, ShowsCp437GlyphsOrUtf8) {
  Terminal t;
  // The flag selects CP437 decoding; the later call passes false and feeds UTF-8 to the same
  // screen.
  t.Feed("\xDB\xB0 \xC9\xCD\xBB", true);
  EXPECT_EQ(t.Row(1, true), "█░ ╔═╗");
  t.Feed("\r\n\xE2\x96\x88", false);
  EXPECT_EQ(t.CellChar(2, 1), "█");
  EXPECT_TRUE(t.Contains("╔═╗"));
  EXPECT_FALSE(t.Contains("╗█"));  // no match across rows
}

TEST(SessionTest, AnswersCursorPositionRequestUnlessPlain) {
  // With line mode and echo off, dd gets the reply without waiting for a newline. Printing ab
  // leaves the cursor in column 3, so the reply is six bytes long.
  const std::string script =
      "stty -icanon -echo min 1; printf 'ab\\033[6n'; dd bs=1 count=6 2>/dev/null | od -An -tx1";
  {
    Session s;
    ASSERT_TRUE(s.Start(Shell(script))) << s.error();
    EXPECT_TRUE(s.WaitFor("1b 5b 31 3b 33 52")) << s.Caller().Dump();  // ESC[1;3R
  }
  {
    SessionOptions o = Shell(script);
    o.answer_queries = false;
    Session s;
    ASSERT_TRUE(s.Start(o)) << s.error();
    EXPECT_FALSE(s.WaitFor("1b", 300)) << s.Caller().Dump();
    // Shows that the script did run, so the missing reply is not due to a failed start.
    EXPECT_TRUE(s.Caller().Contains("ab"));
  }
}

TEST(SessionTest, SocketLineWithTelnet) {
  // Sends data with a doubled 0xFF and an option command, then echoes in hex what
  // it reads back.
  SessionOptions o = Shell(
      "printf 'A\\377\\377B\\377\\373\\001C\\r\\n' >&7; "
      "dd bs=1 count=3 <&7 2>/dev/null | od -An -tx1 >&7",
      LineMode::kSocket);
  o.socket_fd = 7;
  o.telnet = true;
  Session s;
  ASSERT_TRUE(s.Start(o)) << s.error();
  ASSERT_TRUE(s.WaitFor("C")) << s.Caller().Dump();
  EXPECT_EQ(s.Caller().Row(1, true), "A\u00a0BC");  // CP437 0xFF is a non-breaking space
  EXPECT_NE(s.Output().find("\xff\xfb\x01"), std::string::npos);  // raw log keeps commands
  // The harness doubles the 0xFF for telnet, so two bytes sent arrive as the three that dd reads.
  ASSERT_TRUE(s.Send("\xffZ"));
  EXPECT_TRUE(s.WaitFor("ff ff 5a")) << s.Caller().Dump();
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST(SessionTest, SysopPtyIsStdinStdoutAndControllingTerminal) {
  SessionOptions o = Shell(
      "[ -t 0 ] && [ -t 1 ] && printf 'sysop \\342\\226\\210 '; tty >/dev/null && echo ctty; "
      "printf 'caller' >&5; read x; echo \"got $x\"",
      LineMode::kSocket);
  o.sysop_pty = true;
  Session s;
  ASSERT_TRUE(s.Start(o)) << s.error();
  ASSERT_TRUE(s.WaitForSysop("sysop █ ctty")) << s.Sysop().Dump();
  ASSERT_TRUE(s.WaitFor("caller"));
  EXPECT_FALSE(s.Caller().Contains("sysop"));
  ASSERT_TRUE(s.SendSysop("key\n"));
  EXPECT_TRUE(s.WaitForSysop("got key")) << s.Sysop().Dump();
  EXPECT_EQ(s.WaitExit(), 0);
}

TEST(SessionTest, ReportsExitCodesAndStartFailures) {
  Session s;
  ASSERT_TRUE(s.Start(Shell("echo bye; exit 3"))) << s.error();
  EXPECT_EQ(s.WaitExit(), 3);
  // A child can be reaped only once, so the second call has to return a remembered status.
  EXPECT_EQ(s.WaitExit(), 3);
  EXPECT_TRUE(s.Caller().Contains("bye"));

  Session missing;
  EXPECT_FALSE(missing.Start(Program({"/nonexistent/kestrix"})));
  EXPECT_NE(missing.error().find("exec"), std::string::npos) << missing.error();

  Session bad_dir;
  EXPECT_FALSE(bad_dir.Start(Program({"/bin/true"}, "/nonexistent")));
}

TEST(SessionTest, EnvironmentAndWorkingDirectory) {
  TempDir dir;
  SessionOptions o = Shell("echo \"$KX_PROBE\" > out.txt");
  o.env = {{"KX_PROBE", "probe value"}};
  o.cwd = dir.path();
  Session s;
  ASSERT_TRUE(s.Start(o)) << s.error();
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(dir.Read("out.txt"), "probe value\n");
}

TEST(SessionTest, HangUpSendsSighup) {
  Session s;
  ASSERT_TRUE(s.Start(Program({"/bin/cat"}))) << s.error();
  s.Pump(50);
  s.HangUp();
  EXPECT_EQ(s.WaitExit(), 128 + SIGHUP);
  EXPECT_EQ(s.TermSignal(), SIGHUP);
}

TEST(SessionTest, SocketHangUpIsEndOfFile) {
  Session s;
  ASSERT_TRUE(s.Start(Shell("cat <&5 >/dev/null; exit 4", LineMode::kSocket))) << s.error();
  // Exit code 4 shows that only cat's input ended: the shell went on to its next command instead
  // of dying from a signal.
  s.HangUp();
  EXPECT_EQ(s.WaitExit(), 4);
}

TEST(ProcTest, ChildrenGoneAndCpu) {
  Session s;
  ASSERT_TRUE(s.Start(Shell("sleep 30 & wait"))) << s.error();
  std::vector<pid_t> kids;
  // Each poll assigns kids afresh, so the checks below use the list that met the condition.
  ASSERT_TRUE(Eventually([&] { return (kids = ChildrenOf(s.Pid())).size() == 1; }));
  EXPECT_FALSE(ProcessGone(kids[0]));
  EXPECT_LT(CpuSeconds(kids[0]), 0.05);
  s.Kill();
  EXPECT_TRUE(ProcessGone(s.Pid()));
  // The sleep is the shell's child, not the test's, so it gets up to two seconds to vanish, while
  // the shell must be gone once Kill returns.
  EXPECT_TRUE(Eventually([&] { return ProcessGone(kids[0]); }));

  Session busy;
  ASSERT_TRUE(busy.Start(Shell("while :; do :; done"))) << busy.error();
  busy.Pump(300);
  EXPECT_GT(CpuSeconds(busy.Pid()), 0.1);
  EXPECT_LT(CpuSeconds(busy.Pid()), 1.0);
  EXPECT_EQ(CpuSeconds(-1), -1);
}

}  // namespace
}  // namespace kx
