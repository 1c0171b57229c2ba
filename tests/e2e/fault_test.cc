// Faults the programs must survive with every database whole: a full disk
// (RLIMIT_FSIZE set with prlimit on the real program, so writes fail with EFBIG
// past the limit) while saving a sighting, writing a drop file back, harvesting,
// posting, answering and tossing a bundle (a bundle this board cannot unpack
// waits, a broken one is set aside); and kill -9 at seeded random moments
// of a sighting delete, a harvest, a posting and a relay toss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/batch_journal.h"
#include "common/export.h"
#include "common/freeform.h"
#include "common/le.h"
#include "common/process.h"
#include "common/sighting.h"
#include "harvester/packet_fixture.h"
#include "poster/hudson_format.h"
#include "poster/msg_format.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr int kWaitMs = 20000;

SightingRecord Tagged(const std::string& tag) {
  SightingRecord r;
  r.shape = tag;
  r.cityCounty = "CITY OF " + tag;
  r.comments = "RECORD " + tag + " SEEN OVER THE FIELD";
  return FittedSighting(r);
}

// n records tagged prefix1..prefixn, packed.
std::string Records(const std::string& prefix, int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += PackSighting(Tagged(prefix + std::to_string(i)));
  return out;
}

// The argv that runs `argv` with its largest file size limited to `bytes`.
std::vector<std::string> Limited(long bytes, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"prlimit", "--fsize=" + std::to_string(bytes)});
  return argv;
}

struct RunResult {
  ProcessResult process;
  std::string out;
};

// Runs argv in cwd with stdin from /dev/null and stdout and stderr into a pipe
// (which no file size limit applies to).
RunResult RunLogged(const std::vector<std::string>& argv, const std::string& cwd) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = cwd;
  o.stdinFd = null;
  o.stdoutFd = o.stderrFd = pipe_fds[1];
  RunResult r;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) r.out.append(buf, static_cast<size_t>(n));
  });
  SpawnedProcess p = SpawnProcess(argv, o);
  close(pipe_fds[1]);
  close(null);
  r.process = p.pid > 0 ? WaitProcess(p.pid) : p.failure;
  reader.join();
  close(pipe_fds[0]);
  return r;
}

// "exit 2", "signal 25": for messages.
std::string Describe(const ProcessResult& p) { return p.Describe("program"); }

bool ExitedWith(const ProcessResult& p, int code) { return p.kind == ProcessResult::Kind::kExited && p.code == code; }

// The names of the entries of a directory matching the extension, sorted.
std::vector<std::string> WithExtension(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ext) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- A full disk in the door ------------------------------------------------

// The door started under a file size limit, walked into the fixed-form hub.
void StartLimitedDoor(Session& s, const TempDir& dir, long limit) {
  SessionOptions o = DoorOptions(dir, {"/FD", "PHASE1", "PHASE3"});
  o.argv = Limited(limit, o.argv);
  ASSERT_TRUE(s.Start(o)) << s.error();
  ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
  s.Send("\r");
  ASSERT_TRUE(s.WaitFor("Node Number :", kWaitMs)) << s.Caller().Dump();
}

// Enters one sighting and saves it.
void EnterOne(Session& s) {
  s.Send("2");
  ASSERT_TRUE(s.WaitFor("Quit to Main Menu", kWaitMs)) << s.Caller().Dump();
  s.Send("1");
  for (const char* prompt : {"Enter Shape of UFO", "Date UFO Sighted", "City or County", "State or Area",
                             "Time of Sighting", "Hynek Classification", "Number of Witnesses", "Sound-",
                             "Duration of Sighting", "Comments: Maximum"}) {
    ASSERT_TRUE(s.WaitFor(prompt, kWaitMs)) << s.Caller().Dump();
    s.Send("NEW\r");
  }
  ASSERT_TRUE(s.WaitFor("[S]ave or [A]bort :", kWaitMs)) << s.Caller().Dump();
  s.Send("s\r");
}

// The PORTICO.ERR line the door writes for a full disk at a location.
void ExpectDiskFullLogged(const TempDir& dir, int location) {
  std::string log = dir.Read("PORTICO.ERR");
  EXPECT_NE(log.find("Portico: ERROR #  61  in Line " + std::to_string(location) + " "), std::string::npos) << log;
}

TEST(FullDiskTest, DoorSavingASightingKeepsEveryDatabaseWhole) {
  struct Case {
    const char* name;
    int datRecords, tmpRecords;  // before the call
    int limitRecords;            // the limit: this many records and half of one more
    int datAfter, tmpAfter;      // whole records after the call
    int location;                // the error's location in PORTICO.ERR
  };
  const Case cases[] = {
      {"ufo.dat cannot grow", 3, 0, 3, 3, 0, 1301},
      {"ufo.tmp cannot grow", 0, 5, 5, 1, 5, 1302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
    if (c.datRecords) dir.Write("ufo.dat", Records("OLD", c.datRecords));
    if (c.tmpRecords) dir.Write("ufo.tmp", Records("QUEUED", c.tmpRecords));
    Session s;
    StartLimitedDoor(s, dir, c.limitRecords * static_cast<long>(kSightingSize) + 100);
    EnterOne(s);
    EXPECT_EQ(s.WaitExit(kWaitMs), kDataFileFailed) << s.Caller().Dump();
    EXPECT_EQ(s.TermSignal(), 0) << "the door was killed by the file size limit";
    ExpectDiskFullLogged(dir, c.location);
    std::string new_record = PackSighting(FittedSighting({"NEW", "NEW", "NEW", "NEW", "NEW", "NEW", "NEW", "NEW",
                                                          "NEW", "NEW"}));
    EXPECT_EQ(dir.Read("ufo.dat"), Records("OLD", c.datRecords) + (c.datAfter > c.datRecords ? new_record : ""));
    EXPECT_EQ(dir.Read("ufo.tmp"), Records("QUEUED", c.tmpRecords));
    EXPECT_TRUE(WithExtension(dir.path(), ".FIX").empty()) << "no export of a record that was not queued";
  }
}

TEST(FullDiskTest, DoorFreeFormSaveKeepsFufoDatWhole) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  ASSERT_TRUE(dir.CopyIn(SourceDir() + "/demo"));
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));  // door.cfg and menus over the demo's
  const std::string before = dir.Read("fufo.dat");
  ASSERT_FALSE(before.empty());
  Session s;
  StartLimitedDoor(s, dir, static_cast<long>(before.size()) + 40);
  s.Send("3");
  ASSERT_TRUE(s.WaitFor("Goto Main", kWaitMs)) << s.Caller().Dump();
  s.Send("1");
  // Every question answered with the same short text until the save question.
  for (int i = 0; i < 60 && !s.Caller().Contains("[S]ave"); ++i) {
    s.Send("A LIGHT\r");
    s.Pump(100);
  }
  for (int i = 0; i < 60 && !s.Exited(); ++i) {
    s.Send("s\r");
    s.Pump(100);
  }
  EXPECT_EQ(s.WaitExit(kWaitMs), kDataFileFailed) << s.Caller().Dump();
  EXPECT_EQ(s.TermSignal(), 0);
  ExpectDiskFullLogged(dir, 1703);
  EXPECT_EQ(dir.Read("fufo.dat"), before);
  EXPECT_FALSE(dir.Exists("fufo.tmp"));
}

TEST(FullDiskTest, DoorWritingTheDropFileBackLeavesTheOldOne) {
  TempDir dir;
  ASSERT_TRUE(MakeBoard(dir, DropKind::kDoorSys));
  const std::string original = dir.Read("DOOR.SYS");
  ASSERT_GT(original.size(), 300u);
  Session s;
  StartLimitedDoor(s, dir, 300);  // the drop file cannot be written whole
  s.Send("7");
  EXPECT_EQ(s.WaitExit(kWaitMs), kConfigurationFailed) << s.Caller().Dump();
  EXPECT_EQ(s.TermSignal(), 0);
  ExpectDiskFullLogged(dir, 31);
  EXPECT_EQ(dir.Read("DOOR.SYS"), original) << "a torn drop file";
  EXPECT_EQ(WithExtension(dir.path(), ".tmp"), std::vector<std::string>{});
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("DOOR.SYS."), std::string::npos) << e.path();
}

// ---- A full disk in the batch programs ----------------------------------------

// A packet of FIXED messages, one per record.
std::string FixedPacket(const std::string& prefix, int n) {
  std::vector<fixture::Message> messages;
  for (int i = 1; i <= n; ++i) {
    fixture::Message m;
    m.text = fixture::EchoBody(FixExportLines(Tagged(prefix + std::to_string(i))));
    messages.push_back(m);
  }
  return fixture::PacketBytes(messages);
}

// The configuration kxharvest and kxposter read, for a board whose message base is msgbase/.
std::string EchoConfig(const TempDir& dir) {
  return "Jane\r\nSysop\r\n1\r\n2\r\n3\r\nmsgbase\r\n1\r\nN\r\nN\r\n" + dir.File("in") + "\r\nspare\r\n";
}

TEST(FullDiskTest, HarvestStopsAtTheFullDiskWithWholeRecords) {
  TempDir dir;
  dir.Write("data/echo.cfg", EchoConfig(dir));
  fs::create_directories(dir.File("in"));
  fs::create_directories(dir.File("scratch"));
  dir.Write("data/ufo.dat", Records("OLD", 3));
  dir.Write("data/AB.PKT", FixedPacket("NEW", 3));
  // Room for one more record and half of the next.
  RunResult r = RunLogged(Limited(4 * kSightingSize + 100, {"env", "TMPDIR=" + dir.File("scratch"),
                                                            Binary("kxharvest"), "echo.cfg"}),
                          dir.File("data"));
  EXPECT_TRUE(ExitedWith(r.process, 2)) << Describe(r.process) << "\n" << r.out;
  EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
  // A run's records go in as one change: none of them did.
  EXPECT_EQ(dir.Read("data/ufo.dat"), Records("OLD", 3));
  EXPECT_TRUE(dir.Exists("data/AB.PKT")) << "the packet stays for the next run";
}

TEST(FullDiskTest, PostingLeavesTheMessageBaseAsItWas) {
  TempDir dir;
  dir.Write("echo.cfg", EchoConfig(dir));
  fs::create_directories(dir.File("msgbase"));
  dir.Write("SECHO.BAT", "#!/bin/sh\nexit 0\n");
  chmod(dir.File("SECHO.BAT").c_str(), 0755);
  // One message posted without a limit gives a base to protect.
  dir.Write("10000000.FIX", CrLfJoin(FixExportLines(Tagged("FIRST"))));
  RunResult first = RunLogged({Binary("kxposter"), "echo.cfg"}, dir.path());
  ASSERT_TRUE(first.process.Ok()) << Describe(first.process) << "\n" << first.out;
  fs::remove(dir.File("10000000.FIX"));  // posted: the next run must not post it again
  const char* files[] = {"MSGINFO.BBS", "MSGTXT.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGIDX.BBS"};
  std::vector<std::string> base;
  for (const char* f : files) base.push_back(dir.Read(std::string("msgbase/") + f));
  ASSERT_FALSE(base[1].empty());
  dir.Write("20000000.FIX", CrLfJoin(FixExportLines(Tagged("SECOND"))));
  // The next message's text cannot be written whole.
  RunResult r = RunLogged(Limited(static_cast<long>(base[1].size()) + 1000, {Binary("kxposter"), "echo.cfg"}),
                          dir.path());
  EXPECT_TRUE(ExitedWith(r.process, 1)) << Describe(r.process) << "\n" << r.out;
  EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
  for (size_t i = 0; i < base.size(); ++i)
    EXPECT_EQ(dir.Read(std::string("msgbase/") + files[i]), base[i]) << files[i] << " changed";
  EXPECT_TRUE(dir.Exists("20000000.FIX")) << "the export stays for the next run";
}

// A board for kxanswer and kxrelay: data/ with MAIL.CFG and node.dat, net/, in/.
void MakeMailBoard(const TempDir& dir, int own) {
  dir.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n" + std::to_string(own) + "\r\n0\r\n" + dir.File("data") +
                                 "\r\n" + dir.File("net") + "/\r\n" + dir.File("in") + "\r\n");
  dir.Write("data/node.dat", "1\r\n234\r\n57\r\n0\r\n");
  fs::create_directories(dir.File("net"));
  fs::create_directories(dir.File("in"));
}

TEST(FullDiskTest, AnsweringKeepsTheQueryAndLeavesNoTornReply) {
  TempDir dir;
  MakeMailBoard(dir, 56);
  dir.Write("data/ufo.dat", Records("OLD", 4));
  const std::string query = "1\r\n100\r\n7\r\n0\r\nJANE ROE\r\nKestrix Network\r\n03-14-1996 at 09:00:00\r\nOLD\r\n";
  dir.Write("in/03140900.UQU", query);
  RunResult r = RunLogged(Limited(300, {Binary("kxanswer")}), dir.File("data"));
  EXPECT_TRUE(ExitedWith(r.process, 1)) << Describe(r.process) << "\n" << r.out;
  // The line names the file that could not be written.
  const std::string prefix = "ERROR: Cannot create " + dir.File("data") + "/";
  const size_t at = r.out.find(prefix);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at + prefix.size() + 8, 20), ".UEP: File too large") << r.out;
  EXPECT_EQ(dir.Read("data/ufo.dat"), Records("OLD", 4));
  EXPECT_TRUE(WithExtension(dir.File("data"), ".UEP").empty()) << "a torn reply";
  EXPECT_TRUE(WithExtension(dir.File("net"), ".msg").empty());
  EXPECT_EQ(dir.Read("in/03140900.UQU"), query) << "the query is answered on the next run";
}

TEST(FullDiskTest, AReplyThatCannotBeMovedInWaitsAndTheRunFails) {
  // The inbound on another file system, so that the reply is copied across.
  std::string shm = "/dev/shm/kx_inbound.XXXXXX";
  if (mkdtemp(shm.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  TempDir dir;
  MakeMailBoard(dir, 56);
  struct stat a, b;
  if (stat(shm.c_str(), &a) != 0 || stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    fs::remove_all(shm);
    GTEST_SKIP() << "/dev/shm is on the file system of the test's directory";
  }
  dir.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + dir.File("data") + "\r\n" + dir.File("net") +
                                 "/\r\n" + shm + "\r\n");
  const std::string reply(2000, 'R');
  { std::ofstream(shm + "/07140710.UEP", std::ios::binary) << reply; }
  RunResult r = RunLogged(Limited(1000, {Binary("kxanswer")}), dir.File("data"));
  EXPECT_TRUE(ExitedWith(r.process, 1)) << Describe(r.process) << "\n" << r.out;
  EXPECT_NE(r.out.find("Cannot move " + shm + "/07140710.UEP: File too large"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 reply could not be moved into"), std::string::npos) << r.out;
  EXPECT_TRUE(WithExtension(dir.File("data"), ".UEP").empty()) << "a torn reply";
  EXPECT_TRUE(fs::exists(shm + "/07140710.UEP")) << "the reply waits in the inbound";
  // With room again it moves in.
  RunResult again = RunLogged({Binary("kxanswer")}, dir.File("data"));
  EXPECT_TRUE(again.process.Ok()) << Describe(again.process) << "\n" << again.out;
  EXPECT_EQ(dir.Read("data/07140710.UEP"), reply);
  fs::remove_all(shm);
}

// Zips the files (given as name, bytes) into path with zip -j; true on success.
bool MakeZip(const TempDir& dir, const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> argv = {"zip", "-q", "-j", path};
  for (const auto& [name, bytes] : files) {
    if (!dir.Write("zipwork/" + name, bytes)) return false;
    argv.push_back(dir.File("zipwork/" + name));
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  bool ok = RunProcess(argv, o).Ok();
  close(null);
  fs::remove_all(dir.File("zipwork"));
  return ok;
}

TEST(FullDiskTest, RelayTossStopsWithWholeRecords) {
  if (access(Binary("kxrelay").c_str(), X_OK) != 0) GTEST_SKIP() << "kxrelay is not built";
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
  TempDir dir;
  MakeMailBoard(dir, 56);
  dir.Write("data/ufo.dat", Records("OLD", 3));
  ASSERT_TRUE(MakeZip(dir, dir.File("in/03140700.UFO"),
                      {{"SEENBY.DAT", "1\r\n234\r\n57\r\n0\r\n"}, {"UFO.TMP", Records("NEW", 3)}}));
  RunResult r = RunLogged(Limited(4 * kSightingSize + 100, {Binary("kxrelay")}), dir.File("data"));
  EXPECT_NE(r.process.kind, ProcessResult::Kind::kSignaled) << Describe(r.process) << "\n" << r.out;
  EXPECT_FALSE(r.process.Ok()) << r.out;
  EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
  // A toss is one change: none of the bundle's records went in.
  EXPECT_EQ(dir.Read("data/ufo.dat"), Records("OLD", 3)) << r.out;
  // With room again, the next run tosses the whole bundle once.
  RunResult again = RunLogged({Binary("kxrelay")}, dir.File("data"));
  EXPECT_TRUE(again.process.Ok()) << again.out;
  EXPECT_EQ(dir.Read("data/ufo.dat"), Records("OLD", 3) + Records("NEW", 3)) << again.out;
}

TEST(FullDiskTest, ABundleThisBoardCannotUnpackWaitsAndOnlyABrokenOneIsSetAside) {
  if (access(Binary("kxrelay").c_str(), X_OK) != 0) GTEST_SKIP() << "kxrelay is not built";
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
  const std::string seenby = "1\r\n234\r\n57\r\n0\r\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> members;  // none: not a zip at all
    bool broken;
  } cases[] = {
      {"records the disk has no room for", {{"SEENBY.DAT", seenby}, {"UFO.TMP", Records("NEW", 40)}}, false},
      {"not a zip", {}, true},
      {"no SEENBY.DAT", {{"UFO.TMP", Records("NEW", 3)}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeMailBoard(dir, 56);
    dir.Write("data/ufo.dat", Records("OLD", 3));
    if (c.members.empty())
      dir.Write("in/03140700.UFO", "PK\x03\x04 this is no archive");
    else
      ASSERT_TRUE(MakeZip(dir, dir.File("in/03140700.UFO"), c.members));
    const std::string bundle = dir.Read("in/03140700.UFO");
    // Room for ten records in a file: the unpacker cannot write the forty.
    RunResult r = RunLogged(Limited(10 * kSightingSize, {Binary("kxrelay")}), dir.File("data"));
    EXPECT_TRUE(ExitedWith(r.process, 1)) << Describe(r.process) << "\n" << r.out;
    EXPECT_EQ(dir.Read("data/ufo.dat"), Records("OLD", 3));
    if (c.broken) {
      EXPECT_FALSE(dir.Exists("in/03140700.UFO")) << r.out;
      EXPECT_EQ(dir.Read("in/03140700.BAD"), bundle) << r.out;
      continue;
    }
    EXPECT_NE(r.out.find("03140700.UFO cannot be unpacked on this board (File too large)"), std::string::npos)
        << r.out;
    EXPECT_EQ(dir.Read("in/03140700.UFO"), bundle) << "the bundle waits in the inbound";
    EXPECT_FALSE(dir.Exists("in/03140700.BAD"));
    // With room again, the next run tosses it.
    RunResult again = RunLogged({Binary("kxrelay")}, dir.File("data"));
    EXPECT_TRUE(again.process.Ok()) << Describe(again.process) << "\n" << again.out;
    EXPECT_EQ(dir.Read("data/ufo.dat"), Records("OLD", 3) + Records("NEW", 40)) << again.out;
    EXPECT_FALSE(dir.Exists("in/03140700.UFO"));
  }
}

TEST(FullDiskTest, HarvestKeepsABundleItHadNoRoomToExtractAndSaysSo) {
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
  const long limit = 4 * kSightingSize + 100;
  struct Case {
    const char* name;
    bool zip;     // else bytes that only start like one
    int status;   // 2: records kept back for this board's sake
    const char* shown;
  } cases[] = {
      {"a bundle the disk has no room for", true, 2, "no room to extract it (File too large): kept"},
      {"a broken bundle", false, 0, "bundle skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("data/echo.cfg", EchoConfig(dir));
    fs::create_directories(dir.File("in"));
    fs::create_directories(dir.File("scratch"));
    dir.Write("data/ufo.dat", Records("OLD", 3));
    const std::string packet = FixedPacket("NEW", 40);
    ASSERT_GT(packet.size(), static_cast<size_t>(limit));
    if (c.zip)
      ASSERT_TRUE(MakeZip(dir, dir.File("in/0000FFFF.MO0"), {{"0000ABCD.PKT", packet}}));
    else
      dir.Write("in/0000FFFF.MO0", "PK\x03\x04 this is no archive");
    const std::string bundle = dir.Read("in/0000FFFF.MO0");
    const std::vector<std::string> argv = {"env", "TMPDIR=" + dir.File("scratch"), Binary("kxharvest"), "echo.cfg"};
    RunResult r = RunLogged(Limited(limit, argv), dir.File("data"));
    EXPECT_TRUE(ExitedWith(r.process, c.status)) << Describe(r.process) << "\n" << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("data/ufo.dat"), Records("OLD", 3));
    EXPECT_EQ(dir.Read("in/0000FFFF.MO0"), bundle) << "the bundle stays for the echomail processor";
    if (!c.zip) continue;
    // With room again, the next run tosses its records.
    RunResult again = RunLogged(argv, dir.File("data"));
    EXPECT_TRUE(ExitedWith(again.process, 0)) << Describe(again.process) << "\n" << again.out;
    EXPECT_EQ(dir.Read("data/ufo.dat"), Records("OLD", 3) + Records("NEW", 40)) << again.out;
  }
}

// ---- kill -9 at random moments ---------------------------------------------

// How many kills each scenario makes: KX_STRESS_KILLS, else a short form.
int Kills() {
  const char* v = std::getenv("KX_STRESS_KILLS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 20;
}

uint32_t Seed() {
  const char* v = std::getenv("KX_STRESS_SEED");
  return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 20240601u;
}

// Waits up to `ns` nanoseconds for the child to end (in ppoll on its pidfd),
// then SIGKILLs it; reaps it either way. True when it was killed.
bool KillAfter(pid_t pid, long ns) {
  int fd = ProcessExitFd(pid);
  bool ended = false;
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    timespec t{ns / 1000000000L, ns % 1000000000L};
    ended = ppoll(&p, 1, &t, nullptr) > 0;
    close(fd);
  }
  if (!ended) kill(pid, SIGKILL);
  WaitProcess(pid);
  return !ended;
}

// Runs `start` once to its end to time it, then `kills` more times, each one
// killed at a seeded random moment within that time; `check` looks at the
// result of every run, and `reset` prepares the next.
void KillAtRandomMoments(const std::function<void()>& reset, const std::function<pid_t()>& start,
                         const std::function<void(bool killed)>& check) {
  reset();
  auto t0 = steady_clock::now();
  pid_t pid = start();
  ASSERT_GT(pid, 0);
  WaitProcess(pid);
  long full = std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - t0).count();
  check(false);
  std::mt19937 rng(Seed());
  std::uniform_int_distribution<long> when(0, full);
  int killed = 0;
  for (int i = 0; i < Kills(); ++i) {
    SCOPED_TRACE("kill " + std::to_string(i) + " of seed " + std::to_string(Seed()));
    reset();
    pid = start();
    ASSERT_GT(pid, 0);
    bool k = KillAfter(pid, when(rng));
    killed += k;
    check(k);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(killed, 0) << "no run was cut short";
}

// The database holds the old records, or the old and then all the new ones:
// a toss is one change, whenever it is stopped.
void ExpectOldOrNew(const std::string& path, const std::string& old_records, const std::string& new_records) {
  // As the next program to start would see it: a change a kill stopped is settled first.
  ASSERT_TRUE(SettleLeftoverChange(fs::path(path).parent_path().string()));
  std::ifstream in(path, std::ios::binary);
  std::string dat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(dat == old_records || dat == old_records + new_records)
      << "ufo.dat has " << dat.size() << " bytes, " << dat.size() / kSightingSize << " records and "
      << dat.size() % kSightingSize << " bytes over";
}

TEST(KillTest, DeleteLeavesTheOldOrTheNewDatabase) {
  TempDir dir;
  const std::string path = dir.File("ufo.dat");
  const int n = 20000;
  const std::string old_state = Records("R", n);
  const std::string new_state = old_state.substr(0, 99 * kSightingSize) + old_state.substr(100 * kSightingSize);
  KillAtRandomMoments(
      [&] {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        ASSERT_TRUE(dir.Write("ufo.dat", old_state));
      },
      [&] {
        // The sysop editor's delete, in a child of its own.
        pid_t pid = fork();
        if (pid == 0) _exit(DeleteSighting(path, 100) ? 0 : 1);
        return pid;
      },
      [&](bool killed) {
        // As the next program to start sees it: a delete a kill stopped is finished first.
        ASSERT_TRUE(SettleLeftoverChange(dir.path()));
        std::string now = dir.Read("ufo.dat");
        ASSERT_TRUE(now == old_state || now == new_state) << "ufo.dat has " << now.size() << " bytes";
        if (!killed) {
          EXPECT_EQ(now, new_state);
        }
        // The next delete still works, and leaves no private copy behind.
        ASSERT_TRUE(DeleteSighting(path, 1)) << std::strerror(errno);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"ufo.dat"});
      });
}

// Every file of a directory whose name holds `part`.
std::vector<std::string> NamesWith(const std::string& dir, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path().filename());
  return out;
}

TEST(KillTest, HarvestedRecordsArePresentOnceAfterAKillAndTheNextRun) {
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
  TempDir dir;
  dir.Write("data/echo.cfg", EchoConfig(dir));
  fs::create_directories(dir.File("in"));
  fs::create_directories(dir.File("scratch"));
  const std::string old_records = Records("OLD", 5), new_records = Records("NEW", 2000);
  // A loose packet of FIXED messages, and a bundle of FREE messages that stays
  // in the inbound directory for the echomail processor, so every run reads it.
  std::vector<fixture::Message> free_messages;
  std::string new_free;
  for (int i = 1; i <= 500; ++i) {
    std::vector<std::string> lines = {"Enter By: CALLER " + std::to_string(i), "Time and Date: 01-02-1996 10:00:00",
                                      "System: BOARD", "LIGHT NUMBER " + std::to_string(i)};
    std::vector<std::string> plus;
    for (const std::string& l : lines) plus.push_back("+" + l);
    free_messages.push_back({"KESTRIX", "KESTRIX", "FREE", fixture::EchoBody(plus)});
    new_free += "\x01\r\n" + CrLfJoin(lines) + "\x02\r\n";
  }
  TempDir zips;
  ASSERT_TRUE(MakeZip(zips, zips.File("bundle.zip"), {{"0000ABCD.PKT", fixture::PacketBytes(free_messages)}}));
  const std::string bundle = zips.Read("bundle.zip"), packet = FixedPacket("NEW", 2000);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = dir.File("data");
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  const std::vector<std::string> argv = {"env", "TMPDIR=" + dir.File("scratch"), Binary("kxharvest"), "echo.cfg"};
  KillAtRandomMoments(
      [&] {
        for (const auto& e : fs::directory_iterator(dir.File("data")))
          if (e.path().filename() != "echo.cfg") fs::remove(e.path());
        dir.Write("data/ufo.dat", old_records);
        dir.Write("data/AB.PKT", packet);
        dir.Write("in/0000FFFF.MO0", bundle);
      },
      [&] { return SpawnProcess(argv, o).pid; },
      [&](bool killed) {
        if (killed) {
          ProcessResult again = RunProcess(argv, o);
          ASSERT_TRUE(again.Ok()) << Describe(again);
        }
        const std::string dat = dir.Read("data/ufo.dat"), fufo = dir.Read("data/fufo.dat");
        EXPECT_TRUE(dat == old_records + new_records)
            << "ufo.dat has " << dat.size() / kSightingSize << " records and " << dat.size() % kSightingSize
            << " bytes over, for " << 2005;
        EXPECT_TRUE(fufo == new_free) << "fufo.dat has " << fufo.size() << " bytes for " << new_free.size();
        EXPECT_FALSE(dir.Exists("data/AB.PKT"));
        EXPECT_FALSE(dir.Exists("data/kxharvest.rej"));
        EXPECT_TRUE(NamesWith(dir.File("data"), ".jnl").empty()) << "a batch journal is left";
        EXPECT_EQ(dir.Read("in/0000FFFF.MO0"), bundle);
        // A killed run's tree goes with the next start, wherever the kill
        // came (before its lock was taken, or while it removed its tree).
        for (const auto& e : fs::directory_iterator(dir.File("scratch")))
          ADD_FAILURE() << e.path() << ": a killed run's scratch tree is left";
      });
  close(null);
}

TEST(KillTest, AnsweredRepliesAreMailedOnceAfterAKillAndTheNextRun) {
  TempDir dir;
  MakeMailBoard(dir, 56);
  const int fixed_count = 400, free_count = 100;
  dir.Write("data/ufo.dat", Records("LIGHT", fixed_count));
  std::string fufo;
  for (int i = 1; i <= free_count; ++i)
    fufo += CrLfJoin(FreeFormRecordLines("CALLER " + std::to_string(i), "03-14-1996 10:00:00", "B",
                                         {"*", "What did you see?", "|ANSWER >| A LIGHT NUMBER " + std::to_string(i)}));
  dir.Write("data/fufo.dat", fufo);
  const std::string query =
      "1\r\n100\r\n7\r\n0\r\nJANE ROE\r\nKestrix Network\r\n03-14-1996 at 09:00:00\r\nLIGHT\r\n";
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions o;
  o.cwd = dir.File("data");
  o.stdinFd = o.stdoutFd = o.stderrFd = null;
  KillAtRandomMoments(
      [&] {
        for (const char* sub : {"net", "in"})
          for (const auto& e : fs::directory_iterator(dir.File(sub))) fs::remove(e.path());
        for (const auto& e : fs::directory_iterator(dir.File("data"))) {
          const std::string name = e.path().filename();
          if (name != "MAIL.CFG" && name != "node.dat" && name != "ufo.dat" && name != "fufo.dat") fs::remove(e.path());
        }
        dir.Write("in/03140900.UQU", query);
      },
      [&] { return SpawnProcess({Binary("kxanswer")}, o).pid; },
      [&](bool killed) {
        if (killed) {
          ProcessResult again = RunProcess({Binary("kxanswer")}, o);
          ASSERT_TRUE(again.Ok()) << Describe(again);
        }
        EXPECT_TRUE(WithExtension(dir.File("in"), ".UQU").empty()) << "the query is answered";
        // Every message attaches a reply file of its own, and every reply file
        // has its message: no reply mailed twice, none left behind.
        std::vector<std::string> attached;
        for (const std::string& m : WithExtension(dir.File("net"), ".msg")) {
          std::string b = dir.Read("net/" + m);
          ASSERT_GT(b.size(), 144u) << m << " is cut short";
          std::string subject = b.substr(72, 72);
          attached.push_back(fs::path(subject.substr(0, subject.find('\0'))).filename());
        }
        std::sort(attached.begin(), attached.end());
        EXPECT_EQ(attached, WithExtension(dir.File("data"), ".UEP"));
        EXPECT_EQ(std::adjacent_find(attached.begin(), attached.end()), attached.end()) << "a reply sent twice";
        // Every matching record is answered exactly once.
        std::map<std::string, int> answered;
        for (const std::string& r : WithExtension(dir.File("data"), ".UEP")) {
          std::string text = dir.Read("data/" + r);
          size_t body = text.find("-----\r\n");
          ASSERT_NE(body, std::string::npos) << r << " is torn";
          ++answered[text.substr(body)];
        }
        EXPECT_EQ(answered.size(), static_cast<size_t>(fixed_count + free_count));
        for (const auto& [text, n] : answered) EXPECT_EQ(n, 1) << text;
        EXPECT_FALSE(dir.Exists("data/kxanswer.run"));
        EXPECT_FALSE(dir.Exists("data/kxanswer.run.new"));
      });
  close(null);
}

TEST(KillTest, RelayTossLeavesTheOldOrTheNewDatabaseAndTheNextRunFinishes) {
  if (access(Binary("kxrelay").c_str(), X_OK) != 0) GTEST_SKIP() << "kxrelay is not built";
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
  TempDir dir;
  MakeMailBoard(dir, 56);
  const std::string old_records = Records("OLD", 5), new_records = Records("NEW", 5000);
  TempDir zips;
  ASSERT_TRUE(MakeZip(zips, zips.File("bundle.zip"),
                      {{"SEENBY.DAT", "1\r\n234\r\n57\r\n0\r\n"}, {"UFO.TMP", new_records}}));
  const std::string bundle = zips.Read("bundle.zip");
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  KillAtRandomMoments(
      [&] {
        fs::remove_all(dir.File("data/.kxrelay"));
        fs::remove(dir.File("data/kxstore.dat"));
        fs::remove(dir.File("data/kxbatch.jnl"));
        for (const auto& e : fs::directory_iterator(dir.File("in"))) fs::remove(e.path());
        for (const auto& e : fs::directory_iterator(dir.File("net"))) fs::remove(e.path());
        for (const std::string& b : WithExtension(dir.File("data"), ".UFO")) fs::remove(dir.File("data/" + b));
        dir.Write("data/ufo.dat", old_records);
        dir.Write("in/03140700.UFO", bundle);
      },
      [&] {
        ProcessOptions o;
        o.cwd = dir.File("data");
        o.stdinFd = o.stdoutFd = o.stderrFd = null;
        return SpawnProcess({Binary("kxrelay")}, o).pid;
      },
      [&](bool killed) {
        ExpectOldOrNew(dir.File("data/ufo.dat"), old_records, new_records);
        // The next run finishes what the stopped one left: every record once.
        if (killed) {
          RunResult again = RunLogged({Binary("kxrelay")}, dir.File("data"));
          EXPECT_TRUE(again.process.Ok()) << Describe(again.process) << "\n" << again.out;
        }
        EXPECT_EQ(dir.Read("data/ufo.dat"), old_records + new_records);
        EXPECT_FALSE(fs::exists(dir.File("data/kxbatch.jnl"))) << "the journal is settled";
      });
  close(null);
}

TEST(KillTest, RelayAnnounceMakesOneBundleWhereverItIsStopped) {
  if (access(Binary("kxrelay").c_str(), X_OK) != 0) GTEST_SKIP() << "kxrelay is not built";
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
  TempDir dir;
  MakeMailBoard(dir, 56);
  const std::string queued = Records("QUEUED", 2000);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  KillAtRandomMoments(
      [&] {
        fs::remove_all(dir.File("data/.kxrelay"));
        for (const char* f : {"data/kxstore.dat", "data/kxbatch.jnl", "data/fufo.tmp"}) fs::remove(dir.File(f));
        for (const auto& e : fs::directory_iterator(dir.File("net"))) fs::remove(e.path());
        for (const std::string& b : WithExtension(dir.File("data"), ".UFO")) fs::remove(dir.File("data/" + b));
        dir.Write("data/ufo.tmp", queued);
      },
      [&] {
        ProcessOptions o;
        o.cwd = dir.File("data");
        o.stdinFd = o.stdoutFd = o.stderrFd = null;
        return SpawnProcess({Binary("kxrelay")}, o).pid;
      },
      [&](bool killed) {
        if (killed) {
          RunResult again = RunLogged({Binary("kxrelay")}, dir.File("data"));
          EXPECT_TRUE(again.process.Ok()) << Describe(again.process) << "\n" << again.out;
        }
        // One bundle, made once, holding the queued records once; the queue is empty.
        std::vector<std::string> bundles = WithExtension(dir.File("data"), ".UFO");
        ASSERT_EQ(bundles.size(), 1u);
        TempDir out;
        ProcessOptions o;
        o.cwd = out.path();
        o.stdinFd = o.stdoutFd = o.stderrFd = null;
        ASSERT_TRUE(RunProcess({"unzip", "-qq", dir.File("data/" + bundles[0])}, o).Ok());
        EXPECT_EQ(out.Read("UFO.TMP"), queued);
        EXPECT_TRUE(!dir.Exists("data/ufo.tmp") || dir.Read("data/ufo.tmp").empty());
        int announced = 0;
        for (const std::string& m : WithExtension(dir.File("net"), ".msg")) {
          std::string b = dir.Read("net/" + m);
          if (b.size() < 144) continue;
          std::string subject = b.substr(72, 72);
          subject = subject.substr(0, subject.find('\0'));
          EXPECT_EQ(subject, dir.File("data/" + bundles[0])) << "every announce names the one bundle";
          ++announced;
        }
        EXPECT_GE(announced, 1);
      });
  close(null);
}


// The "CITY OF" line of every message in the base, torn writes a kill left
// past the base's counters left out: a Hudson base's messages up to its
// highest number, or every N.msg of an area.
std::multiset<std::string> PostedCities(const TempDir& dir, bool msg_area) {
  std::multiset<std::string> out;
  auto take = [&](std::string_view text) {
    size_t at = text.find("CITY OF ");
    if (at == std::string_view::npos) return;
    std::string_view city = text.substr(at, text.find_first_of("\r\n", at) - at);
    while (!city.empty() && city.back() == ' ') city.remove_suffix(1);
    out.insert(std::string(city));
  };
  if (msg_area) {
    for (const std::string& m : WithExtension(dir.File("msgbase"), ".msg")) {
      std::string bytes = dir.Read("msgbase/" + m);
      if (bytes.size() > stored::kHeaderSize) take(std::string_view(bytes).substr(stored::kHeaderSize));
    }
    return out;
  }
  const std::string info = dir.Read("msgbase/MSGINFO.BBS"), headers = dir.Read("msgbase/MSGHDR.BBS"),
                    text = dir.Read("msgbase/MSGTXT.BBS");
  const int highest = info.size() >= 4 ? LeI16(info, hudson::info::kHighest) : 0;
  for (size_t at = 0; at + hudson::header::kSize <= headers.size(); at += hudson::header::kSize) {
    std::string_view h(headers.data() + at, hudson::header::kSize);
    if (LeI16(h, hudson::header::kNumber) > highest) continue;
    size_t first = LeU16(h, hudson::header::kFirstText), count = static_cast<size_t>(LeI16(h, hudson::header::kTextRecords));
    std::string body;
    for (size_t r = first; r < first + count && (r + 1) * hudson::text::kSize <= text.size(); ++r)
      body += text.substr(r * hudson::text::kSize + 1, static_cast<uint8_t>(text[r * hudson::text::kSize]));
    take(body);
  }
  return out;
}

TEST(KillTest, PostedRecordsAreInTheBaseOnceAfterAKillAndTheNextRun) {
  for (bool msg_area : {false, true}) {
    SCOPED_TRACE(msg_area ? "*.msg area" : "Hudson base");
    TempDir dir;
    dir.Write("echo.cfg", "Jane\r\nSysop\r\n1\r\n2\r\n3\r\nmsgbase\r\n1\r\nN\r\nY\r\n" + dir.File("in") + "\r\n" +
                              (msg_area ? "MSG" : "HUDSON") + "\r\n");
    dir.Write("SECHO.BAT", "#!/bin/sh\nexit 0\n");
    chmod(dir.File("SECHO.BAT").c_str(), 0755);
    const int n = 300;
    std::multiset<std::string> expected;
    std::string fix;
    for (int i = 1; i <= n; ++i) {
      fix += CrLfJoin(FixExportLines(Tagged("P" + std::to_string(i))));
      expected.insert("CITY OF P" + std::to_string(i));
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    ProcessOptions o;
    o.cwd = dir.path();
    o.stdinFd = o.stdoutFd = o.stderrFd = null;
    KillAtRandomMoments(
        [&] {
          fs::remove_all(dir.File("msgbase"));
          fs::create_directories(dir.File("msgbase"));
          for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().find(".FIX") != std::string::npos) fs::remove(e.path());
          dir.Write("10000000.FIX", fix.substr(0, fix.size() / 2));
          dir.Write("20000000.FIX", fix.substr(fix.size() / 2));
        },
        [&] { return SpawnProcess({Binary("kxposter"), "echo.cfg"}, o).pid; },
        [&](bool killed) {
          if (killed) {
            RunResult again = RunLogged({Binary("kxposter"), "echo.cfg"}, dir.path());
            ASSERT_TRUE(again.process.Ok()) << Describe(again.process) << "\n" << again.out;
          }
          std::multiset<std::string> cities = PostedCities(dir, msg_area);
          EXPECT_TRUE(cities == expected) << cities.size() << " messages for " << n << " records";
          for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".FIX"), std::string::npos) << e.path() << " is left";
        });
    close(null);
  }
}

}  // namespace
}  // namespace kx
