// The mail event (scripts/mail-event) on a board made from the templates,
// with the real binkd and crashmail, run as cron runs it (env -i with cron's
// PATH): what a killed crashmail or binkd leaves, its lock, its time limits,
// a failed kxharvest, the tossing directory, and every zone's outbound. The board's one peer is a
// port nobody listens on, so binkd's polls end at once.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "common/sighting.h"
#include "harvester/packet_fixture.h"
#include "interbbs/mail_config.h"
#include "tests/e2e/harness.h"
#include "tests/network/ftn_network.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStamp = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";

bool Have(const char* program) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/"})
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  return false;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The event's own lines ("mail-event: ..."), date and time taken off; every
// line of the output must carry them.
std::vector<std::string> EventLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  const std::regex stamp(kStamp);
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << "no date and time: " << line;
    if (line.size() > 20 && line.compare(20, 12, "mail-event: ") == 0) lines.push_back(line.substr(32));
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

class MailEventTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"binkd", "crashmail", "zip", "unzip", "flock", "timeout"})
      if (!Have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
    for (const char* d : {"inbound", "toss", "outbound", "netmail", "echo", "bad", "tmp", "tmpin", "log"})
      fs::create_directories(mail_.File(d));
    const std::string templates = SourceDir() + "/templates/";
    for (const char* f : {"door.cfg", "MAIL.CFG", "node.dat", "echo.cfg", "SECHO.BAT", "crashmail.prefs", "binkd.cfg"}) {
      std::string text = ReadFileBytes(templates + f).value_or("");
      ASSERT_FALSE(text.empty()) << f;
      text = Replaced(Replaced(text, "/bbs/doors/kestrix", data_.path()), "/var/spool/ftn", mail_.path());
      text = Replaced(text, "peer.example.org:24554", "127.0.0.1:" + std::to_string(FreePort()));
      const bool mail = std::string(f) == "crashmail.prefs" || std::string(f) == "binkd.cfg";
      ASSERT_TRUE((mail ? mail_ : data_).Write(f, text)) << f;
    }
    chmod(data_.File("SECHO.BAT").c_str(), 0755);
    std::string binkd = mail_.Read("binkd.cfg");
    ASSERT_TRUE(mail_.Write("binkd.cfg", Replaced(binkd, "iport 24554", "iport " + std::to_string(FreePort()))));
    bin_ = fs::path(Binary("kxsent")).parent_path().string();
  }

  // KX_BIN becomes dir: the real programs, with `program` a stub script.
  void Stub(const TempDir& dir, const std::string& program, const std::string& script) {
    for (const char* p : {"kxharvest", "kxanswer", "kxrelay", "kxposter", "kxsent"})
      if (p != program) {
        ASSERT_EQ(symlink(Binary(p).c_str(), dir.File(p).c_str()), 0);
      }
    ASSERT_TRUE(dir.Write(program, "#!/bin/sh\n" + script));
    chmod(dir.File(program).c_str(), 0755);
    bin_ = dir.path();
  }

  // The event as cron runs it, with extra KX_ settings; its exit status and output.
  int Event(std::string* out, const std::vector<std::string>& extra = {}, int timeout_ms = 60000) {
    const std::string log = mail_.File("log/mail-event.out");
    unlink(log.c_str());
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "KX_DATA=" + data_.path(),
                                     "KX_CRASHMAIL=" + Prefs(), "KX_BINKD=" + mail_.File("binkd.cfg"),
                                     "KX_OUTBOUND=" + mail_.File("outbound"), "KX_BIN=" + bin_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(SourceDir() + "/scripts/mail-event");
    int rc = RunLogged(argv, "/", log, timeout_ms);
    *out = ReadFileBytes(log).value_or("");
    return rc;
  }

  std::string Prefs() const { return mail_.File("crashmail.prefs"); }

  TempDir data_, mail_;
  std::string bin_;
};

// Waits until pid runs a program whose command line starts with `name`.
bool WaitExec(pid_t pid, const std::string& name) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;) {
    std::string cmd = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    if (cmd.rfind(name, 0) == 0) return true;
    poll(nullptr, 0, 10);
  }
  return false;
}

TEST_F(MailEventTest, EveryStepRunsAndEveryLineIsDated) {
  std::string out;
  ASSERT_EQ(Event(&out), 0) << out;
  std::vector<std::string> lines = EventLines(out);
  for (const char* s : {"binkd poll exit 0", "kxharvest exit 0", "crashmail TOSS exit 0", "kxanswer exit 0",
                        "kxrelay exit 0", "kxposter exit 0", "kxsent crashmail SCAN exit 0", "binkd exit 0"})
    EXPECT_TRUE(HasLine(lines, s)) << s << "\n" << out;
  // The naming right after the toss and after kxposter, whose crashmail packs bundles.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "kxsent --name-mail exit 0"), 2) << out;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "done, status 0") << out;
  // The template's binkd.cfg clears stale busy flags: no warning.
  EXPECT_FALSE(HasLine(lines, "kill-old-bsy")) << out;
}

// A leftover crashmail.prefs.busy makes every crashmail wait for ever. It goes
// when no crashmail runs with the configuration; a crashmail that does run
// (here one waiting on that very lock) keeps it, and the event's crashmail
// steps are then stopped at their limit and logged as failed.
TEST_F(MailEventTest, AStaleCrashmailLockGoesOnlyWhenNoCrashmailRuns) {
  struct Case {
    const char* what;
    bool crashmailRuns;
  } cases[] = {{"left by a killed crashmail", false}, {"a crashmail runs with the configuration", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(mail_.Write("crashmail.prefs.busy", ""));
    // And a packet it was moving into a bundle, cut in its second message: a
    // running crashmail may still be writing it.
    const std::string whole = fixture::PacketBytes({fixture::Message{}});
    const std::string cut = fixture::PacketBytes({fixture::Message{}, fixture::Message{}}, false).substr(0, whole.size() + 20);
    ASSERT_TRUE(mail_.Write("tmp/3bb51102.pkt", cut));
    pid_t holder = -1;
    // A failed assertion must not leave it waiting for ever.
    struct Stop {
      pid_t& pid;
      ~Stop() {
        if (pid > 0) StopProcess(pid, SIGTERM, 5000);
      }
    } stop{holder};
    if (c.crashmailRuns) {
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      ProcessOptions o;
      o.cwd = mail_.path();
      o.stdinFd = o.stdoutFd = o.stderrFd = null;
      holder = SpawnProcess({"crashmail", "SETTINGS", Prefs(), "TOSS"}, o).pid;
      close(null);
      ASSERT_GT(holder, 0);
      ASSERT_TRUE(WaitExec(holder, "crashmail"));
    }
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    int rc = Event(&out, {"KX_STEP_LIMIT=2", "KX_KILL_AFTER=1"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool left = mail_.Exists("crashmail.prefs.busy");
    const std::string packet = mail_.Read("tmp/3bb51102.pkt");
    if (holder > 0) StopProcess(holder, SIGTERM, 5000);
    holder = -1;
    std::vector<std::string> lines = EventLines(out);
    EXPECT_EQ(left, c.crashmailRuns) << out;
    if (!c.crashmailRuns) {
      EXPECT_EQ(rc, 0) << out;
      EXPECT_TRUE(HasLine(lines, "removed " + Prefs() + ".busy")) << out;
      EXPECT_TRUE(HasLine(lines, "crashmail TOSS exit 0")) << out;
      EXPECT_LT(took, 10) << out;
      EXPECT_TRUE(HasLine(lines, "left by a stopped tosser")) << out;
      // Mended before the toss; crashmail may have taken it since.
      if (!packet.empty()) {
        EXPECT_EQ(packet, whole);
      }
    } else {
      EXPECT_EQ(packet, cut);
      EXPECT_TRUE(HasLine(lines, "loose packets not checked: a crashmail runs")) << out;
      EXPECT_EQ(rc, 1) << out;
      EXPECT_TRUE(HasLine(lines, "is held by a crashmail that is running")) << out;
      EXPECT_TRUE(HasLine(lines, "crashmail TOSS exit 124 (stopped: past its limit of 2 s)")) << out;
      EXPECT_TRUE(HasLine(lines, "kxsent crashmail SCAN exit 124 (stopped: past its limit of 2 s)")) << out;
      EXPECT_TRUE(HasLine(lines, "kxrelay exit 0")) << "the event goes on\n" << out;
      EXPECT_LT(took, 20) << out;
      unlink(mail_.File("crashmail.prefs.busy").c_str());
    }
    unlink(mail_.File("tmp/3bb51102.pkt").c_str());
  }
}

// After a killed crashmail the statistics file can be empty, and crashmail
// then exits 10 at every run ("Unknown format of stats file").
TEST_F(MailEventTest, AnEmptyOrDamagedStatsFileIsSetAside) {
  for (const char* bytes : {"", "garbage, not crashmail's"}) {
    SCOPED_TRACE(bytes);
    for (const std::string& f : ListFiles(mail_.path(), "crashmail.stats*")) unlink(mail_.File(f).c_str());
    ASSERT_TRUE(mail_.Write("crashmail.stats", bytes));
    std::string out;
    ASSERT_EQ(Event(&out), 0) << out;
    std::vector<std::string> lines = EventLines(out);
    EXPECT_TRUE(HasLine(lines, "crashmail TOSS exit 0")) << out;
    std::vector<std::string> files = ListFiles(mail_.path(), "crashmail.stats.*");
    ASSERT_EQ(files.size(), 1u) << out;
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(crashmail\.stats\.\d{8}-\d{6})"))) << files[0];
    EXPECT_EQ(mail_.Read(files[0]), bytes);
    EXPECT_TRUE(HasLine(lines, "set aside the empty or damaged crashmail statistics file")) << out;
    EXPECT_EQ(mail_.Read("crashmail.stats").rfind("CST", 0), 0u) << "crashmail wrote a new one";
    // The new one is crashmail's own: the next event leaves it.
    ASSERT_EQ(Event(&out), 0) << out;
    EXPECT_EQ(ListFiles(mail_.path(), "crashmail.stats.*").size(), 1u) << out;
  }
}

// A binkd killed in a session leaves its .csy (or .bsy) flag, and every later
// binkd passes that board by ("the queue is empty"). The template's
// kill-old-bsy removes a flag older than five minutes; binkd touches the flags
// of a live session every minute, so a fresh one is left.
TEST_F(MailEventTest, AStaleBinkdBusyFlagIsClearedAndAFreshOneLeft) {
  struct Case {
    int ageSeconds;
    bool cleared;
  } cases[] = {{600, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ageSeconds);
    ASSERT_TRUE(mail_.Write("outbound/WAITING.UFO", "bundle"));
    ASSERT_TRUE(mail_.Write("outbound/00010002.flo", "^" + mail_.File("outbound/WAITING.UFO") + "\n"));
    ASSERT_TRUE(mail_.Write("outbound/00010002.csy", "4242\n"));
    const std::string flag = mail_.File("outbound/00010002.csy");
    const timespec then[2] = {{time(nullptr) - c.ageSeconds, 0}, {time(nullptr) - c.ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, flag.c_str(), then, 0), 0);
    std::string out;
    ASSERT_EQ(Event(&out), 0) << out;
    EXPECT_EQ(mail_.Exists("outbound/00010002.csy"), !c.cleared) << out;
    const std::string binkd = mail_.Read("log/binkd.log");
    EXPECT_EQ(binkd.find("found old .csy file for 2:1/2") != std::string::npos, c.cleared) << binkd;
    // Once it is gone binkd calls the board (nobody answers here).
    EXPECT_EQ(binkd.find("call to 2:1/2") != std::string::npos, c.cleared) << binkd;
    unlink(flag.c_str());
    unlink(mail_.File("log/binkd.log").c_str());
  }
}

TEST_F(MailEventTest, ASecondEventSkipsWhileOneHoldsTheLock) {
  std::string out;
  ASSERT_EQ(Event(&out), 0) << out;  // makes the lock file
  int fd = open(data_.File("mail-event.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Event(&out), 0) << out;
  std::vector<std::string> lines = EventLines(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_NE(lines[0].find("skipped: another mail event of this board is running"), std::string::npos) << out;
  close(fd);
  ASSERT_EQ(Event(&out), 0) << out;
  EXPECT_TRUE(HasLine(EventLines(out), "binkd exit 0")) << out;
}

// A kxharvest that could not store a record keeps its bundle for the next
// run; crashmail's toss would take it away, so it does not run.
TEST_F(MailEventTest, AFailedKxharvestKeepsTheBundlesFromTheToss) {
  struct Case {
    int harvest;
    bool tossed;
  } cases[] = {{2, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.harvest);
    TempDir stubs;
    Stub(stubs, "kxharvest", "exit " + std::to_string(c.harvest) + "\n");
    ASSERT_TRUE(mail_.Write("inbound/00000001.MO0", "not yet harvested"));
    std::string out;
    EXPECT_EQ(Event(&out), c.tossed ? 0 : 1) << out;
    EXPECT_FALSE(mail_.Exists("inbound/00000001.MO0")) << "moved into the tossing directory\n" << out;
    std::vector<std::string> lines = EventLines(out);
    EXPECT_TRUE(HasLine(lines, "kxharvest exit " + std::to_string(c.harvest))) << out;
    EXPECT_EQ(HasLine(lines, "crashmail TOSS skipped (kxharvest failed"), !c.tossed) << out;
    EXPECT_EQ(HasLine(lines, "crashmail TOSS exit 0"), c.tossed) << out;
    // crashmail renames a bundle it cannot read to NAME.bad.
    EXPECT_EQ(mail_.Exists("toss/00000001.MO0"), !c.tossed) << out;
    EXPECT_TRUE(HasLine(lines, "kxrelay exit 0")) << out;
    unlink(mail_.File("toss/00000001.MO0").c_str());
    unlink(mail_.File("toss/00000001.MO0.bad").c_str());
  }
}

// A kxharvest stub that notes the names in the directory it reads (echo.cfg
// line 10), a line "--" after each run, into harvested.txt; at its first run
// binkd's server stores a bundle in the inbound, as binkd does (written in
// temp-inbound, renamed in whole).
std::string NotingHarvest(const TempDir& mail, const std::string& arrives) {
  std::string s = "dir=$(sed -n '10{s/\\r$//;p;}' \"$1\")\n"
                  "ls \"$dir\" >> harvested.txt; echo -- >> harvested.txt\n";
  if (!arrives.empty())
    s += "if [ ! -e " + mail.File("arrived") + " ]; then\n"
         "  printf 'PK late' > " + mail.File("tmpin/" + arrives) + "\n"
         "  mv " + mail.File("tmpin/" + arrives) + " " + mail.File("inbound/" + arrives) + "\n"
         "  : > " + mail.File("arrived") + "\nfi\n";
  return s;
}

// What kxharvest saw, one list of names per run.
std::vector<std::vector<std::string>> Harvested(const TempDir& data) {
  std::vector<std::vector<std::string>> runs(1);
  std::istringstream in(data.Read("harvested.txt"));
  for (std::string line; std::getline(in, line);)
    if (line == "--")
      runs.emplace_back();
    else if (line != "harvested.txt")
      runs.back().push_back(line);
  runs.pop_back();
  return runs;
}

using Names = std::vector<std::string>;

// binkd's server runs through the event. A bundle it stores after kxharvest
// read the bundles and before crashmail tosses must not be tossed unread: its
// sightings would never reach this board by the echo. The bundles and
// packets are moved out of binkd's inbound into crashmail's own INBOUND
// before kxharvest reads it, so the late one waits there for the next event;
// the relay's and the queries' files stay for kxrelay and kxanswer.
TEST_F(MailEventTest, ABundleStoredDuringTheEventIsHarvestedBeforeItIsTossed) {
  TempDir stubs;
  Stub(stubs, "kxharvest", NotingHarvest(mail_, "0000000b.TU0"));
  for (const char* f : {"00000001.MO0", "0000000a.we1", "0badcafe.pkt", "readme.txt"})
    ASSERT_TRUE(mail_.Write(std::string("inbound/") + f, "not yet harvested"));
  std::string out;
  ASSERT_EQ(Event(&out), 0) << out;
  ASSERT_EQ(Harvested(data_).size(), 1u) << out;
  EXPECT_EQ(Harvested(data_)[0], (Names{"00000001.MO0", "0000000a.we1", "0badcafe.pkt"})) << out;
  EXPECT_TRUE(mail_.Exists("inbound/readme.txt")) << out;
  // crashmail took what kxharvest read (a bundle it cannot read as NAME.bad)...
  for (const char* f : {"00000001.MO0", "0000000a.we1", "0badcafe.pkt"}) {
    EXPECT_FALSE(mail_.Exists(std::string("inbound/") + f)) << f << "\n" << out;
    EXPECT_FALSE(mail_.Exists(std::string("toss/") + f)) << f << "\n" << out;
  }
  // ... and not the bundle that came in after it.
  EXPECT_EQ(mail_.Read("inbound/0000000b.TU0"), "PK late") << out;
  for (const std::string& f : ListFiles(mail_.File("toss"), "*.bad")) unlink(mail_.File("toss/" + f).c_str());
  ASSERT_EQ(Event(&out), 0) << out;
  ASSERT_EQ(Harvested(data_).size(), 2u) << out;
  EXPECT_EQ(Harvested(data_)[1], Names{"0000000b.TU0"}) << out;
  EXPECT_FALSE(mail_.Exists("inbound/0000000b.TU0")) << out;
  EXPECT_FALSE(mail_.Exists("toss/0000000b.TU0")) << "tossed after kxharvest read it\n" << out;
}

// The move is a hard link and the removal of binkd's name: an event stopped
// after either leaves the file for the next one, which reads and tosses it
// once; a file of the same name still waiting in the tossing directory is
// never replaced.
TEST_F(MailEventTest, TheMoveIntoTheTossingDirectoryLosesAndDoublesNothing) {
  struct Case {
    const char* what;
    bool inInbound, inToss, sameFile;
    Names harvested;
  } cases[] = {
      {"stopped after the move", false, true, false, {"00000001.MO0"}},
      {"stopped between the link and the removal", true, true, true, {"00000001.MO0"}},
      {"another of its name waits (kxharvest failed before)", true, true, false, {"00000000.MO0", "00000001.MO0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir stubs;
    Stub(stubs, "kxharvest", NotingHarvest(mail_, ""));
    unlink(data_.File("harvested.txt").c_str());
    if (c.inInbound) {
      ASSERT_TRUE(mail_.Write("inbound/00000001.MO0", "the new one"));
    }
    if (c.sameFile) {
      ASSERT_EQ(link(mail_.File("inbound/00000001.MO0").c_str(), mail_.File("toss/00000001.MO0").c_str()), 0);
    } else if (c.inToss) {
      ASSERT_TRUE(mail_.Write("toss/00000001.MO0", "the one that waited"));
    }
    std::string out;
    ASSERT_EQ(Event(&out), 0) << out;
    ASSERT_EQ(Harvested(data_).size(), 1u) << out;
    EXPECT_EQ(Harvested(data_)[0], c.harvested) << out;
    EXPECT_EQ(HasLine(EventLines(out), "as 00000000.MO0 (a file of its name waits there)"), c.harvested.size() == 2)
        << out;
    EXPECT_FALSE(mail_.Exists("inbound/00000001.MO0")) << out;
    for (const std::string& f : c.harvested) {
      EXPECT_FALSE(mail_.Exists("toss/" + f)) << f << " tossed\n" << out;
      unlink(mail_.File("toss/" + f + ".bad").c_str());
    }
  }
}

// kxharvest and crashmail must read one directory. A board set up before
// the tossing directory (both on binkd's inbound) still tosses, with a
// warning; one with only crashmail's INBOUND changed does not toss at all,
// since kxharvest would miss every bundle.
TEST_F(MailEventTest, KxharvestAndTheTossReadOneDirectory) {
  struct Case {
    const char* what;
    const char* crashmailReads;
    const char* line;
    bool tossed;
  } cases[] = {
      {"set up before the tossing directory", "inbound", "warning: crashmail's INBOUND is binkd's inbound", true},
      {"only crashmail's INBOUND changed", "toss", "kxharvest would not read what crashmail tosses", false},
  };
  const std::string prefs = mail_.Read("crashmail.prefs");
  std::string echo = data_.Read("echo.cfg");
  ASSERT_TRUE(data_.Write("echo.cfg", Replaced(echo, mail_.File("toss"), mail_.File("inbound"))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(mail_.Write("crashmail.prefs", Replaced(prefs, "INBOUND \"" + mail_.File("toss"),
                                                        "INBOUND \"" + mail_.File(c.crashmailReads))));
    ASSERT_TRUE(mail_.Write("inbound/00000001.MO0", "not yet harvested"));
    std::string out;
    EXPECT_EQ(Event(&out), c.tossed ? 0 : 1) << out;
    std::vector<std::string> lines = EventLines(out);
    EXPECT_TRUE(HasLine(lines, c.line)) << out;
    EXPECT_EQ(HasLine(lines, "crashmail TOSS exit 0"), c.tossed) << out;
    EXPECT_EQ(mail_.Exists("inbound/00000001.MO0"), !c.tossed) << "it waits\n" << out;
    unlink(mail_.File("inbound/00000001.MO0").c_str());
    unlink(mail_.File("inbound/00000001.MO0.bad").c_str());
  }
}

// A crashmail with no room to unpack a bundle removes it all the same and
// sets the empty packet aside as bad. With crashmail's TEMPDIR on a small
// file system that is full, the toss waits and the bundle stays whole; once
// there is room the next event tosses it.
TEST_F(MailEventTest, NoRoomToUnpackKeepsTheBundlesForTheNextEvent) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string tmp = mail_.File("tmp");
  ASSERT_EQ(mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{tmp};
  TempDir stubs;
  Stub(stubs, "kxharvest", "exit 0\n");
  // A packet of 64 KiB zips to a few hundred bytes.
  TempDir work;
  ASSERT_TRUE(work.Write("3bb51101.pkt", fixture::PacketBytes({fixture::Message{"KESTRIX", "A", "FIXED",
                                                                                std::string(64 * 1024, 'x') + "\r"}})));
  const std::string bundle = mail_.File("inbound/00000001.MO0");
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", bundle, work.File("3bb51101.pkt")}).Ok());
  const std::string packed = mail_.Read("inbound/00000001.MO0");
  struct Case {
    const char* what;
    bool full;
  } cases[] = {{"TEMPDIR full", true}, {"room again", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string filler = tmp + "/filler";
    if (c.full) {
      int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      const std::string block(4096, 'F');
      while (write(fd, block.data(), block.size()) > 0) {
      }
      close(fd);
    } else {
      unlink(filler.c_str());
    }
    std::string out;
    EXPECT_EQ(Event(&out), c.full ? 1 : 0) << out;
    std::vector<std::string> lines = EventLines(out);
    EXPECT_EQ(HasLine(lines, "no room to toss 1 bundles and 0 packets (65"), c.full) << out;
    EXPECT_EQ(HasLine(lines, "crashmail TOSS skipped (no room"), c.full) << out;
    EXPECT_EQ(HasLine(lines, "crashmail TOSS exit 0"), !c.full) << out;
    EXPECT_TRUE(HasLine(lines, "kxrelay exit 0")) << "the event goes on\n" << out;
    if (c.full) {
      EXPECT_EQ(mail_.Read("toss/00000001.MO0"), packed) << out;
    } else {
      EXPECT_FALSE(mail_.Exists("toss/00000001.MO0")) << out;
    }
    for (const std::string& f : ListFiles(mail_.File("toss"), "*.bad"))
      EXPECT_FALSE(c.full) << f << " set aside with the disk full\n" << out;
  }
}

// The room can run out between the check and the toss (binkd receives
// meanwhile): the check here says yes though TEMPDIR is full, and crashmail
// sets the whole bundle aside. It is put back, and with room again the next
// event tosses it.
TEST_F(MailEventTest, ABundleCrashmailSetAsideForWantOfRoomIsPutBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string tmp = mail_.File("tmp");
  ASSERT_EQ(mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{tmp};
  TempDir stubs;
  Stub(stubs, "kxharvest", "exit 0\n");
  ASSERT_EQ(unlink(stubs.File("kxsent").c_str()), 0);  // the link to the real one
  ASSERT_TRUE(stubs.Write("kxsent", "#!/bin/sh\n[ \"$1\" = --toss-room ] && exit 0\nexec " + Binary("kxsent") +
                                        " \"$@\"\n"));
  chmod(stubs.File("kxsent").c_str(), 0755);
  TempDir work;
  ASSERT_TRUE(work.Write("3bb51101.pkt", fixture::PacketBytes({fixture::Message{"KESTRIX", "A", "FIXED",
                                                                                std::string(64 * 1024, 'x') + "\r"}})));
  const std::string bundle = mail_.File("inbound/00000001.MO0");
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", bundle, work.File("3bb51101.pkt")}).Ok());
  const std::string packed = mail_.Read("inbound/00000001.MO0");
  const std::string filler = tmp + "/filler";
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'F');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
  std::string out;
  Event(&out);
  std::vector<std::string> lines = EventLines(out);
  EXPECT_TRUE(HasLine(lines, "put back " + mail_.File("toss/00000001.MO0") + ": the tosser set it aside")) << out;
  EXPECT_EQ(mail_.Read("toss/00000001.MO0"), packed) << out;
  EXPECT_TRUE(ListFiles(mail_.File("toss"), "*.bad").empty()) << out;
  unlink(filler.c_str());
  ASSERT_EQ(Event(&out), 0) << out;
  EXPECT_FALSE(mail_.Exists("toss/00000001.MO0")) << out;
  EXPECT_TRUE(ListFiles(mail_.File("toss"), "*.bad").empty()) << out;
}

// A step past its limit is stopped, with what it started, and logged as
// failed; one that ignores TERM is killed KX_KILL_AFTER seconds later.
TEST_F(MailEventTest, AStepPastItsLimitIsStoppedAndLoggedFailed) {
  struct Case {
    const char* what;
    const char* script;
    const char* line;
  } cases[] = {
      {"ends on TERM", "sleep 100 & echo $! > \"$0.pid\"; wait\n", "kxanswer exit 124 (stopped: past its limit of 1 s)"},
      {"ignores TERM", "trap '' TERM; sleep 100 & echo $! > \"$0.pid\"; wait\n",
       "kxanswer exit 137 (stopped: past its limit of 1 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir stubs;
    Stub(stubs, "kxanswer", c.script);
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Event(&out, {"KX_STEP_LIMIT=1", "KX_KILL_AFTER=1"}), 1) << out;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::string> lines = EventLines(out);
    EXPECT_TRUE(HasLine(lines, c.line)) << out;
    EXPECT_TRUE(HasLine(lines, "kxrelay exit 0")) << "the event goes on\n" << out;
    EXPECT_EQ(lines.back(), "done, status 1") << out;
    EXPECT_LT(took, 15) << out;
    const pid_t sleeper = std::atoi(stubs.Read("kxanswer.pid").c_str());
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(ProcessGone(sleeper)) << "what the step started is stopped with it";
  }
}

TEST_F(MailEventTest, ARelativePathOrABadLimitIsRefused) {
  struct Case {
    std::string setting, line;
  } cases[] = {
      {"KX_DATA=doors/kestrix", "not started: KX_DATA must be an absolute path, not 'doors/kestrix'"},
      {"KX_OUTBOUND=outbound", "not started: KX_OUTBOUND must be an absolute path, not 'outbound'"},
      {"KX_STEP_LIMIT=2m", "not started: KX_STEP_LIMIT must be a whole number of seconds above 0, not '2m'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string out;
    EXPECT_EQ(Event(&out, {c.setting}), 2) << out;
    std::vector<std::string> lines = EventLines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(lines[1], "done, status 2");
  }
}

// A bundle for boards of two zones: crashmail copies it once into the default
// zone's outbound and lists that copy in outbound.003's flow file too. The
// event makes outbound.003 for the zone crashmail.prefs names and gives it to
// kxsent, so each zone's board has a file of its own.
TEST_F(MailEventTest, EveryZoneGetsItsOwnCopyOfABundle) {
  ASSERT_TRUE(data_.Write("node.dat", "2\r\n1\r\n2\r\n0\r\n3\r\n5\r\n7\r\n0\r\n"));
  std::string prefs = mail_.Read("crashmail.prefs");
  ASSERT_TRUE(mail_.Write("crashmail.prefs", Replaced(prefs, "NODE 2:1/2.0 \"ZIP\" \"\"\n",
                                                      "NODE 2:1/2.0 \"ZIP\" \"\"\nNODE 3:5/7.0 \"ZIP\" \"\"\n")));
  // One record for the relay (the first of the demo's database).
  const std::string demo = ReadFileBytes(Binary("demo/ufo.dat")).value_or("");
  ASSERT_GE(demo.size(), kSightingSize);
  ASSERT_TRUE(data_.Write("ufo.tmp", demo.substr(0, kSightingSize)));
  ASSERT_FALSE(mail_.Exists("outbound.003"));
  std::string out;
  ASSERT_EQ(Event(&out), 0) << out;
  const std::string zone2 = mail_.Read("outbound/00010002.dlo"), zone3 = mail_.Read("outbound.003/00050007.dlo");
  ASSERT_EQ(zone2.rfind("^" + mail_.File("outbound/"), 0), 0u) << zone2 << out;
  ASSERT_EQ(zone3.rfind("^" + mail_.File("outbound.003/kxsent.00050007/"), 0), 0u) << zone3 << out;
  struct stat a, b;
  ASSERT_EQ(stat(zone2.substr(1, zone2.find_first_of("\r\n") - 1).c_str(), &a), 0);
  ASSERT_EQ(stat(zone3.substr(1, zone3.find_first_of("\r\n") - 1).c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino) << "one bundle, two links";
  EXPECT_EQ(a.st_nlink, 2u);
}

}  // namespace
}  // namespace kx
