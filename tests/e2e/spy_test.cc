// End-to-end runs of `kestrix --spy`: a caller on a pty with no sysop terminal
// for the door, and the sysop watching and typing from a second pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/process.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr const char* kPressEnter = "Press (ENTER) to Continue";
constexpr const char* kMenu = "Node Number :";
constexpr const char* kSocket = "kxnode3.sock";
constexpr const char* kUp = "\x1b[A";
constexpr const char* kF5 = "\x1b[15~";
constexpr const char* kF10 = "\x1b[21~";

// The minutes left on the status bar (columns 70-73 of row 25), or -1.
int StatusMinutes(const Terminal& t) {
  const std::string cells = t.Row(25).substr(69, 4);
  if (cells.find_first_of("0123456789") == std::string::npos) return -1;
  return std::stoi(cells);
}

class SpyTest : public ::testing::Test {
 protected:
  // DOOR.SYS line 6: whether the BBS shows the call on the local display.
  virtual const char* ScreenFlag() const { return "Y"; }

  void SetUp() override {
    ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoorSys));
    std::vector<std::string> lines = DoorSysLines();
    lines[5] = ScreenFlag();
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    ASSERT_TRUE(dir_.Write("DOOR.SYS", text));
    ASSERT_TRUE(door_.Start(DoorOptions(dir_, {"/FD"}))) << door_.error();
    ASSERT_TRUE(door_.WaitFor(kPressEnter, kWaitMs)) << door_.Caller().Dump();
    ASSERT_TRUE(door_.Send("\r"));
    ASSERT_TRUE(door_.WaitFor(kMenu, kWaitMs)) << door_.Caller().Dump();
    ASSERT_TRUE(door_.WaitUntil([&] { return dir_.Exists(kSocket); }, kWaitMs));
  }

  // Starts `kestrix --spy args...` in the board's directory on its own UTF-8 pty.
  bool StartSpy(Session& spy, const std::vector<std::string>& args) {
    SessionOptions o;
    o.argv = {Binary("kestrix"), "--spy"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = dir_.path();
    o.cp437 = false;
    return spy.Start(o);
  }

  // Pumps the spy and the caller's line until done() holds.
  bool Until(Session& spy, const std::function<bool()>& done) {
    return spy.WaitUntil([&] {
      door_.Pump(0);
      return done();
    }, kWaitMs);
  }

  TempDir dir_;
  Session door_;
};

TEST_F(SpyTest, WatchGiveTimeChatAndDetachWhileTheCallerGoesOn) {
  struct stat st{};
  ASSERT_EQ(lstat(dir_.File(kSocket).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Session spy;
  ASSERT_TRUE(StartSpy(spy, {"3"})) << spy.error();
  // The node's local screen: the caller's menu as the caller has it.
  ASSERT_TRUE(Until(spy, [&] { return spy.Caller().Contains(kMenu) && spy.Caller().Contains("[7] Quit"); }))
      << spy.Caller().Dump();
  ASSERT_TRUE(Until(spy, [&] { return std::string(spy.Caller().Row(22)) == door_.Caller().Row(22); }))
      << spy.Caller().Dump() << door_.Caller().Dump();

  // Up twice: ten more minutes, on the status bar at once (less a minute that turned).
  ASSERT_TRUE(spy.Send(std::string(kUp) + kUp));
  EXPECT_TRUE(Until(spy, [&] {
    const int m = StatusMinutes(spy.Caller());
    return m == kMinutesLeft + 10 || m == kMinutesLeft + 9;
  })) << spy.Caller().Dump();
  EXPECT_NE(spy.Caller().Row(24).find("Jane Observer"), std::string::npos) << spy.Caller().Dump();

  // F5 would be a shell as the door's user: refused over the socket.
  ASSERT_TRUE(spy.Send(kF5));
  // F10: a chat the caller sees, and what the sysop types reaches the caller.
  ASSERT_TRUE(spy.Send(kF10));
  ASSERT_TRUE(Until(spy, [&] { return door_.Caller().Contains("Sysop CHAT active at"); })) << door_.Caller().Dump();
  ASSERT_TRUE(spy.Send("hello from the sysop\r"));
  ASSERT_TRUE(Until(spy, [&] { return door_.Caller().Contains("hello from the sysop"); })) << door_.Caller().Dump();
  EXPECT_TRUE(Until(spy, [&] { return spy.Caller().Contains("hello from the sysop"); })) << spy.Caller().Dump();
  ASSERT_TRUE(spy.Send("\x1b"));
  ASSERT_TRUE(Until(spy, [&] { return door_.Caller().Contains("Sysop CHAT ended at"); })) << door_.Caller().Dump();

  // Ctrl-] leaves the call alone.
  ASSERT_TRUE(spy.Send("\x1d"));
  EXPECT_EQ(spy.WaitExit(kWaitMs), 0);
  EXPECT_NE(spy.Output().find("Detached from node 3."), std::string::npos);

  ASSERT_TRUE(door_.WaitFor(kPressEnter, kWaitMs)) << door_.Caller().Dump();
  ASSERT_TRUE(door_.Send("\r"));
  ASSERT_TRUE(door_.WaitFor(kMenu, kWaitMs)) << door_.Caller().Dump();
  ASSERT_TRUE(door_.Send("7"));
  EXPECT_EQ(door_.WaitExit(kWaitMs), 0) << door_.Caller().Dump();
  EXPECT_FALSE(dir_.Exists(kSocket));

  // The time given is in the written-back drop file (less a minute that turned).
  const std::vector<std::string> lines = SplitCrLf(dir_.Read("DOOR.SYS"));
  ASSERT_GE(lines.size(), 19u);
  const int back = std::stoi(lines[18]);
  EXPECT_TRUE(back == kMinutesLeft + 10 || back == kMinutesLeft + 9) << lines[18];

  const std::string log = dir_.Read("kxspy.log");
  for (const char* entry : {"attach by uid", "sysop key Up", "refused F5", "sysop key F10", "detach (Ctrl-])"})
    EXPECT_NE(log.find(entry), std::string::npos) << entry << "\n" << log;
}

// How many times `text` occurs in `in`.
size_t Count(const std::string& in, const std::string& text) {
  size_t n = 0;
  for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
  return n;
}

TEST_F(SpyTest, ListsTheRunningNodeAndRefusesASecondSysop) {
  // Listing only looks: no attach, detach or refusal in the log, before or
  // while a sysop watches.
  auto list_nodes = [&] {
    Session list;
    ASSERT_TRUE(StartSpy(list, {})) << list.error();
    EXPECT_EQ(list.WaitExit(kWaitMs), 0);
    EXPECT_NE(list.Output().find("Node 3 is running: kestrix --spy 3"), std::string::npos) << list.Output();
  };
  list_nodes();

  Session first, second;
  ASSERT_TRUE(StartSpy(first, {"3"})) << first.error();
  ASSERT_TRUE(Until(first, [&] { return first.Caller().Contains(kMenu); })) << first.Caller().Dump();
  list_nodes();
  // A second sysop is told once, and is not told first that it watches.
  ASSERT_TRUE(StartSpy(second, {"3"})) << second.error();
  EXPECT_EQ(second.WaitExit(kWaitMs), 1);
  EXPECT_EQ(Count(second.Output(), "Refused: another sysop is watching node 3."), 1u) << second.Output();
  EXPECT_EQ(second.Output().find("Watching"), std::string::npos) << second.Output();
  const std::string log = dir_.Read("kxspy.log");
  EXPECT_EQ(Count(log, "attach by uid"), 1u) << log;
  EXPECT_EQ(Count(log, "detach"), 0u) << log;
  EXPECT_EQ(Count(log, "refused uid"), 1u) << log;

  if (geteuid() == 0 && chmod(dir_.path().c_str(), 0755) == 0) {
    // A user the socket's mode keeps out is told the node is there.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"3"}}) {
      SessionOptions o;
      o.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", Binary("kestrix"), "--spy"};
      o.argv.insert(o.argv.end(), args.begin(), args.end());
      o.cwd = dir_.path();
      Session nobody;
      ASSERT_TRUE(nobody.Start(o)) << nobody.error();
      EXPECT_EQ(nobody.WaitExit(kWaitMs), args.empty() ? 0 : 1);
      EXPECT_NE(nobody.Output().find(std::string(args.empty() ? "N" : "kestrix: n") +
                                     "ode 3 is running here, but only the door's own user or root may watch it."),
                std::string::npos)
          << nobody.Output();
    }
  }

  Session none;
  ASSERT_TRUE(StartSpy(none, {"4"})) << none.error();
  EXPECT_EQ(none.WaitExit(kWaitMs), 1);
  EXPECT_NE(none.Output().find("node 4 is not running here"), std::string::npos) << none.Output();
}

TEST_F(SpyTest, ATerminalSmallerThanTheScreenIsToldOnce) {
  Session spy;
  SessionOptions o;
  o.argv = {"sh", "-c", "stty rows 24 && exec \"$0\" --spy 3", Binary("kestrix")};
  o.cwd = dir_.path();
  o.cp437 = false;
  ASSERT_TRUE(spy.Start(o)) << spy.error();
  const std::string notice = "This terminal has 24 rows and 80 columns; node 3's screen needs 25 and 80.";
  ASSERT_TRUE(Until(spy, [&] { return spy.Output().find(notice) != std::string::npos; })) << spy.Output();
  ASSERT_TRUE(spy.Send(" "));  // a key ends the notice's wait
  ASSERT_TRUE(Until(spy, [&] { return spy.Output().find("Watching node 3") != std::string::npos; })) << spy.Output();
  ASSERT_TRUE(Until(spy, [&] { return spy.Caller().Contains(kMenu); })) << spy.Caller().Dump();
  ASSERT_TRUE(spy.Send("\x1d"));
  EXPECT_EQ(spy.WaitExit(kWaitMs), 0);
  EXPECT_EQ(Count(spy.Output(), notice), 1u) << spy.Output();
}

// The BBS keeps the local display off (DOOR.SYS line 6 = N).
class SpyDisplayOffTest : public SpyTest {
 protected:
  const char* ScreenFlag() const override { return "N"; }
};

TEST_F(SpyDisplayOffTest, TheChatEndsWithTheSpyAndWatchingChangesNothingWrittenBack) {
  Session spy;
  ASSERT_TRUE(StartSpy(spy, {"3"})) << spy.error();
  ASSERT_TRUE(Until(spy, [&] { return spy.Caller().Contains("Jane Observer"); })) << spy.Caller().Dump();
  // F5 is refused, and the spy's screen says why.
  ASSERT_TRUE(spy.Send(kF5));
  EXPECT_TRUE(Until(spy, [&] { return spy.Caller().Row(25).find("F5 is refused") != std::string::npos; }))
      << spy.Caller().Dump();
  ASSERT_TRUE(spy.Send(kF10));
  ASSERT_TRUE(Until(spy, [&] { return door_.Caller().Contains("Sysop CHAT active at"); })) << door_.Caller().Dump();
  EXPECT_EQ(spy.Caller().Row(25).find("F5 is refused"), std::string::npos) << "the notice stays after a key";
  // The spy leaves mid-chat: the chat ends as an ESC at the console ends it.
  ASSERT_TRUE(spy.Send("\x1d"));
  EXPECT_EQ(spy.WaitExit(kWaitMs), 0);
  ASSERT_TRUE(door_.WaitFor("Sysop CHAT ended at", kWaitMs)) << door_.Caller().Dump();
  ASSERT_TRUE(door_.WaitFor(kPressEnter, kWaitMs)) << door_.Caller().Dump();
  ASSERT_TRUE(door_.Send("\r"));  // back at the main menu

  // A sysop still watching when the caller quits leaves line 6 as it came.
  Session again;
  ASSERT_TRUE(StartSpy(again, {"3"})) << again.error();
  ASSERT_TRUE(Until(again, [&] { return again.Caller().Contains("Jane Observer"); })) << again.Caller().Dump();
  ASSERT_TRUE(door_.Send("7"));
  EXPECT_EQ(door_.WaitExit(kWaitMs), 0) << door_.Caller().Dump();
  EXPECT_EQ(again.WaitExit(kWaitMs), 0);
  const std::vector<std::string> lines = SplitCrLf(dir_.Read("DOOR.SYS"));
  ASSERT_GE(lines.size(), 19u);
  EXPECT_EQ(lines[5], "N");
  const std::string log = dir_.Read("kxspy.log");
  for (const char* entry : {"refused F5", "sysop key F10", "detach (Ctrl-])", "detach (the door ended)"})
    EXPECT_NE(log.find(entry), std::string::npos) << entry << "\n" << log;
}

// A process of another user is turned away by the socket's peer check.
TEST_F(SpyTest, ASysopOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a spy as nobody";
  // The spy's keyboard: a pipe kept open until it has ended.
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(keys[1]);
    // The socket file is 0600, so another user cannot even connect by path;
    // open it for the child first to prove the peer check on its own.
    chmod(dir_.File(kSocket).c_str(), 0666);
    chmod(dir_.path().c_str(), 0755);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const std::string self = Binary("kestrix");
    if (chdir(dir_.path().c_str()) != 0) _exit(4);
    const int null = open("/dev/null", O_RDWR);
    dup2(keys[0], 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(self.c_str(), self.c_str(), "--spy", "3", static_cast<char*>(nullptr));
    _exit(5);
  }
  close(keys[0]);
  // Waits for the spy's end itself (the door says nothing meanwhile).
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(ended, 0);
  pollfd p{ended, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, kWaitMs), 1);
  close(ended);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(keys[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(dir_.Read("kxspy.log").find("not the door's user"), std::string::npos) << dir_.Read("kxspy.log");
}

// Runs `kestrix --spy args...` in dir with its keys from a pipe holding
// `keys`; its exit status, and what it printed on stdout and stderr.
int RunSpyWithKeys(const TempDir& dir, const std::vector<std::string>& args, const std::string& keys,
                   std::string* out) {
  int in[2];
  if (pipe(in) != 0) return -1;
  if (write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
  close(in[1]);
  const int log = open(dir.File("spy.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> argv = {Binary("kestrix"), "--spy"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.cwd = dir.path();
  o.stdinFd = in[0];
  o.stdoutFd = o.stderrFd = log;
  ProcessResult r = RunProcess(argv, o);
  close(in[0]);
  close(log);
  *out = dir.Read("spy.out");
  return r.kind == ProcessResult::Kind::kExited ? r.code : -1;
}

// A console socket another user made in the data directory (here: one bound
// by a process that became nobody) is told apart before anything is sent: the
// spy refuses to attach with a line saying whose it is, and the listing names
// it; the socket's owner reads not a byte.
TEST(SpyClientTest, ASocketOfAnotherUserIsSentNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to bind a socket as nobody";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  int ready[2], got[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(got), 0);
  const std::string path = dir.File("kxnode4.sock");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    close(got[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
      _exit(4);
    chmod(path.c_str(), 0666);
    if (write(ready[1], "r", 1) != 1) _exit(5);
    // Each connection: how many bytes came before it closed.
    for (int i = 0; i < 2; ++i) {
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) _exit(6);
      char buf[256];
      ssize_t n, total = 0;
      while ((n = read(c, buf, sizeof buf)) > 0) total += n;
      close(c);
      const char count = static_cast<char>(std::min<ssize_t>(total, 100));
      if (write(got[1], &count, 1) != 1) _exit(7);
    }
    _exit(0);
  }
  close(ready[1]);
  close(got[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  std::string out;
  EXPECT_EQ(RunSpyWithKeys(dir, {"4"}, "secret sysop keys", &out), 1);
  EXPECT_NE(out.find("kestrix: the socket kxnode4.sock belongs to uid 65534, not to the door's user or root: "
                     "nothing is sent to node 4."),
            std::string::npos)
      << out;
  EXPECT_EQ(RunSpyWithKeys(dir, {}, "", &out), 0);
  EXPECT_NE(out.find("Node 4: the socket kxnode4.sock belongs to uid 65534"), std::string::npos) << out;
  char counts[2] = {-1, -1};
  for (size_t have = 0; have < 2;) {
    pollfd p{got[0], POLLIN, 0};
    if (poll(&p, 1, kWaitMs) != 1) break;
    const ssize_t n = read(got[0], counts + have, 2 - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(counts[0], 0) << "the attach sent nothing";
  EXPECT_EQ(counts[1], 0) << "the listing sent nothing";
  kill(pid, SIGKILL);  // done by now, or stuck in a wait that the checks above report
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(got[0]);
}

}  // namespace
}  // namespace kx
