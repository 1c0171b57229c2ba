/*
 * Checks script lookup, the port argument, and transfers over pipes the script gets directly, over
 * a relayed pseudo-terminal and over a relayed telnet socket. The scripts are written into a
 * scratch directory, which has to be the working directory because RunTransfer searches ".". The
 * test plays the caller from the far end of the line. RunTransfer blocks until the script has
 * ended, so the caller's bytes are queued before the call and the output is read after it; both
 * must fit in the kernel's buffers.
 */
#include "framework/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/fake_platform.h"
#include "framework/socket_line.h"
#include "framework/stdio_line.h"

namespace kx {
namespace {

// A scratch data directory that is the working directory while the test runs.
class TransferTest : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // mkdtemp fills in the X's in place, so tmpl names the directory only after the call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-xfer-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it; the error_code overload keeps a failed removal from
    // throwing.
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // runs. A new file has no execute bit until chmod sets the mode, which the umask does not
    // trim.
    std::ofstream(name) << "#!/bin/sh\n" << body;
    chmod(name.c_str(), mode);
  }
  // A missing file reads as "", so a script that never wrote it fails the comparison.
  static std::string Slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Everything readable on fd until end of file (at most 10 s).
  static std::string ReadToEof(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // A writer left open ends in a timeout and a short result instead of a hung test.
      if (poll(&p, 1, 10000) <= 0) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  std::filesystem::path old_;
  std::string dir_;
};

TEST_F(TransferTest, ScriptIsFoundWithoutRegardToCaseAndMustBeExecutable) {
  Script("ZDOWN", "exit 0\n");
  Script("xdown.sh", "exit 0\n");
  Script("ydown.BAT", "exit 0\n", 0644);
  struct Case {
    const char* base;
    const char* found;  // file name, or nullptr
    const char* problem;
  } cases[] = {
      {"zdown", "ZDOWN", ""},
      {"xdown", "xdown.sh", ""},
      {"ydown", nullptr, "is not executable"},
      {"qdown", nullptr, "no transfer script qdown"},
  };
  for (const Case& c : cases) {
    TransferScript t = FindTransferScript(c.base);
    if (c.found) {
      // The lookup builds its path from getcwd, which has symbolic links resolved, so the expected
      // directory must be canonical too.
      EXPECT_EQ(t.path, std::filesystem::canonical(dir_).string() + "/" + c.found) << c.base;
      EXPECT_EQ(t.problem, "") << c.base;
    } else {
      EXPECT_EQ(t.path, "") << c.base;
      EXPECT_NE(t.problem.find(c.problem), std::string::npos) << c.base << ": " << t.problem;
    }
  }
}

TEST_F(TransferTest, PortArgumentIsTheNumberWithoutItsBlank) {
  CallerInfo c;
  c.comPort = 1;
  EXPECT_EQ(TransferPortArgument(c), "1");
  c.comPort = 0;
  EXPECT_EQ(TransferPortArgument(c), "0");
}

TEST_F(TransferTest, StdioLineIsTheScriptsStdinAndStdout) {
  // cat copies stdin until end of file; "noise" must not turn up in the output, as stderr goes to
  // /dev/null.
  Script("zdown", "printf '%s|%s|%s|' \"$0\" \"$1\" \"$2\"; cat; echo noise >&2\n");
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  StdioLine line(in[0], out[1]);
  ASSERT_TRUE(line.Open());
  FakeDoor fake;
  fake.s.line = &line;
  fake.s.portOpen = true;
  fake.s.caller.comPort = 2;
  ASSERT_EQ(write(in[1], "from caller", 11), 11);
  // Gives cat its end of file; with this end open the script, and so RunTransfer, would never
  // finish.
  close(in[1]);
  TransferResult r = RunTransfer(fake.s, "zdown", "kxdl.abc/DATA.ZIP");
  // The last write end has to go before ReadToEof can see end of file.
  close(out[1]);
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.process.Ok()) << r.message;
  EXPECT_EQ(ReadToEof(out[0]), std::filesystem::canonical(dir_).string() + "/zdown|2|kxdl.abc/DATA.ZIP|from caller");
  close(in[0]);
  close(out[0]);
}

// A transfer program that flushes its terminal on exit (as lrzsz's sz does right
// after the ZMODEM session's closing "OO") must not lose what the caller has not
// read yet. The caller here reads nothing until the transfer is over, so 8 KB
// are still on their way when the script flushes.
TEST_F(TransferTest, PtyLineKeepsWhatTheScriptWroteBeforeFlushingItsTerminal) {
  // On the relay's socket pair tcflush fails and discards nothing; on the terminal itself it would
  // drop the queued bytes.
  Script("zdown",
         "exec perl -MPOSIX -e 'sysread(STDIN, $got, 6); open(F, \">got\"); print F $got; close F;"
         " syswrite(STDOUT, (\"x\" x 8192) . \"OO\"); POSIX::tcflush(1, POSIX::TCIOFLUSH());'\n");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // openpty takes no close-on-exec flag, so it is set here to keep both ends out of the script.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  StdioLine line(slave, slave);
  ASSERT_TRUE(line.Open());
  FakeDoor fake;
  fake.s.line = &line;
  fake.s.portOpen = true;
  // These six bytes have no newline, so a terminal in canonical mode would hold them back; the
  // line is opened first.
  ASSERT_EQ(write(master, "caller", 6), 6);
  TransferResult r = RunTransfer(fake.s, "zdown", "DATA.ZIP");
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.process.Ok()) << r.message;
  EXPECT_FALSE(r.callerGone);
  EXPECT_EQ(Slurp("got"), "caller");
  std::string seen;
  char buf[4096];
  // The slave stays open here, so no end of file comes: the loop counts to 8192 + 2 = 8194 bytes
  // or gives up after 2 s of silence.
  for (pollfd p{master, POLLIN, 0}; seen.size() < 8194 && poll(&p, 1, 2000) > 0;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(seen.size(), 8194u);
  // Compared as a bool so that a failure prints the last 8 characters, not 8 KB.
  EXPECT_TRUE(seen == std::string(8192, 'x') + "OO")
      << "ends with: " << seen.substr(seen.size() - std::min<size_t>(seen.size(), 8));
  line.Close();
  close(slave);
  close(master);
}

TEST_F(TransferTest, TelnetSocketIsRelayedThroughTheTelnetLayer) {
  // The script sends 0xFF and a bare CR, and keeps what the caller sent it.
  Script("xdown", "printf 'A\\377B\\rC'; head -c 3 > got\n");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  SocketLine line(pair[0]);
  ASSERT_TRUE(line.Open());
  FakeDoor fake;
  fake.s.line = &line;
  fake.s.portOpen = true;
  // The caller's bytes: an escaped 0xFF and a telnet command inside the data.
  const std::string sent = std::string("x\xFF\xFF") + "\xFF\xF1" + "y";
  // Six bytes go in: FF FF decodes to one FF and the command FF F1 vanishes, leaving x, FF, y,
  // just the three that head waits for.
  ASSERT_EQ(write(pair[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  TransferResult r = RunTransfer(fake.s, "xdown", "DATA.ZIP");
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.process.Ok()) << r.message;
  EXPECT_FALSE(r.callerGone);
  // Ends the output for ReadToEof while pair[0] is still open.
  shutdown(pair[0], SHUT_WR);
  // The greeting precedes the script's bytes, and the CR passes with nothing added. The literal is
  // split because B would otherwise be read as a hex digit of the escape.
  EXPECT_EQ(ReadToEof(pair[1]), TelnetCodec::Greeting() + "A\xFF\xFF" "B\rC");
  EXPECT_EQ(Slurp("got"), "x\xFFy");
  close(pair[0]);
  close(pair[1]);
}

TEST_F(TransferTest, HangUpDuringTheRelayStopsTheScript) {
  int caller[2], child[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, child), 0);
  ProcessOptions o;
  o.stdinFd = o.stdoutFd = child[1];
  // sleep ignores its sockets and outlasts the test, so only the relay's signals can end it early.
  SpawnedProcess p = SpawnProcess({"sleep", "60"}, o);
  ASSERT_GT(p.pid, 0);
  close(child[1]);
  // RelayTransfer uses plain read on this descriptor and relies on it not blocking.
  fcntl(child[0], F_SETFL, O_NONBLOCK);
  close(caller[1]);  // the caller hangs up
  TelnetCodec codec;
  auto start = std::chrono::steady_clock::now();
  // hung_up stays false, so the hang-up must be noticed from the end of file on caller[0].
  RelayResult r = RelayTransfer(caller[0], caller[0], &codec, p.pid, child[0], [] { return false; });
  EXPECT_TRUE(r.callerGone);
  EXPECT_EQ(r.process.kind, ProcessResult::Kind::kSignaled);
  // Leaves room for the 3 s grace after SIGTERM, yet stays far below the 60 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(caller[0]);
  close(child[0]);
}

TEST_F(TransferTest, NoLineOrNoScriptMeansNoTransfer) {
  FakeDoor fake;
  fake.s.caller.localMode = 1;
  TransferResult local = RunTransfer(fake.s, "zdown", "DATA.ZIP");
  EXPECT_FALSE(local.ran);
  EXPECT_NE(local.message.find("local call"), std::string::npos);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  SocketLine line(pair[0]);
  ASSERT_TRUE(line.Open());
  // With a usable line in place, the empty scratch directory is the remaining reason to refuse.
  fake.s.caller.localMode = 0;
  fake.s.line = &line;
  fake.s.portOpen = true;
  TransferResult missing = RunTransfer(fake.s, "zdown", "DATA.ZIP");
  EXPECT_FALSE(missing.ran);
  EXPECT_NE(missing.message.find("no transfer script zdown"), std::string::npos) << missing.message;
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace kx
