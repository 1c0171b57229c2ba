// A real caller: a loopback BBS stand-in takes a telnet connection on
// 127.0.0.1 and starts the door as Linux BBSes do (DOOR.SYS with the caller
// on a pty and /FD, or DOOR32.SYS naming the inherited socket). Debian's
// telnet client in a tmux pane enters a sighting, reads it back in QuickScan
// and quits, the pane's screen checked at each step; then a caller over a
// telnet socket downloads DATA.ZIP with lrzsz's rz and the archive tests good.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "common/sighting.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/zmodem_relay.h"
#include "tests/network/ftn_network.h"
#include "tests/network/loopback_bbs.h"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;
using Mode = LoopbackBbs::Mode;
constexpr int kWaitMs = 20000;
constexpr int kTransferMs = 60000;

const std::vector<std::string> kTyped = {"Boomerang", "06/21/97", "Tempe", "az", "11:10pm",
                                         "nl", "four", "none", "10 minutes", "silent v of lights"};
const char* const kPrompts[] = {"Enter Shape of UFO", "Date UFO Sighted", "City or County", "State or Area",
                                "Time of Sighting",   "Hynek Classification", "Number of Witnesses",
                                "Sound-",             "Duration of Sighting", "Comments: Maximum"};

bool Installed(const char* path) { return access(path, X_OK) == 0; }

// A tmux server of the test's own (its own socket name) with one 80x25 pane.
class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : dir_(dir), name_("kxcaller" + std::to_string(getpid())) {}
  ~Tmux() { Tmux::Run({"kill-server"}); }

  bool Start(const std::vector<std::string>& command) {
    std::vector<std::string> args = {"new-session", "-d", "-s", "caller", "-x", "80", "-y", "25", "--"};
    args.insert(args.end(), command.begin(), command.end());
    return Run(args) == 0;
  }
  // The pane as text, one line per row.
  std::string Screen() {
    Run({"capture-pane", "-p", "-t", "caller"});
    return dir_.Read("tmux.out");
  }
  // Captures the pane until it shows text; false after timeout_ms.
  bool WaitScreen(const std::string& text, int timeout_ms = kWaitMs) {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
      if (Screen().find(text) != std::string::npos) return true;
      poll(nullptr, 0, 100);
    }
    return false;
  }
  void Type(const std::string& text) { Run({"send-keys", "-t", "caller", "-l", text}); }
  void Enter() { Run({"send-keys", "-t", "caller", "Enter"}); }
  // True while the pane's program (telnet) still runs.
  bool Alive() { return Run({"has-session", "-t", "caller"}) == 0; }

 private:
  int Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "TERM=xterm", "tmux", "-L", name_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    unlink(dir_.File("tmux.out").c_str());
    return RunLogged(argv, dir_.path(), dir_.File("tmux.out"), 10000);
  }

  const TempDir& dir_;
  std::string name_;
};

// The door's directory: door.cfg for the mode's drop file, the menus, zdown.
void MakeDoorDir(const TempDir& dir, Mode mode) {
  ASSERT_TRUE(MakeBoard(dir, mode == Mode::kPtyDoorSys ? DropKind::kDoorSys : DropKind::kDoor32Sys));
  std::error_code ec;
  std::filesystem::copy_file(SourceDir() + "/scripts/transfer/zdown", dir.File("zdown"), ec);
  ASSERT_FALSE(ec) << ec.message();
  chmod(dir.File("zdown").c_str(), 0755);
}

std::string ModeName(const testing::TestParamInfo<Mode>& i) {
  return i.param == Mode::kPtyDoorSys ? "DoorSysOnAPty" : "Door32SysSocket";
}

class TelnetCallerTest : public testing::TestWithParam<Mode> {};

TEST_P(TelnetCallerTest, EntersASightingAndReadsItBackInQuickScan) {
  for (const char* p : {"/usr/bin/telnet", "/usr/bin/tmux"})
    if (!Installed(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
  TempDir dir;
  MakeDoorDir(dir, GetParam());
  LoopbackBbs bbs(GetParam(), dir.path(), {});
  std::string why;
  ASSERT_TRUE(bbs.Listen(&why)) << why;
  Tmux tmux(dir);
  ASSERT_TRUE(tmux.Start({"telnet", "127.0.0.1", std::to_string(bbs.port())})) << dir.Read("tmux.out");

  auto at = [&](const std::string& text) { return tmux.WaitScreen(text) ? "" : "no " + text + "\n" + tmux.Screen(); };
  ASSERT_EQ(at("Press (ENTER) to Continue"), "");
  tmux.Enter();
  ASSERT_EQ(at("Node Number :"), "");
  tmux.Type("2");
  ASSERT_EQ(at("Quit to Main Menu"), "");
  tmux.Type("1");
  for (size_t i = 0; i < kTyped.size(); ++i) {
    ASSERT_EQ(at(kPrompts[i]), "");
    tmux.Type(kTyped[i]);
    tmux.Enter();
  }
  ASSERT_EQ(at("[S]ave or [A]bort :"), "");
  std::string shown = tmux.Screen();
  EXPECT_NE(shown.find("UFO Shape : BOOMERANG"), std::string::npos) << shown;
  EXPECT_NE(shown.find("SILENT V OF LIGHTS"), std::string::npos) << shown;
  tmux.Type("s");
  tmux.Enter();
  ASSERT_EQ(at("Quit to Main Menu"), "");
  tmux.Type("2");
  ASSERT_EQ(at("*-- QuickScan UFO Database."), "");
  ASSERT_EQ(at("Press (ENTER) to Continue"), "");
  shown = tmux.Screen();
  EXPECT_NE(shown.find("STATE           DATE        CLASS.      SHAPE OF UFO"), std::string::npos) << shown;
  const SightingRecord typed = FittedSighting({"BOOMERANG", "06/21/97", "TEMPE", "AZ", "11:10PM", "NL", "FOUR",
                                               "NONE", "10 MINUTES", "SILENT V OF LIGHTS"});
  // The QuickScan row: state, date and class at their field widths, then the shape.
  const std::string row = "    " + typed.state + "   " + typed.dateSighted + "      " + typed.hynekClass + "        " +
                          typed.shape.substr(0, typed.shape.find_last_not_of(' ') + 1);
  EXPECT_NE(shown.find(row), std::string::npos) << row << "\n" << shown;
  tmux.Enter();
  ASSERT_EQ(at("Quit to Main Menu"), "");
  tmux.Type("7");
  ASSERT_EQ(at("Node Number :"), "");
  tmux.Type("7");
  EXPECT_EQ(bbs.WaitDoor(kWaitMs), 0) << bbs.Problem() << "\n" << tmux.Screen();
  // The BBS ends the call: telnet says so and leaves the pane.
  for (int waited = 0; waited < kWaitMs && tmux.Alive(); waited += 100) poll(nullptr, 0, 100);
  EXPECT_FALSE(tmux.Alive());

  EXPECT_EQ(dir.Read("ufo.dat"), PackSighting(typed));
}

// The caller's side of a telnet connection in the test: IAC commands taken
// out of what arrives, escape sequences stripped for matching.
class TelnetLine {
 public:
  bool Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TelnetLine() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  // Reads up to ms; the data bytes (telnet removed) are appended to data().
  bool Pump(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[8192];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(buf[i]);
      switch (state_) {
        case 0: if (c == 255) state_ = 1; else Data(buf[i]); break;
        case 1: if (c == 255) Data(buf[i]), state_ = 0; else if (c == 250) state_ = 3; else if (c >= 251) state_ = 2; else state_ = 0; break;
        case 2: state_ = 0; break;
        case 3: if (c == 255) state_ = 4; break;
        case 4: state_ = c == 240 ? 0 : 3; break;
      }
    }
    return true;
  }
  // Waits for text in the stripped output after the last match.
  bool WaitFor(const std::string& text, int ms = kWaitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    size_t found;
    while ((found = seen_.find(text, mark_)) == std::string::npos) {
      if (Clock::now() >= deadline || !Pump(100)) return false;
    }
    mark_ = found + text.size();
    return true;
  }
  // Sends bytes with 0xFF doubled.
  bool Send(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
      out += c;
      if (static_cast<unsigned char>(c) == 255) out += c;
    }
    return write(fd_, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  }
  // Every data byte since the connection, and the part not yet handed on.
  const std::string& data() const { return data_; }
  const std::string& seen() const { return seen_; }

 private:
  void Data(char c) {
    data_ += c;
    if (!escape_.empty()) {
      escape_ += c;
      bool csi = escape_.size() >= 2 && escape_[1] == '[';
      if (csi ? escape_.size() > 2 && c >= 0x40 && c <= 0x7E : escape_.size() == 2 && c != '[') escape_.clear();
    } else if (c == '\x1b') {
      escape_ = "\x1b";
    } else {
      seen_ += c;
    }
  }

  int fd_ = -1;
  int state_ = 0;
  std::string data_, seen_, escape_;
  size_t mark_ = 0;
};

// Runs rz in recv/ on the line's data from byte `from` on, and sends its output
// back, until it ends.
ProcessResult ReceiveWithRz(TelnetLine& line, const TempDir& dir, size_t from) {
  auto next = std::make_shared<size_t>(from);
  RzLine rz_line;
  rz_line.fd = [&line] { return line.fd(); };
  rz_line.take = [&line, next]() -> std::optional<std::string> {
    if (!line.Pump(0)) return std::nullopt;
    std::string fresh = line.data().size() > *next ? line.data().substr(*next) : std::string();
    *next = line.data().size();
    return fresh;
  };
  rz_line.send = [&line](std::string_view bytes) { return line.Send(bytes); };
  return ReceiveWithRz(rz_line, {dir.File("recv"), dir.File("rz.log"), dir.File("rz.trace"), kTransferMs});
}

TEST_P(TelnetCallerTest, DownloadsTheListingWithRzOverTelnet) {
  for (const char* p : {"/usr/bin/rz", "/usr/bin/sz", "/usr/bin/zip", "/usr/bin/unzip"})
    if (!Installed(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
  TempDir dir;
  MakeDoorDir(dir, GetParam());
  SightingRecord r{"TRIANGLE", "08/08/98", "MESA", "AZ", "3:00AM", "CE1", "2", "NONE", "1 MIN", "\xFF\xFE BYTES"};
  ASSERT_TRUE(AppendSighting(dir.File("ufo.dat"), r));
  LoopbackBbs bbs(GetParam(), dir.path(), {});
  std::string why;
  ASSERT_TRUE(bbs.Listen(&why)) << why;
  TelnetLine line;
  ASSERT_TRUE(line.Connect(bbs.port()));
  auto step = [&](const std::string& text, const std::string& keys) {
    if (!line.WaitFor(text)) return "no " + text + "\n" + line.seen();
    line.Send(keys);
    return std::string();
  };
  ASSERT_EQ(step("Press (ENTER) to Continue", "\r"), "");
  ASSERT_EQ(step("Node Number :", "2"), "");
  ASSERT_EQ(step("Quit to Main Menu", "6"), "");
  ASSERT_EQ(step("Download the Database", "Y"), "");
  ASSERT_EQ(step("Selection....", "Z"), "");
  ASSERT_TRUE(line.WaitFor(" Zmodem Download Beginning")) << line.seen();
  size_t begun = line.data().find(" Zmodem Download Beginning") + std::string(" Zmodem Download Beginning").size();
  ProcessResult rz = ReceiveWithRz(line, dir, begun);
  EXPECT_TRUE(rz.Ok()) << rz.Describe("rz") << "\n" << dir.Read("rz.log") << "\n" << TraceTail(dir.File("rz.trace"));
  ASSERT_TRUE(dir.Exists("recv/DATA.ZIP")) << dir.Read("rz.log");
  EXPECT_EQ(RunLogged({"unzip", "-t", "DATA.ZIP"}, dir.File("recv"), dir.File("unzip.log")), 0)
      << dir.Read("unzip.log");
  EXPECT_EQ(RunLogged({"unzip", "-o", "DATA.ZIP"}, dir.File("recv"), dir.File("unzip.log")), 0);
  std::string report = dir.Read("recv/UFO.$$$");
  EXPECT_NE(report.find("UFO Shape: TRIANGLE"), std::string::npos) << report;
  EXPECT_NE(report.find("\xFF\xFE BYTES"), std::string::npos) << "0xFF survives the telnet line";
  ASSERT_EQ(step(" Download complete...", ""), "");
  ASSERT_EQ(step("Quit to Main Menu", "7"), "");
  ASSERT_EQ(step("Node Number :", "7"), "");
  EXPECT_EQ(bbs.WaitDoor(kWaitMs), 0) << bbs.Problem();
}

INSTANTIATE_TEST_SUITE_P(Bbs, TelnetCallerTest, testing::Values(Mode::kPtyDoorSys, Mode::kSocketDoor32), ModeName);

}  // namespace
}  // namespace kx
