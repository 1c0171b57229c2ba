// Three boards on one machine, A 2:1/1, B 2:1/2 and C 2:1/3, each with its own
// data, netmail, inbound and outbound directories and its own binkd on
// 127.0.0.1, the mail moved by crashmail and binkd as a sysop's mail event
// moves it: a sighting relayed A -> B -> C, a query from A answered by B and
// shown to A's caller, and a sighting carried to B in an echomail bundle.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/export.h"
#include "common/files.h"
#include "common/le.h"
#include "common/sighting.h"
#include "common/text.h"
#include "interbbs/exchange_names.h"
#include "interbbs/packet_names.h"
#include "poster/hudson_reader.h"
#include "poster/msg_format.h"
#include "poster/msg_reader.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"
#include "tests/network/ftn_network.h"
#include "tests/network/network_fixture.h"

namespace kx {
namespace {

constexpr const char* kCaller = "Jane Observer";

// Writes the DOOR.SYS of a caller named `name` into the board.
void CallerIs(const TempDir& data, const std::string& name) {
  std::vector<std::string> lines = DoorSysLines();
  lines[9] = name;
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  ASSERT_TRUE(data.Write("DOOR.SYS", text));
}

class NetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"binkd", "crashmail", "zip", "unzip"})
      if (!Have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
    a_ = std::make_unique<FtnBoard>(1, "Board A");
    b_ = std::make_unique<FtnBoard>(2, "Board B");
    c_ = std::make_unique<FtnBoard>(3, "Board C");
  }
  // Gives each board its node.dat and mailer configurations and starts the mailers.
  void Links(const std::vector<const FtnBoard*>& a, const std::vector<const FtnBoard*>& b,
             const std::vector<const FtnBoard*>& c) {
    std::vector<const FtnBoard*> all = {a_.get(), b_.get(), c_.get()};
    ASSERT_TRUE(a_->Configure(all, a));
    ASSERT_TRUE(b_->Configure(all, b));
    ASSERT_TRUE(c_->Configure(all, c));
    for (FtnBoard* x : {a_.get(), b_.get(), c_.get()}) {
      std::string why;
      ASSERT_TRUE(x->StartMailer(&why)) << x->Address() << ": " << why;
    }
  }
  // Runs a batch program on a board, expecting exit code 0; its output.
  std::string Run(FtnBoard& x, const std::string& program, const std::vector<std::string>& args = {}) {
    std::string out;
    EXPECT_EQ(x.Program(program, args, &out), 0) << program << " on " << x.Address() << "\n" << out;
    return out;
  }
  // The mail event's sending half on a board: kxsent around crashmail SCAN, then binkd -p.
  std::string SendMail(FtnBoard& x) {
    std::string scan, poll;
    EXPECT_EQ(x.Scan(&scan), 0) << x.Address() << "\n" << scan << x.ReadMail("cm/crashmail.log");
    EXPECT_EQ(x.Poll(&poll), 0) << x.Address() << "\n" << poll;
    EXPECT_EQ(LocalMessages(x), 0) << x.Address() << ": every message of ours is exported";
    return scan;
  }
  // The receiving half: crashmail TOSS of the netmail packets binkd brought.
  void TossMail(FtnBoard& x) {
    std::string out;
    EXPECT_EQ(x.Toss(&out), 0) << x.Address() << "\n" << out;
    EXPECT_TRUE(x.MailNames("inbound", "*.pkt").empty()) << x.Address() << "\n" << out;
  }

  std::unique_ptr<FtnBoard> a_, b_, c_;
};

// A -> B -> C: B's ufo.dat and C's hold A's record byte for byte; B sends it
// on to C only, and C, which knows only B, sends it nowhere.
TEST_F(NetworkTest, RelayCarriesARecordFromAThroughBToC) {
  if (access(Binary("kxrelay").c_str(), X_OK) != 0) GTEST_SKIP() << "kxrelay is not built yet";
  Links({b_.get()}, {a_.get(), c_.get()}, {b_.get()});
  EnterSighting(a_->data(), {"PHASE1"});
  if (HasFatalFailure()) return;
  const std::string record = a_->data().Read("ufo.dat");
  ASSERT_EQ(record.size(), kSightingSize);
  ASSERT_EQ(a_->data().Read("ufo.tmp"), record);

  std::string out = Run(*a_, "kxrelay");
  EXPECT_TRUE(Contains(out, "2:1/2.0")) << out;
  ASSERT_EQ(a_->DataNames("*.UFO").size(), 1u) << out;
  const std::string bundle = a_->DataNames("*.UFO")[0];
  std::string scan = SendMail(*a_);
  EXPECT_TRUE(Contains(scan, "Sent, removed " + a_->data().File(bundle))) << scan;
  EXPECT_TRUE(a_->DataNames("*.UFO").empty());

  ASSERT_EQ(b_->MailNames("inbound", "*.UFO"), std::vector<std::string>{bundle});
  TossMail(*b_);
  out = Run(*b_, "kxrelay");
  EXPECT_EQ(b_->data().Read("ufo.dat"), record) << out;
  EXPECT_TRUE(Contains(out, " 2:1/3.0")) << out;
  EXPECT_FALSE(Contains(out, " 2:1/1.0")) << "not back to A\n" << out;
  SendMail(*b_);
  EXPECT_TRUE(a_->MailNames("inbound", "*.UFO").empty());
  ASSERT_EQ(c_->MailNames("inbound", "*.UFO").size(), 1u);

  TossMail(*c_);
  out = Run(*c_, "kxrelay");
  EXPECT_EQ(c_->data().Read("ufo.dat"), record) << out;
  EXPECT_TRUE(Contains(out, "No board to send on to: node.dat names only the sender")) << out;
  EXPECT_TRUE(c_->DataNames("*.UFO").empty()) << out;
  SendMail(*c_);
  EXPECT_TRUE(b_->MailNames("inbound", "*.UFO").empty()) << "nothing goes back to B";
  EXPECT_TRUE(c_->MailNames("inbound", "*.UFO").empty()) << "C's bundle is tossed and deleted";
  EXPECT_EQ(a_->data().Read("ufo.dat"), record) << "A's database is untouched";
}

// The shapes in a database, in file order.
std::vector<std::string> Shapes(const TempDir& data) {
  std::vector<std::string> out;
  ForEachSighting(data.File("ufo.dat"), [&](int64_t, std::string_view bytes) {
    out.push_back(TrimRight(UnpackSighting(bytes).shape));
    return true;
  });
  return out;
}

// The file-attach messages of C's netmail directory that came from a board.
int MessagesFrom(const FtnBoard& c, const FtnBoard& from) {
  int n = 0;
  for (const std::string& name : c.MailNames("netmail", "*.msg")) {
    std::string b = c.ReadMail("netmail/" + name);
    if (b.size() >= 190 && LeU16(b, 168) == from.node() && (LeU16(b, 186) & 0x0010) != 0) ++n;
  }
  return n;
}

// The packet names a board's flow files list, without their directory.
std::vector<std::string> ListedPackets(const FtnBoard& x) {
  std::vector<std::string> out;
  for (const std::string& flow : x.MailNames("outbound", "*.?lo"))
    for (const std::string& line : SplitLines(x.ReadMail("outbound/" + flow)))
      if (line.size() > 4 && Lower(line.substr(line.size() - 4)) == ".pkt") out.push_back(line.substr(line.rfind('/') + 1));
  return out;
}

// A and B relay to C in the same second: their bundles, and the netmail
// packets that carry the bundles' file-attach messages, have names of their
// own, so binkd on C never says "already have" and A and B keep nothing
// undelivered. A file that meets another of its name in C's inbound (here a
// bundle of a board 2:1/9 under A's name, and a packet under B's) is stored
// by binkd under another name (NAME.UFO.1, another .pkt), and C tosses it all
// the same.
TEST_F(NetworkTest, MailOfTwoBoardsInOneSecondAndBinkdsNumberedNamesAllReachC) {
  if (access(Binary("kxrelay").c_str(), X_OK) != 0) GTEST_SKIP() << "kxrelay is not built yet";
  Links({c_.get()}, {c_.get()}, {});
  for (FtnBoard* x : {a_.get(), b_.get()}) {
    std::vector<std::string> typed = kTyped;
    typed[0] = "Seen from " + x->Address();
    EnterSighting(x->data(), {"PHASE1"}, typed);
    if (HasFatalFailure()) return;
  }
  Run(*a_, "kxrelay");
  Run(*b_, "kxrelay");
  ASSERT_EQ(a_->DataNames("*.UFO").size(), 1u);
  ASSERT_EQ(b_->DataNames("*.UFO").size(), 1u);
  const std::string fromA = a_->DataNames("*.UFO")[0], fromB = b_->DataNames("*.UFO")[0];
  EXPECT_NE(fromA.substr(0, 4), fromB.substr(0, 4)) << "each board's own tag";

  // Board 2:1/9's bundle already lies in C's inbound under A's name.
  TempDir nine;
  SightingRecord r;
  r.shape = "SEEN FROM 2:1/9";
  ASSERT_TRUE(nine.Write("SEENBY.DAT", "2\r\n1\r\n9\r\n0\r\n"));
  ASSERT_TRUE(nine.Write("UFO.TMP", PackSighting(r)));
  ASSERT_EQ(RunLogged({"zip", "-q", "-j", c_->Mail("inbound/" + fromA), nine.File("SEENBY.DAT"), nine.File("UFO.TMP")},
                      nine.path(), nine.File("zip.log")),
            0);

  std::string scan, poll;
  ASSERT_EQ(a_->Scan(&scan), 0) << scan;
  ASSERT_EQ(b_->Scan(&scan), 0) << scan;
  EXPECT_TRUE(a_->MailNames("outbound", "*.?ut").empty() && b_->MailNames("outbound", "*.?ut").empty())
      << "every loose packet is listed under a name of its board";
  const std::vector<std::string> packetsA = ListedPackets(*a_), packetsB = ListedPackets(*b_);
  ASSERT_EQ(packetsA.size(), 1u) << a_->ReadMail("logs/kxsent.1.log");
  ASSERT_EQ(packetsB.size(), 1u);
  EXPECT_EQ(packetsA[0].substr(0, 4), fromA.substr(0, 4));
  // An empty packet of 2:1/9 already lies in C's inbound under B's packet name.
  std::string empty(60, '\0');
  for (auto [offset, value] : {std::pair{0, 9}, {2, 3}, {18, 2}, {20, 1}, {22, 1}, {34, 2}, {36, 2}, {46, 2}, {48, 2}})
    PutLeU16(empty, offset, static_cast<uint16_t>(value));
  ASSERT_TRUE(WriteFileBytes(c_->Mail("inbound/" + packetsB[0]), empty));
  EXPECT_EQ(a_->Poll(&poll), 0) << poll;
  EXPECT_EQ(b_->Poll(&poll), 0) << poll;
  for (FtnBoard* x : {a_.get(), b_.get()}) {
    std::vector<std::string> left = x->MailNames("outbound", "*");
    std::erase_if(left, [](const std::string& n) { return n.ends_with(".try"); });  // binkd's note of the session
    EXPECT_EQ(left, std::vector<std::string>{}) << x->Address() << " keeps nothing undelivered";
    EXPECT_EQ(LocalMessages(*x), 0) << x->Address();
  }
  EXPECT_EQ(c_->MailNames("inbound", "*.UFO*"), (std::vector<std::string>{fromA, fromA + ".1", fromB}))
      << c_->ReadMail("logs/binkd.log");
  for (const std::string& line : SplitLines(c_->ReadMail("logs/binkd.log")))
    EXPECT_FALSE(Contains(line, "already have")) << line;

  const std::vector<std::string> packets = c_->MailNames("inbound", "*.pkt*");
  EXPECT_EQ(packets.size(), 3u) << c_->ReadMail("logs/binkd.log");
  for (const std::string& name : packets) EXPECT_TRUE(name.ends_with(".pkt")) << name << " is tossed";
  TossMail(*c_);
  EXPECT_EQ(MessagesFrom(*c_, *a_), 1) << c_->ReadMail("cm/crashmail.log");
  EXPECT_EQ(MessagesFrom(*c_, *b_), 1) << c_->ReadMail("cm/crashmail.log");
  EXPECT_EQ(c_->MailNames("inbound", "*.pkt*"), std::vector<std::string>{}) << "nothing left untossed";
  std::string out = Run(*c_, "kxrelay");
  std::vector<std::string> shapes = Shapes(c_->data());
  std::sort(shapes.begin(), shapes.end());
  EXPECT_EQ(shapes, (std::vector<std::string>{"SEEN FROM 2:1/1.0", "SEEN FROM 2:1/2.0", "SEEN FROM 2:1/9"})) << out;
  EXPECT_TRUE(c_->MailNames("inbound", "*.UFO*").empty()) << out;
}

// A's caller asks; B answers from its database; A's next caller of that name
// sees the reply, another caller does not.
TEST_F(NetworkTest, QueryFromAIsAnsweredByBAndShownToTheCallerOnly) {
  Links({b_.get()}, {a_.get()}, {});
  SightingRecord match{"CIGAR", "07/04/97", "PHOENIX", "AZ", "10:30PM", "NL", "5", "NONE", "1 HOUR", "A ROW OF LIGHTS"};
  SightingRecord other{"DISC", "01/01/98", "TUCSON", "AZ", "1:00AM", "DD", "1", "NONE", "5 MIN", "HOVERED"};
  ASSERT_TRUE(AppendSighting(b_->data().File("ufo.dat"), other));
  ASSERT_TRUE(AppendSighting(b_->data().File("ufo.dat"), match));
  {
    Session s;
    ToMainMenu(s, a_->data(), {"PHASE2"});
    if (HasFatalFailure()) return;
    s.Send("5");
    ASSERT_TRUE(s.WaitFor("SEARCHWORD >", kWaitMs)) << s.Caller().Dump();
    s.Send("cigar\r");
    ASSERT_TRUE(s.WaitFor(" Sent.", kWaitMs)) << s.Caller().Dump();
    s.Send("\r");
    QuitFromMainMenu(s);
  }
  const std::vector<std::string> queries = a_->DataNames("*.UQU");
  ASSERT_EQ(queries.size(), 1u);

  Run(*a_, "kxanswer");
  std::string scan = SendMail(*a_);
  EXPECT_TRUE(Contains(scan, "Sent, removed " + a_->data().File(queries[0]))) << scan;
  EXPECT_TRUE(a_->DataNames("*.UQU").empty()) << "the next kxanswer run would mail it again";

  ASSERT_EQ(b_->MailNames("inbound", "*.UQU"), queries);
  TossMail(*b_);
  std::string out = Run(*b_, "kxanswer");
  const std::vector<std::string> replies = b_->DataNames("*.UEP");
  ASSERT_EQ(replies.size(), 1u) << out;
  const std::string reply = b_->data().Read(replies[0]);
  EXPECT_TRUE(Contains(reply, "From : KESTRIX Query @ 2:1/2.0\r\n")) << reply;
  EXPECT_TRUE(Contains(reply, "\r\nJANE OBSERVER\r\n")) << reply;
  EXPECT_TRUE(Contains(reply, "Shape: CIGAR")) << reply;
  EXPECT_FALSE(Contains(reply, "TUCSON")) << reply;
  EXPECT_TRUE(b_->MailNames("inbound", "*.UQU").empty());
  scan = SendMail(*b_);
  EXPECT_TRUE(b_->DataNames("*.UEP").empty()) << "B's callers never see A's reply\n" << scan;

  ASSERT_EQ(a_->MailNames("inbound", "*.UEP"), replies);
  TossMail(*a_);
  Run(*a_, "kxanswer");
  ASSERT_EQ(a_->DataNames("*.UEP"), replies);
  EXPECT_EQ(a_->data().Read(replies[0]), reply);

  // Another caller: nothing shown, the reply waits.
  CallerIs(a_->data(), "Someone Else");
  {
    Session s;
    ToMainMenu(s, a_->data(), {"PHASE2"});
    if (HasFatalFailure()) return;
    EXPECT_FALSE(Contains(s.Output(), "KESTRIX Query @")) << s.Caller().Dump();
    QuitFromMainMenu(s);
  }
  EXPECT_EQ(a_->DataNames("*.UEP"), replies);
  // The caller who asked: the reply before the title screen, then it is gone.
  CallerIs(a_->data(), kCaller);
  {
    Session s;
    ASSERT_TRUE(s.Start(DoorOptions(a_->data(), {"/FD", "PHASE2"}))) << s.error();
    ASSERT_TRUE(s.WaitFor("KESTRIX Query @ 2:1/2.0", kWaitMs)) << s.Caller().Dump();
    ASSERT_TRUE(s.WaitUntil([&] { return s.Caller().Contains("Shape: CIGAR") || s.Caller().Contains("[D]ownload"); },
                            kWaitMs));
    EXPECT_TRUE(s.Caller().Contains("Shape: CIGAR")) << s.Caller().Dump();
    EXPECT_TRUE(s.Caller().Contains("City : PHOENIX")) << s.Caller().Dump();
    while (!s.Caller().Contains("[D]ownload or [N]ext")) {
      ASSERT_TRUE(s.WaitUntil([&] { return s.Caller().Contains("Press (ENTER)") ||
                                           s.Caller().Contains("[D]ownload or [N]ext"); }, kWaitMs))
          << s.Caller().Dump();
      if (!s.Caller().Contains("[D]ownload or [N]ext")) s.Send("\r");
      s.Pump(100);
    }
    s.Send("N");
    ASSERT_TRUE(s.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s.Caller().Dump();
    s.Send("\r");
    QuitFromMainMenu(s);
  }
  EXPECT_TRUE(a_->DataNames("*.UEP").empty());
}

// The bytes of an FTS-0001 packet from A to B holding one echomail message per
// Hudson message of the base, in the KESTRIX area.
std::string PacketOfBase(const HudsonBase& base) {
  auto put16 = [](std::string& b, size_t at, int v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  std::string p(58, '\0');
  put16(p, 0, 1);     // origin node
  put16(p, 2, 2);     // destination node
  put16(p, 4, 2026);  // year, then month 0-11, day, hour, minute, second
  put16(p, 6, 11);
  put16(p, 8, 22);
  put16(p, 18, 2);    // packet type
  put16(p, 20, 1);    // origin net
  put16(p, 22, 1);    // destination net
  put16(p, 34, 2);    // origin zone
  put16(p, 36, 2);    // destination zone
  for (const HudsonHeader& h : base.headers) {
    std::optional<std::vector<std::string>> lines = HudsonMessageLines(base, h);
    if (!lines) continue;
    std::string m(14, '\0');
    put16(m, 0, 2);
    put16(m, 2, 1);
    put16(m, 4, 2);
    put16(m, 6, 1);
    put16(m, 8, 1);
    m += std::string("22 Dec 26  12:00:00") + '\0';
    std::string text = "AREA:KESTRIX\r\x01MSGID: 2:1/1 0000abcd\r";
    for (const std::string& l : *lines) text += l + "\r";
    text += "--- test exporter\r * Origin: Board A (2:1/1)\rSEEN-BY: 1/1 2\r\x01PATH: 1/1\r";
    for (const std::string& s : {h.to.Text(), h.from.Text(), h.subject.Text(), text}) m += s + '\0';
    p += m;
  }
  return p + std::string(2, '\0');
}

// Door on A with PHASE3, kxposter into A's Hudson base, a test-side exporter
// packs the base into 00000001.MO0 for B, binkd carries it, kxharvest on B.
TEST_F(NetworkTest, EchomailBundleCarriesARecordFromAToB) {
  Links({b_.get()}, {a_.get()}, {});
  const TempDir& ad = a_->data();
  ASSERT_TRUE(ad.Write("echo.cfg", "Dana\r\nSkywatch\r\n2\r\n1\r\n1\r\nmsgbase\r\n1\r\nN\r\nY\r\n" +
                                       a_->Mail("inbound") + "\r\n\r\n"));
  std::filesystem::create_directories(ad.File("msgbase"));
  ASSERT_TRUE(ad.Write("SECHO.BAT", "#!/bin/sh\nexit 0\n"));
  chmod(ad.File("SECHO.BAT").c_str(), 0755);
  ASSERT_TRUE(b_->data().Write("echo.cfg", "Ann\r\nOther\r\n2\r\n1\r\n2\r\nmsgbase\r\n1\r\nN\r\nN\r\n" +
                                               b_->Mail("inbound") + "\r\n\r\n"));
  EnterSighting(ad, {"PHASE3"});
  if (HasFatalFailure()) return;
  const std::string record = ad.Read("ufo.dat");
  ASSERT_EQ(record.size(), kSightingSize);
  ASSERT_EQ(a_->DataNames("*.FIX").size(), 1u);

  Run(*a_, "kxposter", {"echo.cfg"});
  EXPECT_TRUE(a_->DataNames("*.FIX").empty()) << "line 9 says Y: the posted export goes";
  std::string error;
  std::optional<HudsonBase> base = ReadHudsonBase(ad.File("msgbase"), &error);
  ASSERT_TRUE(base.has_value()) << error;
  ASSERT_EQ(base->headers.size(), 1u);
  ASSERT_EQ(base->headers[0].subject.Text(), "FIXED");

  // The exporter's bundle and the flow file naming it for 2:1/2.
  TempDir pack;
  ASSERT_TRUE(pack.Write("0000ABCD.PKT", PacketOfBase(*base)));
  const std::string bundle = a_->Mail("outbound/00000001.MO0");
  ASSERT_EQ(RunLogged({"zip", "-q", "-j", bundle, pack.File("0000ABCD.PKT")}, pack.path(), pack.File("zip.log")), 0)
      << pack.Read("zip.log");
  ASSERT_TRUE(WriteFileBytes(a_->Mail("outbound/00010002.flo"), "^" + bundle + "\n"));
  std::string poll;
  ASSERT_EQ(a_->Poll(&poll), 0) << poll;
  EXPECT_FALSE(std::filesystem::exists(bundle)) << "binkd deletes the sent bundle";
  ASSERT_EQ(b_->MailNames("inbound", "*.MO0"), std::vector<std::string>{"00000001.MO0"}) << poll;

  std::string out = Run(*b_, "kxharvest", {"echo.cfg"});
  EXPECT_EQ(b_->data().Read("ufo.dat"), record) << out;
  EXPECT_EQ(b_->data().Read("fufo.dat"), "") << out;
}

// A two-question questionnaire for the free-form area.
constexpr char kQuestionnaire[] =
    "Network questionnaire\r\n"
    "What did you see?\r\n"
    "0\r\n"
    "^Shape^ of it:\r\n"
    "2\r\n"
    "[A] Disc\r\n"
    "[B] Cigar\r\n";

// A caller enters a free-form record with the words on and leaves.
void EnterFreeForm(const TempDir& data, const std::vector<std::string>& words) {
  ASSERT_TRUE(data.Write("ufo.que", kQuestionnaire));
  Session s;
  ToMainMenu(s, data, words);
  if (testing::Test::HasFatalFailure()) return;
  s.Send("3");
  ASSERT_TRUE(s.WaitFor("Goto Main", kWaitMs)) << s.Caller().Dump();
  s.Send("1");
  ASSERT_TRUE(s.WaitFor("What did you see?", kWaitMs)) << s.Caller().Dump();
  s.Send("Two lights over the ridge\r");
  ASSERT_TRUE(s.WaitFor("Shape of it:", kWaitMs)) << s.Caller().Dump();
  s.Send("b");
  ASSERT_TRUE(s.WaitFor("[S]ave or [A]bort :", kWaitMs)) << s.Caller().Dump();
  s.Send("s");
  ASSERT_TRUE(s.WaitFor("Goto Main", kWaitMs)) << s.Caller().Dump();
  s.Send("7");
  QuitFromMainMenu(s);
}

// The free-form record a receiving board builds from an export file's lines:
// 0x01, each line without its "+", 0x02.
std::string TossedFreeForm(const std::string& export_bytes) {
  std::string out = "\x01\r\n";
  for (const std::string& line : SplitLines(export_bytes)) out += line.substr(1) + "\r\n";
  return out + "\x02\r\n";
}

// How the echo is linked: A to B and C directly, or A -> B -> C.
enum class EchoShape { kDirect, kChain };
enum class RecordKind { kFixed, kFree };

class EchoNetworkTest : public NetworkTest, public testing::WithParamInterface<std::tuple<EchoShape, RecordKind>> {};

// A record saved with PHASE3 on A goes through kxposter into A's *.msg echo
// area, SECHO.BAT has crashmail export it, binkd carries the bundle, and
// each receiving board's kxharvest (before its crashmail TOSS, which in the
// chain forwards the bundle to C) stores it exactly once.
TEST_P(EchoNetworkTest, ARecordPostedOnAReachesEveryBoardOnce) {
  const auto [shape, kind] = GetParam();
  const bool chain = shape == EchoShape::kChain;
  const bool free = kind == RecordKind::kFree;
  if (chain) {
    a_->JoinEcho({b_.get()});
    b_->JoinEcho({a_.get(), c_.get()});
    c_->JoinEcho({b_.get()});
  } else {
    a_->JoinEcho({b_.get(), c_.get()});
    b_->JoinEcho({a_.get()});
    c_->JoinEcho({a_.get()});
  }
  Links({}, {}, {});
  const TempDir& ad = a_->data();
  if (free) {
    EnterFreeForm(ad, {"PHASE3"});
  } else {
    EnterSighting(ad, {"PHASE3"});
  }
  if (HasFatalFailure()) return;
  const char* const database = free ? "fufo.dat" : "ufo.dat";
  const std::vector<std::string> exports = a_->DataNames(free ? "*.FRE" : "*.FIX");
  ASSERT_EQ(exports.size(), 1u);
  const std::string a_record = ad.Read(database);
  const std::string record = free ? TossedFreeForm(ad.Read(exports[0])) : a_record;
  if (!free) {
    ASSERT_EQ(record.size(), kSightingSize);
  }

  std::string out = Run(*a_, "kxposter", {"echo.cfg"});
  EXPECT_TRUE(a_->DataNames(free ? "*.FRE" : "*.FIX").empty()) << out;
  std::string error;
  std::optional<std::vector<MsgMessage>> area = ReadMsgArea(a_->EchoArea(), &error);
  ASSERT_TRUE(area.has_value()) << error;
  ASSERT_EQ(area->size(), 1u) << out;
  EXPECT_EQ(area->front().subject, free ? "FREE" : "FIXED");
  EXPECT_TRUE(area->front().attribute & stored::kAttrSent) << "crashmail exported it\n" << a_->ReadMail("cm/crashmail.log");
  SendMail(*a_);

  std::vector<FtnBoard*> order = {b_.get(), c_.get()};
  for (FtnBoard* x : order) {
    out = Run(*x, "kxharvest", {"echo.cfg"});
    EXPECT_EQ(x->data().Read(database), record) << x->Address() << "\n" << out;
    TossMail(*x);
    if (chain && x == b_.get()) SendMail(*x);
  }
  // Nothing comes round again: a second event on every board adds nothing.
  for (FtnBoard* x : {a_.get(), b_.get(), c_.get()}) {
    Run(*x, "kxharvest", {"echo.cfg"});
    TossMail(*x);
    SendMail(*x);
  }
  for (FtnBoard* x : order) {
    Run(*x, "kxharvest", {"echo.cfg"});
    EXPECT_EQ(x->data().Read(database), record) << x->Address() << ": exactly once";
  }
  EXPECT_EQ(ad.Read(database), a_record) << "A's own record does not come back";
}

INSTANTIATE_TEST_SUITE_P(Shapes, EchoNetworkTest,
                         testing::Combine(testing::Values(EchoShape::kDirect, EchoShape::kChain),
                                          testing::Values(RecordKind::kFixed, RecordKind::kFree)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param) == EchoShape::kChain ? "Chain" : "Direct") +
                                  (std::get<1>(test.param) == RecordKind::kFree ? "FreeForm" : "Fixed");
                         });

}  // namespace
}  // namespace kx

namespace kx {
namespace {

class BothRoadsTest : public NetworkTest, public testing::WithParamInterface<std::tuple<RecordKind, bool>> {};

// A's caller saves a record with PHASE1 and PHASE3: it leaves by the relay
// (A -> B -> C -> A, a ring) and by the echo (A and B). B gets it by both
// roads, in either order, and stores it once; C gets it by the relay. Back at
// A, the relay bundle from C and the echo's bundle (put into A's inbound as
// the last hop of an echo ring would bring it: crashmail's SEEN-BY keeps
// three boards of one zone from doing so) store nothing.
TEST_P(BothRoadsTest, ARecordByBothRoadsIsStoredOnceAndNotTakenBackByItsOrigin) {
  if (access(Binary("kxrelay").c_str(), X_OK) != 0) GTEST_SKIP() << "kxrelay is not built yet";
  const auto [kind, relay_first] = GetParam();
  const bool free = kind == RecordKind::kFree;
  a_->JoinEcho({b_.get()});
  b_->JoinEcho({a_.get()});
  Links({b_.get()}, {c_.get()}, {a_.get()});
  const TempDir& ad = a_->data();
  if (free) {
    EnterFreeForm(ad, {"PHASE1", "PHASE3"});
  } else {
    EnterSighting(ad, {"PHASE1", "PHASE3"});
  }
  if (HasFatalFailure()) return;
  const char* const database = free ? "fufo.dat" : "ufo.dat";
  const std::vector<std::string> exports = a_->DataNames(free ? "*.FRE" : "*.FIX");
  ASSERT_EQ(exports.size(), 1u);
  const std::string a_record = ad.Read(database);
  // The record as each road stores it: the relay as the door stored it, the
  // echo from the export's lines (for a free-form record, "Enter By:").
  const std::string echoed = free ? TossedFreeForm(ad.Read(exports[0])) : a_record;

  Run(*a_, "kxrelay");
  Run(*a_, "kxposter", {"echo.cfg"});
  SendMail(*a_);
  ASSERT_EQ(b_->MailNames("inbound", "*.UFO").size(), 1u) << "the relay's bundle";
  // What came by the echo, kept to bring it back round to A later.
  std::vector<std::string> echo_files;
  for (const std::string& n : b_->MailNames("inbound", "*"))
    if (!Contains(Upper(n), ".UFO") && !Contains(Upper(n), ".PKT")) echo_files.push_back(n);
  ASSERT_FALSE(echo_files.empty()) << "the echo's bundle";
  for (const std::string& n : echo_files)
    ASSERT_TRUE(WriteFileBytes(a_->Mail("inbound/" + n), b_->ReadMail("inbound/" + n)));

  std::string relay_out, harvest_out;
  if (relay_first) {
    relay_out = Run(*b_, "kxrelay");
    harvest_out = Run(*b_, "kxharvest", {"echo.cfg"});
    EXPECT_TRUE(Contains(harvest_out, "is held already: passed by")) << harvest_out;
  } else {
    harvest_out = Run(*b_, "kxharvest", {"echo.cfg"});
    relay_out = Run(*b_, "kxrelay");
    EXPECT_TRUE(Contains(relay_out, "records of the bundle are held here already: passed by")) << relay_out;
  }
  TossMail(*b_);
  EXPECT_EQ(b_->data().Read(database), relay_first ? a_record : echoed) << relay_out << harvest_out;
  SendMail(*b_);

  TossMail(*c_);
  Run(*c_, "kxrelay");
  EXPECT_EQ(c_->data().Read(database), a_record);
  SendMail(*c_);

  // Round to A: its own bundle from C, its own echo message.
  ASSERT_EQ(a_->MailNames("inbound", "*.UFO").size(), 1u);
  std::string out = Run(*a_, "kxharvest", {"echo.cfg"});
  EXPECT_TRUE(Contains(out, "is held already: passed by")) << out;
  for (const std::string& n : echo_files) std::filesystem::remove(a_->Mail("inbound/" + n));
  TossMail(*a_);
  out = Run(*a_, "kxrelay");
  EXPECT_TRUE(Contains(out, "holds records this board already has")) << out;
  EXPECT_EQ(ad.Read(database), a_record) << "A's own record does not come back";
  // A second event on every board adds nothing anywhere.
  for (FtnBoard* x : {a_.get(), b_.get(), c_.get()}) {
    if (x != c_.get()) Run(*x, "kxharvest", {"echo.cfg"});
    TossMail(*x);
    Run(*x, "kxrelay");
    SendMail(*x);
  }
  EXPECT_EQ(ad.Read(database), a_record);
  EXPECT_EQ(b_->data().Read(database), relay_first ? a_record : echoed);
  EXPECT_EQ(c_->data().Read(database), a_record);
}

INSTANTIATE_TEST_SUITE_P(Roads, BothRoadsTest,
                         testing::Combine(testing::Values(RecordKind::kFixed, RecordKind::kFree), testing::Bool()),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param) == RecordKind::kFree ? "FreeForm" : "Fixed") +
                                  (std::get<1>(test.param) ? "RelayFirst" : "EchoFirst");
                         });

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The bundles the flow files of x's outbound list, by name.
std::vector<std::string> ListedBundles(const FtnBoard& x) {
  std::vector<std::string> out;
  for (const std::string& flow : x.MailNames("outbound", "*.?lo"))
    for (const std::string& line : SplitLines(x.ReadMail("outbound/" + flow)))
      if (line.size() > 4 && !Contains(Lower(line), ".pkt")) out.push_back(line.substr(line.rfind('/') + 1));
  std::sort(out.begin(), out.end());
  return out;
}

// The preload library that stops a program's clock, or "".
std::string StoppedClockLibrary() {
  glob_t g{};
  std::string found;
  if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

// A and B post to the echo that C reads, their tossers' clocks standing at
// one second: crashmail names both bundles from it alike, and kxsent gives
// each a name of its board (with crashmail's extension) before binkd sends
// it. C's binkd never says "already have", A and B keep nothing undelivered,
// and C stores both records. Over further runs crashmail packs each run's
// mail into a bundle of its own (never into one renamed before), which is
// renamed in turn. A bundle of A's name that meets another file of that name
// in C's inbound is stored by binkd under another bundle name.
TEST_F(NetworkTest, BundlesOfTwoBoardsInOneSecondAllReachC) {
  const std::string library = StoppedClockLibrary();
  if (library.empty()) GTEST_SKIP() << "libfaketime is not installed";
  a_->JoinEcho({c_.get()});
  b_->JoinEcho({c_.get()});
  c_->JoinEcho({a_.get(), b_.get()});
  Links({}, {}, {});
  std::vector<std::string> shapes;
  const auto post = [&](FtnBoard& x, const std::string& shape) {
    std::vector<std::string> typed = kTyped;
    typed[0] = shape;
    shapes.push_back(Upper(shape));
    EnterSighting(x.data(), {"PHASE3"}, typed);
    if (testing::Test::HasFatalFailure()) return;
    Run(x, "kxposter", {"echo.cfg"});
    std::string scan;
    EXPECT_EQ(x.Scan(&scan), 0) << scan;
  };
  for (FtnBoard* x : {a_.get(), b_.get()}) {
    ASSERT_TRUE(x->data().Write("SECHO.BAT", "#!/bin/sh\nLD_PRELOAD=" + library +
                                                 " FAKETIME='2027-01-04 12:00:00' exec crashmail SETTINGS " +
                                                 x->Mail("cm/crashmail.prefs") + " SCANAREA KESTRIX\n"));
    post(*x, "Seen from " + x->Address());
    if (HasFatalFailure()) return;
  }
  std::vector<std::string> fromA = ListedBundles(*a_), fromB = ListedBundles(*b_);
  ASSERT_EQ(fromA.size(), 1u) << a_->ReadMail("logs/kxsent.1.log");
  ASSERT_EQ(fromB.size(), 1u);
  EXPECT_NE(fromA[0], fromB[0]) << "each board's own name";
  for (const auto& [x, listed] : {std::pair{a_.get(), fromA[0]}, {b_.get(), fromB[0]}})
    EXPECT_EQ(listed.substr(0, 5), BundleTag({"2", "1", std::to_string(x->node()), "0"})) << listed;
  EXPECT_EQ(Lower(fromA[0].substr(8)), Lower(fromB[0].substr(8))) << "crashmail's extension is kept";
  // Two more runs on A: a new bundle each, renamed too; the first stays listed.
  const std::string firstA = fromA[0];
  post(*a_, "Later from 2:1/1 one");
  post(*a_, "Later from 2:1/1 two");
  if (HasFatalFailure()) return;
  fromA = ListedBundles(*a_);
  ASSERT_EQ(fromA.size(), 3u) << a_->ReadMail("outbound/00010003.flo");
  for (const std::string& name : fromA) EXPECT_EQ(name.substr(0, 5), firstA.substr(0, 5)) << name;
  std::vector<std::string> waiting = a_->MailNames("outbound", "*");
  std::erase_if(waiting, [](const std::string& n) { return n == "cmindex" || Lower(n).ends_with("lo"); });
  std::sort(waiting.begin(), waiting.end());
  EXPECT_EQ(waiting, fromA) << "no bundle is left under crashmail's name";

  // B's bundle made in the same second as A's first (binkd compares the
  // name, the size and the time).
  struct stat first;
  ASSERT_EQ(stat(a_->Mail("outbound/" + firstA).c_str(), &first), 0);
  const struct timespec times[2] = {first.st_mtim, first.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, b_->Mail("outbound/" + fromB[0]).c_str(), times, 0), 0);
  // A file already lies in C's inbound under A's last bundle's name.
  ASSERT_TRUE(WriteFileBytes(c_->Mail("inbound/" + fromA[2]), "another board's file"));
  std::string poll;
  EXPECT_EQ(a_->Poll(&poll), 0) << poll;
  EXPECT_EQ(b_->Poll(&poll), 0) << poll;
  for (FtnBoard* x : {a_.get(), b_.get()}) {
    std::vector<std::string> left = x->MailNames("outbound", "*");
    std::erase_if(left, [](const std::string& n) { return n.ends_with(".try") || n == "cmindex"; });
    EXPECT_EQ(left, std::vector<std::string>{}) << x->Address() << " keeps nothing undelivered";
  }
  for (const std::string& line : SplitLines(c_->ReadMail("logs/binkd.log")))
    EXPECT_FALSE(Contains(line, "already have")) << line;
  // binkd stores the bundle whose name is taken under another bundle name.
  ASSERT_TRUE(std::filesystem::remove(c_->Mail("inbound/" + fromA[2])));
  const std::vector<std::string> arrived = c_->MailNames("inbound", "*");
  EXPECT_EQ(arrived.size(), 4u) << c_->ReadMail("logs/binkd.log");
  for (const std::string& name : arrived) EXPECT_TRUE(IsBundleName(name, true)) << name << " is tossed";
  std::string out = Run(*c_, "kxharvest", {"echo.cfg"});
  std::vector<std::string> stored = Shapes(c_->data());
  std::sort(stored.begin(), stored.end());
  std::sort(shapes.begin(), shapes.end());
  EXPECT_EQ(stored, shapes) << out;
  // crashmail takes each renamed bundle for one and tosses it.
  TossMail(*c_);
  EXPECT_EQ(c_->MailNames("inbound", "*"), std::vector<std::string>{}) << c_->ReadMail("cm/crashmail.log");
  std::string error;
  std::optional<std::vector<MsgMessage>> area = ReadMsgArea(c_->EchoArea(), &error);
  ASSERT_TRUE(area.has_value()) << error;
  EXPECT_EQ(area->size(), shapes.size()) << c_->ReadMail("cm/crashmail.log");
}

}  // namespace
}  // namespace kx
