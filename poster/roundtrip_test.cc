// The echo's round trip through the real programs: a record entered in the door
// on one board and exported, posted by kxposter into a Hudson base, read back
// out of it, carried to a second board in an FTS-0001 packet and harvested
// there by kxharvest comes out as the record the first board stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/export.h"
#include "common/files.h"
#include "common/process.h"
#include "common/sighting.h"
#include "harvester/packet_fixture.h"
#include "poster/hudson_reader.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 15000;
constexpr const char* kBbsName = "The Roswell Relay";
constexpr const char* kCaller = "Jane Observer";

std::string Binary(const std::string& name) {
  const char* bin = getenv("KX_BIN");
  return std::string(bin && *bin ? bin : ".") + "/" + name;
}

// The source tree: $KX_SOURCE, else the tree this file was compiled from.
std::string SourceDir() {
  const char* src = getenv("KX_SOURCE");
  if (src && *src) return src;
  return fs::path(__FILE__).parent_path().parent_path().string();
}

// A fresh directory, removed with its contents at the end.
class Scratch {
 public:
  Scratch() {
    std::string t = (fs::temp_directory_path() / "kxroundtrip.XXXXXX").string();
    if (mkdtemp(t.data()) != nullptr) path_ = t;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty() && !getenv("KX_KEEP_TMP")) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  bool Write(const std::string& name, std::string_view bytes) const {
    std::error_code ec;
    fs::create_directories(fs::path(File(name)).parent_path(), ec);
    return WriteFileBytes(File(name), bytes);
  }
  std::string Read(const std::string& name) const { return ReadFileBytes(File(name)).value_or(""); }
  bool Exists(const std::string& name) const { return fs::exists(File(name)); }
  // The names in the directory with the extension, e.g. ".FIX".
  std::vector<std::string> Named(const std::string& extension) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_))
      if (e.path().extension() == extension) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::string path_;
};

// The caller's end of a pty with the door on the other. What the door sends is
// kept with its escape sequences removed for matching; its cursor-position
// queries are answered, so it takes the caller for an ANSI terminal.
class DoorCall {
 public:
  DoorCall() = default;
  DoorCall(const DoorCall&) = delete;
  DoorCall& operator=(const DoorCall&) = delete;
  ~DoorCall() {
    if (pid_ > 0 && !reaped_) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      WaitProcess(pid_);
    }
    if (master_ >= 0) close(master_);
  }

  // Starts argv on a fresh 80x25 pty as a session leader in cwd; false with *error on failure.
  bool Start(const std::vector<std::string>& argv, const std::string& cwd, std::string* error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
      *error = std::string("pty: ") + std::strerror(errno);
      return false;
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
    std::vector<std::string> store = argv;
    std::vector<char*> args;
    for (std::string& a : store) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
      *error = std::string("fork: ") + std::strerror(errno);
      return false;
    }
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setsid();
      int slave = open(name, O_RDWR);
      if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
      winsize ws{};
      ws.ws_row = 25;
      ws.ws_col = 80;
      ioctl(slave, TIOCSWINSZ, &ws);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execv(args[0], args.data());
      _exit(127);
    }
    exitFd_ = ProcessExitFd(pid_);
    return true;
  }

  // Waits for text in what the door sent since the last At(), then types keys.
  bool At(std::string_view text, std::string_view keys) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    size_t found;
    while ((found = seen_.find(text, mark_)) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || !Pump(left)) return false;
    }
    mark_ = found + text.size();
    return Send(keys);
  }

  // Waits for the door to end: its exit code, 128 + signal, or -1 on timeout.
  int WaitExit() {
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!reaped_) {
      if (std::optional<ProcessResult> r = PollProcess(pid_)) {
        reaped_ = true;
        status_ = r->kind == ProcessResult::Kind::kSignaled ? 128 + r->code : r->code;
        break;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return -1;
      if (master_ >= 0 && Pump(std::min(left, 100))) continue;
      pollfd p{exitFd_, POLLIN, 0};
      poll(&p, exitFd_ >= 0 ? 1 : 0, std::min(left, 100));
    }
    if (exitFd_ >= 0) close(exitFd_);
    exitFd_ = -1;
    return status_;
  }

  // Everything the door sent, escape sequences removed.
  const std::string& Seen() const { return seen_; }

 private:
  bool Send(std::string_view keys) {
    while (!keys.empty()) {
      ssize_t n = write(master_, keys.data(), keys.size());
      if (n > 0) {
        keys.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        if (poll(&p, 1, kWaitMs) <= 0) return false;
      } else if (n < 0 && errno != EINTR) {
        return false;
      }
    }
    return true;
  }

  // Reads what arrives within ms; false when the line has closed.
  bool Pump(int ms) {
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      close(master_);  // EIO: the door closed its end
      master_ = -1;
      return false;
    }
    Take(std::string_view(buf, static_cast<size_t>(n)));
    return true;
  }

  // Strips escape sequences (kept whole across reads) and answers ESC[6n.
  void Take(std::string_view bytes) {
    for (char c : bytes) {
      if (!escape_.empty()) {
        escape_ += c;
        bool csi = escape_.size() >= 2 && escape_[1] == '[';
        bool ended = csi ? escape_.size() > 2 && c >= 0x40 && c <= 0x7E : escape_.size() == 2 && c != '[';
        if (ended) {
          if (escape_ == "\x1b[6n") Send("\x1b[1;1R");
          escape_.clear();
        }
      } else if (c == '\x1b') {
        escape_ = "\x1b";
      } else {
        seen_ += c;
      }
    }
  }

  int master_ = -1;
  int exitFd_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string seen_;
  std::string escape_;
  size_t mark_ = 0;
};

// The DOOR.SYS the door finds: a 38400 caller in ANSI.
std::string DoorSys() {
  const char* lines[] = {
      "COM1:", "38400", "8", "3", "38400", "N", "N", "Y", "N", kCaller, "Phoenix, AZ", "602-555-0100",
      "602-555-0101", "SECRET", "50", "12", "12/01/24", "12:30", "45", "GR", "25", "N", "1,2,3", "1",
      "12/31/29", "7", "Z", "3", "14", "120", "9999", "04/01/70", "C:\\BBS\\USERS", "C:\\BBS\\GEN",
      "Dana Skywatch", "Janie", "00:05", "Y", "N", "Y", "7", "0", "11/30/24", "12:34", "07:00", "32768",
      "2", "500", "1200", "Looks up a lot", "0", "4"};
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\r\n";
  return text;
}

// A two-question questionnaire for the free-form area: free text, then a choice.
constexpr char kQuestionnaire[] =
    "Round-trip questionnaire\r\n"
    "What did you see?\r\n"
    "0\r\n"
    "^Shape^ of it:\r\n"
    "2\r\n"
    "[A] Disc\r\n"
    "[B] Cigar\r\n";

// The ten answers typed at the fixed-form entry, each ended by Enter.
const std::vector<std::string> kTyped = {"Disc with a dome", "03/14/95", "Huntsville", "al", "9:45pm",
                                         "ce2",              "three",    "hum",        "2 minutes",
                                         "hovered over the river, then shot away north; no trail"};

// Runs a program in dir with its output to the file log and no input; its exit
// code, or -1 when it did not exit normally.
int RunLogged(const std::vector<std::string>& argv, const std::string& dir, const std::string& log) {
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = dir;
  o.stdinFd = in;
  o.stdoutFd = o.stderrFd = out;
  ProcessResult r = RunProcess(argv, o);
  close(out);
  close(in);
  return r.kind == ProcessResult::Kind::kExited ? r.code : -1;
}

// Two boards of the echo: "from" runs the door and kxposter, "to" runs kxharvest.
class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(from_.path().empty());
    ASSERT_FALSE(to_.path().empty());
    // The sending board: the door's files, its echomail configuration, a no-op processor.
    ASSERT_TRUE(from_.Write("door.cfg", std::string("DOOR.SYS\r\n") + kBbsName + "\r\nDana\r\nSkywatch\r\n"));
    ASSERT_TRUE(from_.Write("DOOR.SYS", DoorSys()));
    for (const char* menu : {"main.ans", "main.asc"}) {
      std::optional<std::string> bytes = ReadFileBytes(SourceDir() + "/demo/" + menu);
      ASSERT_TRUE(bytes.has_value()) << "no demo " << menu << " under " << SourceDir();
      ASSERT_TRUE(from_.Write(menu, *bytes));
    }
    ASSERT_TRUE(from_.Write("ufo.que", kQuestionnaire));
    ASSERT_TRUE(from_.Write("echo.cfg", "Dana\r\nSkywatch\r\n1\r\n2\r\n3\r\nmsgbase\r\n1\r\nN\r\nN\r\n" +
                                            from_.File("inbound") + "\r\n\r\n"));
    fs::create_directories(from_.File("msgbase"));
    fs::create_directories(from_.File("inbound"));
    ASSERT_TRUE(from_.Write("SECHO.BAT", "#!/bin/sh\nexit 0\n"));
    chmod(from_.File("SECHO.BAT").c_str(), 0755);
    // The receiving board: its data directory and an empty inbound directory.
    ASSERT_TRUE(to_.Write("data/echo.cfg", "Ann\r\nOther\r\n1\r\n2\r\n4\r\nmsgbase\r\n1\r\nN\r\nN\r\n" +
                                               to_.File("inbound") + "\r\n\r\n"));
    fs::create_directories(to_.File("inbound"));
    fs::create_directories(to_.File("scratch"));
  }

  // Starts the door with PHASE3 and walks the caller to the main menu.
  void StartDoor() {
    std::string error;
    ASSERT_TRUE(door_.Start({Binary("kestrix"), "door.cfg", "/FD", "PHASE3"}, from_.path(), &error)) << error;
    At("Press (ENTER) to Continue", "\r");
  }
  void At(std::string_view text, std::string_view keys) {
    ASSERT_TRUE(door_.At(text, keys)) << "waiting for " << text << "\n" << door_.Seen();
  }
  // From the main menu out of the door.
  void LeaveDoor() {
    At("Node Number :", "7");
    EXPECT_EQ(door_.WaitExit(), 0) << door_.Seen();
  }

  // Runs kxposter on the sending board and reads back its only message, which
  // must carry the export file's lines under the subject.
  void PostAndReadBack(const std::string& export_name, const std::string& subject, HudsonHeader* header,
                       std::vector<std::string>* lines) {
    ASSERT_EQ(RunLogged({Binary("kxposter"), "echo.cfg"}, from_.path(), from_.File("poster.log")), 0)
        << from_.Read("poster.log");
    std::string error;
    std::optional<HudsonBase> base = ReadHudsonBase(from_.File("msgbase"), &error);
    ASSERT_TRUE(base.has_value()) << error;
    ASSERT_EQ(base->headers.size(), 1u);
    *header = base->headers[0];
    EXPECT_EQ(header->from.Text(), "KESTRIX");
    EXPECT_EQ(header->to.Text(), "KESTRIX");
    EXPECT_EQ(header->subject.Text(), subject);
    std::optional<std::vector<std::string>> back = HudsonMessageLines(*base, *header);
    ASSERT_TRUE(back.has_value());
    *lines = *back;
    EXPECT_EQ(*lines, SplitLines(from_.Read(export_name)));
  }

  // Carries the message to the receiving board as a loose packet, the way an
  // echomail processor delivers it (MSGID kludge, tear and origin lines, CR
  // separated), and runs kxharvest there.
  void Harvest(const HudsonHeader& header, const std::vector<std::string>& lines) {
    fixture::Message m;
    m.to = header.to.Text();
    m.from = header.from.Text();
    m.subject = header.subject.Text();
    m.text = fixture::EchoBody(lines);
    ASSERT_TRUE(to_.Write("data/0000ABCD.PKT", fixture::PacketBytes({m})));
    int code = RunLogged({"/usr/bin/env", "TMPDIR=" + to_.File("scratch"), Binary("kxharvest"), "echo.cfg"},
                         to_.File("data"), to_.File("harvest.log"));
    ASSERT_EQ(code, 0) << to_.Read("harvest.log");
    EXPECT_FALSE(to_.Exists("data/0000ABCD.PKT")) << "the scanned packet is deleted";
  }

  Scratch from_;
  Scratch to_;
  DoorCall door_;
};

TEST_F(RoundTripTest, FixedSightingArrivesByteForByte) {
  StartDoor();
  At("Node Number :", "2");
  At("Quit to Main Menu", "1");
  const char* kPrompts[] = {"Enter Shape of UFO", "Date UFO Sighted", "City or County", "State or Area",
                            "Time of Sighting",   "Hynek Classification", "Number of Witnesses",
                            "Sound-",             "Duration of Sighting", "Comments: Maximum"};
  for (size_t i = 0; i < kTyped.size(); ++i) At(kPrompts[i], kTyped[i] + "\r");
  At("[S]ave or [A]bort :", "s\r");
  At("Saving...........", "");
  At("Quit to Main Menu", "7");
  LeaveDoor();

  const std::string record = from_.Read("ufo.dat");
  ASSERT_EQ(record.size(), kSightingSize) << "one record on the sending board";
  std::vector<std::string> fix = from_.Named(".FIX");
  ASSERT_EQ(fix.size(), 1u);
  EXPECT_EQ(SplitLines(from_.Read(fix[0])), FixExportLines(UnpackSighting(record)));

  HudsonHeader header;
  std::vector<std::string> lines;
  PostAndReadBack(fix[0], "FIXED", &header, &lines);
  if (HasFatalFailure()) return;
  Harvest(header, lines);
  if (HasFatalFailure()) return;
  EXPECT_EQ(to_.Read("data/ufo.dat"), record);
  EXPECT_EQ(to_.Read("data/fufo.dat"), "");
}

TEST_F(RoundTripTest, FreeFormRecordArrivesWithTheExportsAuthorLine) {
  StartDoor();
  At("Node Number :", "3");
  At("Goto Main", "1");
  At("What did you see?", "Two lights over the ridge\r");
  At("Shape of it:", "b");
  At("[S]ave or [A]bort :", "s");
  At("Goto Main", "7");
  LeaveDoor();

  const std::string record = from_.Read("fufo.dat");
  std::vector<std::string> fre = from_.Named(".FRE");
  ASSERT_EQ(fre.size(), 1u) << door_.Seen();
  const std::string author = std::string("\x01\r\nEntered By: ") + kCaller + "\r\n";
  ASSERT_EQ(record.rfind(author, 0), 0u) << record;

  HudsonHeader header;
  std::vector<std::string> lines;
  PostAndReadBack(fre[0], "FREE", &header, &lines);
  if (HasFatalFailure()) return;
  Harvest(header, lines);
  if (HasFatalFailure()) return;
  // The export names the author "Enter By: ", and the record is rebuilt from
  // the export; every other line, start and end lines included, is the same.
  EXPECT_EQ(to_.Read("data/fufo.dat"),
            std::string("\x01\r\nEnter By: ") + kCaller + "\r\n" + record.substr(author.size()));
  EXPECT_EQ(to_.Read("data/ufo.dat"), "");
}

}  // namespace
}  // namespace kx
