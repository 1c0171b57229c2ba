#include "interbbs/packet_names.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <span>

#include "common/files.h"
#include "common/le.h"
#include "common/process.h"
#include "common/text.h"
#include "harvester/packet_fixture.h"
#include "interbbs/sent_cleanup.h"
#include "interbbs/test_dir.h"

namespace kx {
namespace {

const FidoAddress kOwn{"2", "1", "1", "0"};

// A packet with no message, addressed to 2:1/node.
std::string Packet(uint16_t node) {
  std::string b(kPacketHeaderSize + 2, '\0');
  std::span<char> s(b.data(), b.size());
  for (auto [offset, value] : {std::pair{0, 1}, {2, int{node}}, {18, 2}, {20, 1}, {22, 1}, {46, 2}, {48, 2}})
    PutLeU16(s, offset, static_cast<uint16_t>(value));
  return b;
}

// A whole packet with one message of the text given.
std::string Netmail(const std::string& text) {
  return fixture::PacketBytes({fixture::Message{"Sysop", "Sysop", "netmail", text}});
}

class PacketNamesTest : public testing::Test {
 protected:
  PacketNamesTest() : namer_(kOwn, dir_.Path("data"), [] { return std::time_t{1000000}; }) {
    EXPECT_TRUE(dir_.Write("data/.keep", "") && dir_.Write("out/.keep", "") && dir_.Write("out.003/.keep", ""));
  }
  std::vector<std::string> Name(int busy_wait_ms = 200) {
    return NameLoosePackets({dir_.Path("out"), dir_.Path("out.003"), dir_.Path("out")}, namer_, busy_wait_ms,
                            &problems_);
  }
  // The files a flow file sends ("^" lines), without their directory.
  std::vector<std::string> Sent(const std::string& flow) const {
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(dir_.Read(flow)))
      if (line.starts_with("^")) out.push_back(line.substr(line.rfind('/') + 1));
    return out;
  }

  TestDir dir_;
  ExchangeNamer namer_;
  std::vector<std::string> problems_;
};

// Each flavour's packet goes to its own flow file, in its own zone's
// directory, under a name of this board, its bytes unchanged; lines already
// there stay, and a last line with no line end gets one.
TEST_F(PacketNamesTest, EachFlavourIsListedInItsFlowFileUnderANameOfThisBoard) {
  const struct {
    const char* packet;
    const char* flow;
  } kCases[] = {{"out/00010002.out", "out/00010002.flo"}, {"out/00010002.cut", "out/00010002.clo"},
                {"out/00010002.hut", "out/00010002.hlo"}, {"out/00010002.dut", "out/00010002.dlo"},
                {"out/00010002.iut", "out/00010002.ilo"}, {"out/00010004.OUT", "out/00010004.FLO"},
                {"out.003/00050007.dut", "out.003/00050007.dlo"}};
  ASSERT_TRUE(dir_.Write("out/00010002.dlo", "^/x/AAAA0001.UFO"));
  for (const auto& c : kCases) ASSERT_TRUE(dir_.Write(c.packet, Netmail(c.packet)));
  EXPECT_EQ(Name().size(), std::size(kCases));
  EXPECT_TRUE(problems_.empty()) << problems_[0];
  std::set<std::string> names;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.packet);
    EXPECT_FALSE(dir_.Exists(c.packet));
    std::vector<std::string> sent = Sent(c.flow);
    ASSERT_FALSE(sent.empty());
    const std::string dir = std::string(c.packet).substr(0, std::string(c.packet).find('/') + 1);
    EXPECT_EQ(dir_.Read(dir + sent.back()), Netmail(c.packet));
    EXPECT_EQ(sent.back().substr(0, 4), BoardTag(kOwn));
    EXPECT_TRUE(sent.back().ends_with(".pkt"));
    names.insert(sent.back());
  }
  EXPECT_EQ(names.size(), std::size(kCases));
  EXPECT_EQ(Sent("out/00010002.dlo").front(), "AAAA0001.UFO");
  EXPECT_TRUE(dir_.Read("out/00010002.dlo").starts_with("^/x/AAAA0001.UFO\n^"));
  EXPECT_FALSE(dir_.Exists("out/00010002.bsy"));
  EXPECT_TRUE(Name().empty()) << "nothing is renamed twice";
}

// A packet the tosser could not write whole (its disk full) would be set
// aside as bad by the board it reaches: one with whole messages goes cut after
// the last of them, one with none goes into bad-packets and is not listed.
TEST_F(PacketNamesTest, APacketNotWrittenWholeIsMendedBeforeItIsListed) {
  const std::string whole = Netmail("the first message");
  const std::string cut = whole.substr(0, whole.size() - 2) + Netmail("the second").substr(kPacketHeaderSize, 20);
  const struct {
    const char* what;
    std::string bytes;
    bool listed;
    std::string sent;
  } kCases[] = {
      {"empty", "", false, ""},
      {"a cut header", whole.substr(0, 30), false, ""},
      {"a header and no terminator", whole.substr(0, kPacketHeaderSize), false, ""},
      {"a whole message and a cut one", cut, true, whole},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dir_.Write("out/00010002.dut", c.bytes));
    problems_.clear();
    EXPECT_EQ(Name().size(), c.listed ? 1u : 0u);
    ASSERT_EQ(problems_.size(), 1u) << "the run says what it did";
    EXPECT_NE(problems_[0].find("00010002.dut"), std::string::npos) << problems_[0];
    EXPECT_FALSE(dir_.Exists("out/00010002.dut"));
    std::vector<std::string> sent = Sent("out/00010002.dlo");
    if (c.listed) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(dir_.Read("out/" + sent[0]), c.sent);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    unlink(dir_.Path("out/00010002.dlo").c_str());
    if (!sent.empty()) unlink(dir_.Path("out/" + sent[0]).c_str());
  }
  EXPECT_EQ(ListFiles(dir_.Path("bad-packets"), "*").size(), 3u) << "what held no message is kept, each under a name of its own";
}

// A board whose flag the mailer holds keeps its packet as it is, and the
// run says so; the next run, the flag gone, renames it.
TEST_F(PacketNamesTest, ABusyBoardsPacketWaitsForTheNextRun) {
  ASSERT_TRUE(dir_.Write("out/00010002.dut", Netmail("netmail")));
  ASSERT_TRUE(dir_.Write("out/00010002.bsy", "4242\n"));
  EXPECT_TRUE(Name(0).empty());
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_NE(problems_[0].find("00010002.bsy busy"), std::string::npos) << problems_[0];
  EXPECT_EQ(dir_.Read("out/00010002.dut"), Netmail("netmail"));
  EXPECT_FALSE(dir_.Exists("out/00010002.dlo"));
  ASSERT_EQ(unlink(dir_.Path("out/00010002.bsy").c_str()), 0);
  EXPECT_EQ(Name().size(), 1u);
  EXPECT_EQ(Sent("out/00010002.dlo").size(), 1u);
}

// A run stopped after the rename and before the flow line leaves a packet of
// ours that no flow file names: the next run lists it, once, for the board
// it is addressed to, and renames what the tosser wrote since.
TEST_F(PacketNamesTest, APacketRenamedButNotListedIsListedByTheNextRun) {
  const std::string stranded = ExchangeName(BoardTag(kOwn), 5, ".pkt");
  ASSERT_TRUE(dir_.Write("out/" + stranded, Packet(2)));
  ASSERT_TRUE(dir_.Write("out/00010002.out", Packet(2)));
  EXPECT_EQ(Name().size(), 1u);
  std::vector<std::string> removed;
  EXPECT_EQ(ListUnlistedMail({dir_.Path("out"), dir_.Path("out.003")}, 200, &removed, &problems_),
            std::vector<std::string>{dir_.Path("out/" + stranded)});
  EXPECT_TRUE(problems_.empty()) << problems_[0];
  std::vector<std::string> sent = Sent("out/00010002.flo");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0], sent[1]);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), stranded), 1);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Which names are bundles; the tosser's own are hex.
TEST(BundleNameTest, EightLettersOrDigitsThenADayAndOneMore) {
  const struct {
    const char* name;
    bool any, hex;
  } kCases[] = {
      {"6b3bdfb3.su0", true, true},  {"6B3BDFB3.MOZ", true, true},   {"UF2SH0QS.we9", true, false},
      {"6b3bdfb3.su", false, false}, {"6b3bdfb3.xx0", false, false}, {"6b3bdfb3.pkt", false, false},
      {"6b3bdfb.su0", false, false}, {"6b3b_fb3.su0", false, false}, {"6b3bdfb3.su0.1", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsBundleName(c.name, false), c.any) << c.name;
    EXPECT_EQ(IsBundleName(c.name, true), c.hex) << c.name;
  }
}

// The tosser's bundles a flow file lists at the top of an outbound (another
// zone's flow file too) get names of this board with their own extension;
// other lines, a bundle listed from elsewhere, one already of this board's
// name and one the mailer is sending stay as they are.
TEST_F(PacketNamesTest, ListedBundlesGetNamesOfThisBoardUnlessTheMailerIsSendingThem) {
  const std::string tag = namer_.bundleTag();
  for (const char* f : {"out/6b3b0001.su0", "out/6b3b0002.mo1", "elsewhere/6b3b0003.su0", "out/6b3b0004.tu0"})
    ASSERT_TRUE(dir_.Write(f, std::string("bundle ") + f));
  ASSERT_TRUE(dir_.Write("out/" + tag + "009.su0", "renamed before"));
  ASSERT_TRUE(dir_.Write("out/00010002.flo", "^" + dir_.Path("out/6b3b0001.su0") + "\r\n" + dir_.Path("report.txt") +
                                                 "\r\n^" + dir_.Path("elsewhere/6b3b0003.su0") + "\r\n^" +
                                                 dir_.Path("out/" + tag + "009.su0") + "\r\n#" +
                                                 dir_.Path("out/6b3b0002.mo1") + "\r\n"));
  ASSERT_TRUE(dir_.Write("out/00010004.flo", "^" + dir_.Path("out/6b3b0004.tu0") + "\n"));
  ASSERT_TRUE(dir_.Write("out/00010004.bsy", "4242\n"));
  ASSERT_TRUE(dir_.Write("out/6b3b0005.sa0", "shared"));
  ASSERT_TRUE(dir_.Write("out/00010005.flo", "^" + dir_.Path("out/6b3b0005.sa0") + "\n"));
  ASSERT_TRUE(dir_.Write("out.003/00050008.flo", "^" + dir_.Path("out/6b3b0005.sa0") + "\n"));
  ASSERT_TRUE(dir_.Write("out/6b3b0006.fr0", "bundle for zone 3"));
  ASSERT_TRUE(dir_.Write("out.003/00050009.flo", "^" + dir_.Path("out/6b3b0006.fr0") + "\n"));
  const std::vector<std::string> renamed =
      NameListedBundles({dir_.Path("out"), dir_.Path("out.003"), dir_.Path("out")}, namer_, 0, &problems_);
  ASSERT_EQ(renamed.size(), 2u) << testing::PrintToString(problems_);
  const std::vector<std::string> sent = Sent("out/00010002.flo");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].substr(0, 5), tag);
  EXPECT_TRUE(IsBundleName(sent[0], true)) << sent[0] << ": the tosser reads hex names only";
  EXPECT_TRUE(sent[0].ends_with(".su0")) << sent[0];
  EXPECT_EQ(dir_.Read("out/" + sent[0]), "bundle out/6b3b0001.su0");
  EXPECT_FALSE(dir_.Exists("out/6b3b0001.su0"));
  EXPECT_NE(dir_.Read("out/00010002.flo").find("\r\n" + dir_.Path("report.txt") + "\r\n^"), std::string::npos) << "CR LF kept";
  EXPECT_EQ(sent[1], "6b3b0003.su0");
  EXPECT_EQ(sent[2], tag + "009.su0");
  EXPECT_TRUE(dir_.Exists("out/6b3b0002.mo1")) << "a '#' line is the mailer's to truncate";
  // The busy board's bundle waits, and one that two lines send is theirs.
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_NE(problems_[0].find("00010004.bsy busy"), std::string::npos) << problems_[0];
  EXPECT_EQ(Sent("out/00010004.flo"), std::vector<std::string>{"6b3b0004.tu0"});
  EXPECT_EQ(Sent("out/00010005.flo"), std::vector<std::string>{"6b3b0005.sa0"});
  // Another zone's bundle, in the default zone's directory, is renamed there.
  const std::vector<std::string> zone3 = SplitLines(dir_.Read("out.003/00050009.flo"));
  ASSERT_EQ(zone3.size(), 1u);
  EXPECT_EQ(zone3[0].substr(0, zone3[0].rfind('/') + 1), "^" + dir_.Path("out/"));
  EXPECT_EQ(zone3[0].substr(zone3[0].rfind('/') + 1, 5), tag);
  EXPECT_EQ(ReadFileBytes(zone3[0].substr(1)).value_or(""), "bundle for zone 3");
}

// A run stopped after it linked a bundle's new name leaves the new name
// unlisted: while binkd holds the board's flag, no run lists it beside the
// old one, and the run after that sends the bundle under the new name, once.
// One stopped after it rewrote the line leaves the old name, which goes.
TEST_F(PacketNamesTest, ABundleLeftWithTwoNamesIsSentOnceUnderOne) {
  if (access("/usr/bin/zip", X_OK) != 0 || access("/usr/bin/unzip", X_OK) != 0) GTEST_SKIP() << "no zip";
  const std::string tag = namer_.bundleTag();
  ASSERT_TRUE(dir_.Write("pkt/0000abcd.pkt", Packet(2)));
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", dir_.Path("out/6b3b0001.su0"), dir_.Path("pkt/0000abcd.pkt")}).Ok());
  const std::string one = dir_.Read("out/6b3b0001.su0");
  ASSERT_TRUE(dir_.Write("out/6b3b0002.mo0", "bundle two"));
  ASSERT_EQ(link(dir_.Path("out/6b3b0001.su0").c_str(), dir_.Path("out/" + tag + "00a.su0").c_str()), 0);
  ASSERT_EQ(link(dir_.Path("out/6b3b0002.mo0").c_str(), dir_.Path("out/" + tag + "00b.mo0").c_str()), 0);
  ASSERT_TRUE(dir_.Write("out/00010002.flo", "^" + dir_.Path("out/6b3b0001.su0") + "\n"));
  ASSERT_TRUE(dir_.Write("out/00010003.flo", "^" + dir_.Path("out/" + tag + "00b.mo0") + "\n"));
  ASSERT_TRUE(dir_.Write("out/00010002.flo.Ab12Cd", "^half-written\n"));
  ASSERT_TRUE(dir_.Write("out/00010002.bsy", "4242\n"));
  EXPECT_EQ(NameListedBundles({dir_.Path("out")}, namer_, 0, &problems_),
            std::vector<std::string>{dir_.Path("out/6b3b0002.mo0") + " -> " + dir_.Path("out/" + tag + "00b.mo0")});
  EXPECT_FALSE(dir_.Exists("out/6b3b0002.mo0"));
  EXPECT_FALSE(dir_.Exists("out/00010002.flo.Ab12Cd"));
  std::vector<std::string> removed;
  EXPECT_EQ(ListUnlistedMail({dir_.Path("out")}, 0, &removed, &problems_), std::vector<std::string>{});
  EXPECT_EQ(problems_.size(), 1u) << "only the busy flag: " << testing::PrintToString(problems_);
  EXPECT_EQ(Sent("out/00010002.flo"), std::vector<std::string>{"6b3b0001.su0"});
  ASSERT_EQ(unlink(dir_.Path("out/00010002.bsy").c_str()), 0);
  problems_.clear();
  EXPECT_EQ(NameListedBundles({dir_.Path("out")}, namer_, 0, &problems_).size(), 1u);
  EXPECT_EQ(problems_, std::vector<std::string>{});
  EXPECT_EQ(Sent("out/00010002.flo"), std::vector<std::string>{tag + "00a.su0"});
  EXPECT_FALSE(dir_.Exists("out/6b3b0001.su0"));
  EXPECT_EQ(dir_.Read("out/" + tag + "00a.su0"), one);
}

}  // namespace
}  // namespace kx
