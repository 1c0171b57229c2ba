// End-to-end runs of the listing download: a caller on a pty (DOOR.SYS, /FD)
// or on a telnet socket (DOOR32.SYS) asks for the listing, picks Zmodem, and
// receives DATA.ZIP with lrzsz's rz through the door's shipped zdown script.
// The received archive must test good and hold exactly the boxed report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/sighting.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/zmodem_relay.h"

namespace kx {
namespace {

constexpr int kWaitMs = 20000;
constexpr int kTransferMs = 90000;
constexpr const char* kBegun = " Zmodem Download Beginning";

// Sightings of high-entropy CP437 bytes (0x21..0xFF, no blanks), so the zipped
// listing is full of 0xFF bytes and every comment fills its 77 columns.
std::vector<SightingRecord> NoisySightings(int count) {
  std::mt19937 rng(1947);
  std::uniform_int_distribution<int> byte(0x21, 0xFF);
  std::vector<SightingRecord> out;
  for (int n = 0; n < count; ++n) {
    std::string raw(kSightingSize, ' ');
    for (char& c : raw) c = static_cast<char>(byte(rng));
    out.push_back(UnpackSighting(raw));
  }
  return out;
}

// The report's block for a record whose fields hold no blanks, laid out from
// the frame's fixed columns: 17 lines, or 18 when the comment line reaches column 79.
std::string ExpectedBlock(const SightingRecord& r) {
  const std::string v = "\xB3";
  auto framed = [&](const std::string& text) {
    return text.size() >= 79 ? text + "\r\n" + std::string(78, ' ') + v + "\r\n"
                             : text + std::string(78 - text.size(), ' ') + v + "\r\n";
  };
  std::string out = "       ________________\r\n      /                \\\r\n";
  out += " \xDA\xC4\xC4\xC4/ Sightings List   \\" + std::string(53, '\xC4') + "\xBF\r\n";
  out += framed(" " + v + "     _______________");
  out += framed(" " + v);
  out += framed(" " + v + " UFO Shape: " + r.shape);
  out += framed(" " + v + " Date Sighted: " + r.dateSighted);
  out += framed(" " + v + " City/County : " + r.cityCounty);
  out += framed(" " + v + " State : " + r.state);
  out += framed(" " + v + " Time : " + r.timeSighted);
  out += framed(" " + v + " Hynek Classification : " + r.hynekClass);
  out += framed(" " + v + " Witnesses : " + r.witnesses);
  out += framed(" " + v + " Sound : " + r.sound);
  out += framed(" " + v + " Duration : " + r.duration);
  out += framed(" " + v + " Comments : ");
  out += framed(" " + v + " " + r.comments);
  out += " \xC0" + std::string(76, '\xC4') + "\xD9\r\n";
  return out;
}

class DownloadTest : public testing::Test {
 protected:
  // A board with the records in ufo.dat and the shipped zdown script.
  void MakeBoardWith(DropKind kind, const std::vector<SightingRecord>& records) {
    ASSERT_TRUE(MakeBoard(dir_, kind, kSocketFd));
    std::string bytes;
    for (const SightingRecord& r : records) bytes += PackSighting(r);
    ASSERT_TRUE(dir_.Write("ufo.dat", bytes));
    std::error_code ec;
    std::filesystem::copy_file(SourceDir() + "/scripts/transfer/zdown", dir_.File("zdown"), ec);
    ASSERT_FALSE(ec) << ec.message();
    chmod(dir_.File("zdown").c_str(), 0755);
  }
  void Start(LineMode mode) {
    SessionOptions o = DoorOptions(dir_, mode == LineMode::kPty ? std::vector<std::string>{"/FD"}
                                                                : std::vector<std::string>{});
    o.mode = mode;
    o.socket_fd = kSocketFd;
    o.telnet = mode == LineMode::kSocket;
    o.answer_queries = false;  // a terminal that answered would talk into the transfer
    o.stderr_log = dir_.File("stderr.log");
    ASSERT_TRUE(s_.Start(o)) << s_.error();
  }
  // From the title screen to the protocol question, answered Z.
  void AskForZmodem() {
    ASSERT_TRUE(s_.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s_.Caller().Dump();
    s_.Send("\r");
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
    s_.Send("2");
    ASSERT_TRUE(s_.WaitFor("Quit to Main Menu", kWaitMs)) << s_.Caller().Dump();
    s_.Send("6");
    ASSERT_TRUE(s_.WaitFor("Download the Database", kWaitMs)) << s_.Caller().Dump();
    s_.Send("Y");
    ASSERT_TRUE(s_.WaitFor("Selection....", kWaitMs)) << s_.Caller().Dump();
    s_.Send("Z");
    ASSERT_TRUE(s_.WaitForOutput(kBegun, kWaitMs)) << s_.Caller().Dump();
  }
  // Runs rz in recv/ and relays between it and the caller's line until it ends;
  // returns how it ended.
  ProcessResult ReceiveWithRz() {
    const size_t from = s_.Data().find(kBegun) + std::string(kBegun).size();
    return kx::ReceiveWithRz(SessionRzLine(s_, from),
                             {dir_.File("recv"), dir_.File("rz.log"), dir_.File("rz.trace"), kTransferMs});
  }
  // What rz said and the end of the trace, for failure messages.
  std::string RzReport() const { return dir_.Read("rz.log") + "\n" + TraceTail(dir_.File("rz.trace")); }
  // What `argv` prints, run in recv/.
  std::string Capture(const std::vector<std::string>& argv, ProcessResult* result) {
    int fd = open(dir_.File("captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProcessOptions o;
    o.cwd = dir_.File("recv");
    o.stdoutFd = fd;
    o.stderrFd = fd;
    *result = RunProcess(argv, o);
    close(fd);
    return dir_.Read("captured");
  }
  // The received archive tests good and holds exactly the report of `records`.
  void ExpectArchiveHolds(const std::vector<SightingRecord>& records) {
    ASSERT_TRUE(dir_.Exists("recv/DATA.ZIP")) << dir_.Read("rz.log");
    ProcessResult r;
    std::string test = Capture({"unzip", "-t", "DATA.ZIP"}, &r);
    EXPECT_TRUE(r.Ok()) << test;
    EXPECT_EQ(Capture({"unzip", "-Z1", "DATA.ZIP"}, &r), "UFO.$$$\n");
    std::string report = Capture({"unzip", "-p", "DATA.ZIP", "UFO.$$$"}, &r);
    std::string expected;
    for (const SightingRecord& rec : records) expected += ExpectedBlock(rec);
    EXPECT_EQ(report.size(), expected.size());
    EXPECT_TRUE(report == expected);
  }
  // After the transfer: the closing text, no private directory left, then out.
  void ExpectCleanEnd() {
    ASSERT_TRUE(s_.WaitForOutput(" Download complete...", kWaitMs)) << s_.Caller().Dump();
    ASSERT_TRUE(s_.WaitFor("Quit to Main Menu", kWaitMs)) << s_.Caller().Dump();
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_NE(e.path().filename().string().rfind("kxdl.", 0), 0u) << e.path();
    s_.Send("7");
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
    s_.Send("7");
    EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  }

  static constexpr int kSocketFd = 5;
  TempDir dir_;
  Session s_;
};

TEST_F(DownloadTest, ZmodemOverThePtyDeliversTheZippedReport) {
  const std::vector<SightingRecord> records = NoisySightings(20);
  MakeBoardWith(DropKind::kDoorSys, records);
  Start(LineMode::kPty);
  AskForZmodem();
  ProcessResult rz = ReceiveWithRz();
  EXPECT_TRUE(rz.Ok()) << rz.Describe("rz") << "\n" << RzReport();
  ExpectArchiveHolds(records);
  ExpectCleanEnd();
}

TEST_F(DownloadTest, ZmodemOverTelnetKeepsEvery0xFF) {
  const std::vector<SightingRecord> records = NoisySightings(20);
  MakeBoardWith(DropKind::kDoor32Sys, records);
  Start(LineMode::kSocket);
  AskForZmodem();
  ProcessResult rz = ReceiveWithRz();
  EXPECT_TRUE(rz.Ok()) << rz.Describe("rz") << "\n" << RzReport();
  std::string zip = dir_.Read("recv/DATA.ZIP");
  EXPECT_NE(zip.find('\xFF'), std::string::npos) << "the archive should carry 0xFF bytes";
  ExpectArchiveHolds(records);
  ExpectCleanEnd();
}

// The caller hangs up while sz waits for a receiver that never comes: the script
// is stopped, the call ends, and the private directory goes.
class DownloadHangUpTest : public DownloadTest, public testing::WithParamInterface<LineMode> {};

TEST_P(DownloadHangUpTest, StopsTheScriptAndEndsTheCall) {
  const LineMode mode = GetParam();
  MakeBoardWith(mode == LineMode::kPty ? DropKind::kDoorSys : DropKind::kDoor32Sys, NoisySightings(3));
  Start(mode);
  AskForZmodem();
  ASSERT_TRUE(s_.WaitUntil([&] { return !ChildrenOf(s_.Pid()).empty(); }, kWaitMs));
  const std::vector<pid_t> children = ChildrenOf(s_.Pid());
  s_.HangUp();
  EXPECT_NE(s_.WaitExit(kWaitMs), -1);
  for (pid_t child : children) {
    for (int i = 0; i < 200 && !ProcessGone(child); ++i) poll(nullptr, 0, 50);
    EXPECT_TRUE(ProcessGone(child)) << child;
  }
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_NE(e.path().filename().string().rfind("kxdl.", 0), 0u) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Lines, DownloadHangUpTest, testing::Values(LineMode::kPty, LineMode::kSocket),
                         [](const testing::TestParamInfo<LineMode>& i) {
                           return std::string(i.param == LineMode::kPty ? "Pty" : "Telnet");
                         });

}  // namespace
}  // namespace kx
