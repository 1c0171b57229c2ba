// Two boards built the way the sysop's guide builds one: `make install` into
// a scratch prefix, the guide's commands run as written (with this test's
// directories), the marked lines of the templates edited with sed. A caller
// reaches the installed door's main menu on A; each board runs the installed
// mail-event in cron's bare environment; A's query is answered by B and A's
// new record is relayed into B's database.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "common/sighting.h"
#include "interbbs/exchange.h"
#include "interbbs/mail_config.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/network/deployed_network.h"
#include "tests/network/ftn_network.h"
#include "tests/network/network_fixture.h"

namespace kx {
namespace {


// One board: node 2:1/node, its binkd on port, its peer's node and port.
struct Board {
  int node, port, peer, peer_port;
  TempDir data, mail;
  pid_t binkd = -1;
  ~Board() {
    if (binkd > 0) StopProcess(binkd, SIGTERM, 5000);
  }
  std::string Log(const std::string& name) const { return mail.File("log/" + name); }
};

class TemplateBoardTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"binkd", "crashmail", "zip", "unzip", "cmake"})
      if (!Have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
    std::string why;
    ASSERT_TRUE(InstallBuild(prefix_.File("usr"), &why)) << why;
    share_ = prefix_.File("usr/share/kestrix");
  }

  // The guide's commands, then the marked lines: addresses, the peer, the port.
  void Build(Board& b) {
    const std::string guide = ReadFileBytes(prefix_.File("usr/share/doc/kestrix/sysop-guide.md")).value_or("");
    const std::string cmds = GuideCommands(guide, share_, b.data.path(), b.mail.path());
    ASSERT_NE(cmds.find("templates"), std::string::npos) << "no commands in the guide's templates section";
    ASSERT_EQ(Shell(cmds, b.data.path()), 0) << cmds << prefix_.Read("sh.log");
    const std::string me = std::to_string(b.node), peer = std::to_string(b.peer);
    const std::string d = b.data.path(), m = b.mail.path();
    // The two example addresses are 2:1/1 (this board) and 2:1/2 (its peer).
    const std::string swap = "s|2:1/1|2:1/@ME@|g; s|2:1/2|2:1/" + peer + "|g; s|2:1/@ME@|2:1/" + me + "|g";
    const std::string edits =
        "set -e\n"
        "sed -i '4s/.*/" + me + "\\r/' " + d + "/MAIL.CFG\n"
        "sed -i '3s/.*/" + peer + "\\r/' " + d + "/node.dat\n"
        "sed -i '5s/.*/" + me + "\\r/' " + d + "/echo.cfg\n"
        "sed -i '" + swap + "' " + m + "/crashmail.prefs " + m + "/binkd.cfg\n"
        "sed -i 's|^iport 24554|iport " + std::to_string(b.port) + "|; s|peer.example.org:24554|127.0.0.1:" +
        std::to_string(b.peer_port) + "|' " + m + "/binkd.cfg\n";
    ASSERT_EQ(Shell(edits, b.data.path()), 0) << edits << prefix_.Read("sh.log");
    std::string why;
    b.binkd = StartBinkdServer(m + "/binkd.cfg", m, m + "/log/binkd.out", b.port, &why);
    ASSERT_GT(b.binkd, 0) << why;
  }

  int Shell(const std::string& script, const std::string& cwd) {
    // The guide's own commands, run as a sysop runs them.
    return RunLogged({"sh", "-c", script}, cwd, prefix_.File("sh.log"));  // shell-fixture: the guide's commands
  }

  // The installed mail-event in cron's environment; its exit status, its output in *out.
  int MailEvent(const Board& b, std::string* out) {
    const std::string log = b.Log("mail-event.out");
    unlink(log.c_str());
    int rc = RunLogged({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "KX_DATA=" + b.data.path(),
                        "KX_CRASHMAIL=" + b.mail.File("crashmail.prefs"), "KX_BINKD=" + b.mail.File("binkd.cfg"),
                        "KX_OUTBOUND=" + b.mail.File("outbound"), share_ + "/mail-event"},
                       "/", log, 120000);
    *out = ReadFileBytes(log).value_or("");
    return rc;
  }

  TempDir prefix_;
  std::string share_;
};

// Each event's log has one line per step, all of them "exit 0", and ends with
// "done, status 0"; every line starts with the date and time.
void EveryStepSucceeded(const std::string& out) {
  size_t steps = 0;
  std::istringstream in(out);
  std::string line, last;
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    if (line.size() < 20 || line.compare(20, 12, "mail-event: ") != 0) continue;
    last = line.substr(32);
    if (last.find(" exit ") == std::string::npos) continue;
    ++steps;
    EXPECT_NE(last.find(" exit 0"), std::string::npos) << line;
  }
  EXPECT_EQ(steps, 10u) << out;  // the eight steps and kxsent --name-mail after two of them
  EXPECT_EQ(last, "done, status 0") << out;
}

TEST_F(TemplateBoardTest, BoardsFromTheTemplatesAnswerAQueryAndRelayARecord) {
  Board a{1, FreePort(), 2, 0, {}, {}}, b{2, 0, 1, 0, {}, {}};
  b.port = FreePort();
  while (b.port == a.port) b.port = FreePort();
  a.peer_port = b.port;
  b.peer_port = a.port;
  Build(a);
  if (HasFatalFailure()) return;
  Build(b);
  if (HasFatalFailure()) return;

  // B holds a sighting that matches A's query; A's caller saved one with PHASE1 and asked.
  SightingRecord match{"CIGAR", "07/04/97", "PHOENIX", "AZ", "10:30PM", "NL", "5", "NONE", "1 HOUR", "A ROW OF LIGHTS"};
  SightingRecord fresh{"DISC", "12/24/26", "TUCSON", "AZ", "8:00PM", "NL", "2", "HUM", "3 MIN", "LOW OVER THE HILLS"};
  ASSERT_TRUE(AppendSighting(b.data.File("ufo.dat"), match));
  ASSERT_TRUE(AppendSighting(a.data.File("ufo.dat"), fresh));
  ASSERT_TRUE(AppendSighting(a.data.File("ufo.tmp"), fresh));
  const std::string b_before = b.data.Read("ufo.dat");

  // A caller opens the installed door on A: door.cfg line 1 names the drop file.
  std::string drop;
  for (const std::string& l : DoorSysLines()) drop += l + "\r\n";
  ASSERT_TRUE(a.data.Write("DOOR.SYS", drop));
  ASSERT_EQ(Shell("sed -i '1s|.*|" + a.data.File("DOOR.SYS") + "\r|' door.cfg", a.data.path()), 0);
  {
    SessionOptions o = DoorOptions(a.data, {"/FD"});
    o.argv[0] = prefix_.File("usr/bin/kestrix");
    Session s;
    ASSERT_TRUE(s.Start(o)) << s.error();
    ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", 15000)) << s.Caller().Dump();
    s.Send("\r");
    ASSERT_TRUE(s.WaitFor("Node Number :", 15000)) << s.Caller().Dump();
    EXPECT_FALSE(s.Caller().Contains("File not found")) << s.Caller().Dump();
    s.Send("7");
    EXPECT_EQ(s.WaitExit(15000), 0);
  }

  QueryFile q;
  q.zone = "2";
  q.net = "1";
  q.node = "1";
  q.point = "0";
  q.from = "JANE OBSERVER";
  q.date = "12-24-2026 at 20:00:00";
  q.subject = "CIGAR";
  ASSERT_TRUE(a.data.Write("12240000.UQU", QueryFileText(q)));

  std::string out;
  ASSERT_EQ(MailEvent(a, &out), 0) << out;
  EveryStepSucceeded(out);
  EXPECT_TRUE(a.data.Read("ufo.tmp").empty()) << "the record went out\n" << out;
  ASSERT_EQ(MailEvent(b, &out), 0) << out;
  EveryStepSucceeded(out);
  const std::string b_after = b.data.Read("ufo.dat");
  ASSERT_EQ(b_after.size(), b_before.size() + kSightingSize) << out;
  EXPECT_EQ(b_after.substr(b_before.size()), a.data.Read("ufo.dat")) << "A's record, byte for byte";

  ASSERT_EQ(MailEvent(a, &out), 0) << out;
  EveryStepSucceeded(out);
  std::vector<std::string> replies = ListFiles(a.data.path(), "*.UEP");
  ASSERT_EQ(replies.size(), 1u) << out;
  const std::string reply = a.data.Read(replies[0]);
  EXPECT_NE(reply.find("JANE OBSERVER"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Shape: CIGAR"), std::string::npos) << reply;
}

}  // namespace
}  // namespace kx
