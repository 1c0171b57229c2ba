#include "interbbs/sent_cleanup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <thread>

#include "common/le.h"
#include "common/process.h"
#include "interbbs/netmail.h"
#include "interbbs/test_dir.h"

namespace kx {
namespace {

// A board: data/ with MAIL.CFG, net/ (netmail), out/ (outbound).
class SentCleanupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Write("data/MAIL.CFG", "Board\r\n2\r\n1\r\n1\r\n0\r\n" + dir_.Path("data") + "\r\n" +
                                                dir_.Path("net") + "\r\n" + dir_.Path("in") + "\r\n"));
    ASSERT_TRUE(dir_.Write("net/.keep", ""));
    ASSERT_TRUE(dir_.Write("out/.keep", ""));
  }
  // Writes n.msg attaching path, with the given attribute.
  void Message(int n, const std::string& path, uint16_t attribute = kAttachAttributes, int16_t node = 2) {
    StoredMessage m;
    m.destination = {2, 1, node, 0};
    m.fromName = m.toName = "KESTRIX";
    m.subject = path;
    m.date = "14 Mar 96  10:15:07";
    m.msgIdSerial = "abcdefgh";
    m.pid = "PID: test";
    std::string b = StoredMessageBytes(m);
    PutLeU16(std::span<char>(b.data(), b.size()), 186, attribute);
    ASSERT_TRUE(dir_.Write("net/" + std::to_string(n) + ".msg", b));
  }
  std::string Data(const std::string& name) const { return dir_.Path("data/" + name); }
  // Runs a cleanup around `scan`; its exit code and log.
  int Run(const std::vector<std::string>& scan, std::string* log) {
    SentOptions o;
    o.workDir = dir_.Path("data");
    o.outbounds = {dir_.Path("out")};
    o.scan = scan;
    o.busyWaitMs = 200;
    std::FILE* f = std::tmpfile();
    int code = RunSentCleanup(o, f);
    std::rewind(f);
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    *log = std::string(buf, n);
    return code;
  }

  TestDir dir_;
};

TEST_F(SentCleanupTest, OnlyLocalUnsentAttachesOfTheDataDirectoryAreNoted) {
  for (const char* f : {"data/A.UQU", "data/B.UEP", "data/C.UFO", "in/D.UQU"}) ASSERT_TRUE(dir_.Write(f, "x"));
  // Message 2 is the plain case that must be noted. Messages 3 to 6 each break one condition and
  // must be dropped, while 7 meets them all under another spelling of the path.
  Message(2, Data("A.UQU"));
  Message(3, Data("B.UEP"), kAttachAttributes & ~kMsgLocal);        // tossed in from elsewhere
  Message(4, Data("C.UFO"), kAttachAttributes | kMsgSent);          // already sent
  Message(5, dir_.Path("in/D.UQU"));                               // not the data directory
  Message(6, Data("MISSING.UQU"));                                 // no such file
  Message(7, dir_.Path("data/./A.UQU"));                           // the same file by another path
  std::vector<PendingAttach> p = PendingAttaches(dir_.Path("net"), dir_.Path("data"));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].message, "2.msg");
  EXPECT_EQ(p[1].message, "7.msg");
  // Both spellings must give the same file value, so that attaches of one file can be matched by
  // comparing it.
  EXPECT_EQ(p[0].file, p[1].file);
}

TEST_F(SentCleanupTest, AFileGoesOnlyWhenEveryMessageAttachingItIsSent) {
  struct Case {
    const char* what;
    bool keep2, sent3, expectRemoved;
  } cases[] = {
      {"both messages gone", false, false, true},
      {"one gone, one marked Sent", false, true, true},
      {"one still waiting", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one directory, and an earlier case may have removed Q.UQU, so it is written
    // again each time.
    ASSERT_TRUE(dir_.Write("data/Q.UQU", "query"));
    ASSERT_TRUE(dir_.Write("data/NEW.UQU", "written after the note"));
    Message(2, Data("Q.UQU"));
    Message(3, Data("Q.UQU"));
    std::vector<PendingAttach> noted = PendingAttaches(dir_.Path("net"), dir_.Path("data"));
    ASSERT_EQ(noted.size(), 2u);
    if (!c.keep2) unlink(dir_.Path("net/2.msg").c_str());
    // Rewriting 3.msg with the Sent bit models a scanner that marks messages instead of deleting
    // them; the file may go in either case.
    if (c.sent3) Message(3, Data("Q.UQU"), kAttachAttributes | kMsgSent);
    else unlink(dir_.Path("net/3.msg").c_str());
    std::vector<std::string> removed = RemoveSentFiles(noted, dir_.Path("net"), dir_.Path("data"));
    // Two noted messages name Q.UQU, yet it is reported once.
    EXPECT_EQ(removed.size(), c.expectRemoved ? 1u : 0u);
    EXPECT_EQ(dir_.Exists("data/Q.UQU"), !c.expectRemoved);
    // No message attaches NEW.UQU, so it must survive each case.
    EXPECT_TRUE(dir_.Exists("data/NEW.UQU"));
    unlink(dir_.Path("net/2.msg").c_str());
    unlink(dir_.Path("net/3.msg").c_str());
  }
}

TEST_F(SentCleanupTest, SharedFlowLinesGetALinkOfTheirOwn) {
  ASSERT_TRUE(dir_.Write("out/Q.UQU", "query"));
  ASSERT_TRUE(dir_.Write("out/R.UEP", "reply"));
  const std::string q = dir_.Path("out/Q.UQU"), r = dir_.Path("out/R.UEP");
  ASSERT_TRUE(dir_.Write("out/00010002.dlo", "^" + q + "\r\n^" + r + "\r\n"));
  ASSERT_TRUE(dir_.Write("out/00010003.flo", "#" + q + "\n^" + q + "\n"));
  std::vector<std::string> problems;
  // Every line of the shared file, the first too: a session with either board
  // may delete the file it sends before the other line has a link.
  EXPECT_EQ(SeparateSharedFlowFiles({dir_.Path("out")}, 200, &problems), std::vector<int>{2});
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(dir_.Read("out/00010002.dlo"), "^" + dir_.Path("out/kxsent.00010002/Q.UQU") + "\r\n^" + r + "\r\n");
  const std::string own = dir_.Path("out/kxsent.00010003/Q.UQU");
  EXPECT_EQ(dir_.Read("out/00010003.flo"), "#" + q + "\n^" + own + "\n");
  EXPECT_EQ(dir_.Read("out/kxsent.00010003/Q.UQU"), "query");
  EXPECT_TRUE(dir_.Exists("out/Q.UQU")) << "a line still names it";
  EXPECT_FALSE(dir_.Exists("out/00010003.bsy"));
  // A line sending its own link is left as it is by the next run (no second link).
  EXPECT_EQ(SeparateSharedFlowFiles({dir_.Path("out")}, 200, &problems), std::vector<int>{0});
  EXPECT_EQ(dir_.Read("out/00010003.flo"), "#" + q + "\n^" + own + "\n");
  EXPECT_FALSE(dir_.Exists("out/kxsent.00010003.1"));
  // Once the mailer has sent the link, the next run removes its empty directory.
  unlink(own.c_str());
  EXPECT_EQ(SeparateSharedFlowFiles({dir_.Path("out")}, 200, &problems), std::vector<int>{0});
  EXPECT_FALSE(dir_.Exists("out/kxsent.00010003"));
}

// A run stopped between making a link and rewriting its line leaves a link no
// line names. The next run lets a line whose file is gone send it, and
// removes one whose line still sends the shared file, or that no board needs.
TEST_F(SentCleanupTest, ALinkAStoppedRunLeftIsSentOrRemoved) {
  const std::string shared = dir_.Path("out/S.UFO"), gone = dir_.Path("out/G.UQU");
  ASSERT_TRUE(dir_.Write("out/S.UFO", "bundle"));
  ASSERT_TRUE(dir_.Write("out/kxsent.00010002/S.UFO", "bundle"));
  ASSERT_TRUE(dir_.Write("out/00010002.flo", "^" + shared + "\n"));
  ASSERT_TRUE(dir_.Write("out/kxsent.00010003.1/G.UQU", "query"));
  ASSERT_TRUE(dir_.Write("out/00010003.dlo", "^" + gone + "\r\n"));
  ASSERT_TRUE(dir_.Write("out/kxsent.00010004/OLD.UEP", "reply"));
  std::vector<std::string> problems;
  EXPECT_EQ(SeparateSharedFlowFiles({dir_.Path("out")}, 200, &problems), std::vector<int>{1});
  EXPECT_TRUE(problems.empty()) << problems[0];
  EXPECT_EQ(dir_.Read("out/00010002.flo"), "^" + shared + "\n");
  EXPECT_EQ(dir_.Read("out/00010003.dlo"), "^" + dir_.Path("out/kxsent.00010003.1/G.UQU") + "\r\n");
  EXPECT_EQ(dir_.Read("out/kxsent.00010003.1/G.UQU"), "query");
  for (const char* left : {"out/kxsent.00010002", "out/kxsent.00010004", "out/00010002.bsy", "out/00010003.bsy"})
    EXPECT_FALSE(dir_.Exists(left)) << left;
}

// A bundle for boards of two zones: crashmail copies it once into the default
// zone's outbound and lists that copy in both zones' flow files.
TEST_F(SentCleanupTest, AFileSharedAcrossZonesGetsALinkInTheOtherZone) {
  ASSERT_TRUE(dir_.Write("out/B.UFO", "bundle"));
  ASSERT_TRUE(dir_.Write("out.003/.keep", ""));
  const std::string b = dir_.Path("out/B.UFO");
  ASSERT_TRUE(dir_.Write("out/00010002.flo", "^" + b + "\n"));
  ASSERT_TRUE(dir_.Write("out.003/00050007.flo", "^" + b + "\n"));
  std::vector<std::string> problems;
  // The zone-2 outbound named again by another path is read once.
  struct stat a, l;
  ASSERT_EQ(stat(b.c_str(), &a), 0);
  EXPECT_EQ(SeparateSharedFlowFiles({dir_.Path("out"), dir_.Path("out.003"), dir_.Path("out/.")}, 200, &problems),
            (std::vector<int>{1, 1, 0}));
  EXPECT_TRUE(problems.empty());
  const std::string mine = dir_.Path("out/kxsent.00010002/B.UFO"), own = dir_.Path("out.003/kxsent.00050007/B.UFO");
  EXPECT_EQ(dir_.Read("out/00010002.flo"), "^" + mine + "\n");
  EXPECT_EQ(dir_.Read("out.003/00050007.flo"), "^" + own + "\n");
  ASSERT_EQ(stat(own.c_str(), &l), 0);
  EXPECT_EQ(a.st_ino, l.st_ino);
  EXPECT_FALSE(dir_.Exists("out/B.UFO")) << "no line names the shared copy any more";
  // The first zone's session deletes its link; the other zone's is still whole.
  unlink(mine.c_str());
  EXPECT_EQ(dir_.Read("out.003/kxsent.00050007/B.UFO"), "bundle");
}

// crashmail found the other board busy: its copy waits as NAME.orphan and
// is listed under NAME at a later run, by then sent and deleted for the first.
TEST_F(SentCleanupTest, AFileAnotherBoardStillAwaitsAsAnOrphanGetsALinkOfItsOwn) {
  ASSERT_TRUE(dir_.Write("out/Q.UQU", "query"));
  ASSERT_TRUE(dir_.Write("out/Q.UQU.orphan", "query"));
  const std::string q = dir_.Path("out/Q.UQU");
  ASSERT_TRUE(dir_.Write("out/00010003.flo", "^" + q + "\n"));
  std::vector<std::string> problems;
  EXPECT_EQ(SeparateSharedFlowFiles({dir_.Path("out")}, 200, &problems), std::vector<int>{1});
  EXPECT_TRUE(problems.empty());
  const std::string own = dir_.Path("out/kxsent.00010003/Q.UQU");
  EXPECT_EQ(dir_.Read("out/00010003.flo"), "^" + own + "\n");
  // The first board's session deletes its link; the name the orphan is listed under stays.
  unlink(own.c_str());
  EXPECT_EQ(dir_.Read("out/Q.UQU"), "query");
}

// A packet header addressed to zone:net/node (type 2+: the zone at 48).
std::string PacketHeader(int zone, int net, int node) {
  std::string h(kPacketHeaderSize, '\0');
  std::span<char> b(h.data(), h.size());
  PutLeU16(b, 2, static_cast<uint16_t>(node));
  PutLeU16(b, 22, static_cast<uint16_t>(net));
  PutLeU16(b, 48, static_cast<uint16_t>(zone));
  return h;
}

// A crashmail stopped between packing echomail and listing it: the bundle
// or packet goes into the flow file of the board its packet is addressed to.
TEST_F(SentCleanupTest, EchomailNoFlowFileNamesIsListedForTheBoardItIsFor) {
  if (access("/usr/bin/zip", X_OK) != 0 || access("/usr/bin/unzip", X_OK) != 0) GTEST_SKIP() << "no zip";
  ASSERT_TRUE(dir_.Write("out.003/.keep", ""));
  ASSERT_TRUE(dir_.Write("pkt/0000abcd.pkt", PacketHeader(2, 1, 4) + "messages"));
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", dir_.Path("out/6b3bb40b.su1"), dir_.Path("pkt/0000abcd.pkt")}).Ok());
  ASSERT_TRUE(dir_.Write("out/3bb88902.pkt", PacketHeader(3, 1, 5) + "messages"));
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", dir_.Path("out/6b3bb40b.mo0"), dir_.Path("pkt/0000abcd.pkt")}).Ok());
  const std::string listed = dir_.Path("out/6b3bb40b.mo0"), su1 = dir_.Path("out/6b3bb40b.su1");
  ASSERT_TRUE(dir_.Write("out/00010002.flo", "^" + listed + "\n"));
  ASSERT_TRUE(dir_.Write("out/00010004.flo", "#" + dir_.Path("out/other.su0")));
  // One a crashmail stopped while it wrote the packet carries nothing.
  ASSERT_TRUE(dir_.Write("pkt/3bbdc100.pkt", ""));
  ASSERT_TRUE(RunProcess({"zip", "-j", "-q", dir_.Path("out/6b3bbdc2.su4"), dir_.Path("pkt/3bbdc100.pkt")}).Ok());
  std::vector<std::string> problems, removed;
  std::vector<std::string> done =
      ListUnlistedMail({dir_.Path("out"), dir_.Path("out.003")}, 200, &removed, &problems);
  EXPECT_TRUE(problems.empty()) << problems[0];
  EXPECT_EQ(removed, std::vector<std::string>{dir_.Path("out/6b3bbdc2.su4")});
  EXPECT_FALSE(dir_.Exists("out/6b3bbdc2.su4"));
  EXPECT_EQ(done, (std::vector<std::string>{dir_.Path("out/3bb88902.pkt"), su1}));
  EXPECT_EQ(dir_.Read("out/00010004.flo"), "#" + dir_.Path("out/other.su0") + "\n^" + su1 + "\n");
  EXPECT_EQ(dir_.Read("out.003/00010005.flo"), "^" + dir_.Path("out/3bb88902.pkt") + "\n");
  EXPECT_EQ(dir_.Read("out/00010002.flo"), "^" + listed + "\n") << "a listed bundle is left alone";
  EXPECT_FALSE(dir_.Exists("out/00010004.bsy"));
  // Listed once: the next run finds nothing.
  EXPECT_TRUE(ListUnlistedMail({dir_.Path("out"), dir_.Path("out.003")}, 200, &removed, &problems).empty());
}

// The waits for busy flow files share one budget: a run ends in a known time
// however many boards the mailer is talking to. The sessions under way may
// send the copy their flow files name and delete it at any moment, so the
// board that is not busy gets a link of its own, though its line comes first.
TEST_F(SentCleanupTest, BusyFlowFilesAreLeftAndReportedWithinOneWait) {
  ASSERT_TRUE(dir_.Write("out/Q.UQU", "query"));
  const std::string q = dir_.Path("out/Q.UQU");
  ASSERT_TRUE(dir_.Write("out/00010002.dlo", "^" + q + "\n"));
  for (const char* stem : {"00010003", "00010004", "00010005"}) {
    ASSERT_TRUE(dir_.Write("out/" + std::string(stem) + ".dlo", "^" + q + "\n"));
    ASSERT_TRUE(dir_.Write("out/" + std::string(stem) + ".bsy", "binkd"));
  }
  std::vector<std::string> problems;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SeparateSharedFlowFiles({dir_.Path("out")}, 300, &problems), std::vector<int>{1});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(800)) << "one 300 ms budget, not 300 ms per flow file";
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("busy"), std::string::npos);
  EXPECT_EQ(dir_.Read("out/00010003.bsy"), "binkd");
  EXPECT_EQ(dir_.Read("out/00010002.dlo"), "^" + dir_.Path("out/kxsent.00010002/Q.UQU") + "\n");
  EXPECT_EQ(dir_.Read("out/00010003.dlo"), "^" + q + "\n");
}

TEST_F(SentCleanupTest, AFailedScanRemovesNothing) {
  ASSERT_TRUE(dir_.Write("data/Q.UQU", "query"));
  Message(2, Data("Q.UQU"));
  ASSERT_TRUE(dir_.Write("scan.sh", "#!/bin/sh\nrm -f \"$1\"/*.msg\nexit \"$2\"\n"));
  chmod(dir_.Path("scan.sh").c_str(), 0755);
  std::string log;
  EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("net"), "3"}, &log), 3) << log;
  EXPECT_TRUE(dir_.Exists("data/Q.UQU")) << log;
  EXPECT_NE(log.find("nothing was removed"), std::string::npos) << log;
  EXPECT_EQ(Run({dir_.Path("no-such-scanner")}, &log), 2) << log;

  Message(2, Data("Q.UQU"));
  EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("net"), "0"}, &log), 0) << log;
  EXPECT_FALSE(dir_.Exists("data/Q.UQU")) << log;
  EXPECT_NE(log.find("Sent, removed " + Data("Q.UQU")), std::string::npos) << log;
  EXPECT_FALSE(dir_.Exists(std::string("data/") + kNotedFile));
}

// The scan starts once the mailer's sessions have ended (crashmail would set
// aside a file for a busy board), and a flag that stays costs one budget.
TEST_F(SentCleanupTest, TheScanWaitsForTheMailersSessionsWithinOneBudget) {
  ASSERT_TRUE(dir_.Write("out/00010003.bsy", "binkd"));
  ASSERT_TRUE(dir_.Write("scan.sh", "#!/bin/sh\ntest ! -e \"$1\"\n"));
  chmod(dir_.Path("scan.sh").c_str(), 0755);
  std::thread session([&] {
    poll(nullptr, 0, 100);
    unlink(dir_.Path("out/00010003.bsy").c_str());
  });
  std::string log;
  EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("out/00010003.bsy")}, &log), 0) << log;
  session.join();
  ASSERT_TRUE(dir_.Write("out/00010003.bsy", "binkd"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("out/00010003.bsy")}, &log), 1) << log;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800)) << log;
  EXPECT_NE(log.find("still holds busy flags"), std::string::npos) << log;
}

// A scan killed after it exported the messages: the next run, whose scan has
// nothing left to export, removes the originals the stopped one noted.
TEST_F(SentCleanupTest, TheNextRunRemovesWhatAStoppedScanExported) {
  ASSERT_TRUE(dir_.Write("data/Q.UQU", "query"));
  ASSERT_TRUE(dir_.Write("data/R.UEP", "reply"));
  Message(2, Data("Q.UQU"));
  ASSERT_TRUE(dir_.Write("scan.sh", "#!/bin/sh\nrm -f \"$1\"/*.msg\nkill -9 $$\n"));
  chmod(dir_.Path("scan.sh").c_str(), 0755);
  std::string log;
  // It had listed a copy for boards of two zones: that is separated all the same.
  ASSERT_TRUE(dir_.Write("out/Q.UQU", "query"));
  ASSERT_TRUE(dir_.Write("out/00010002.flo", "^" + dir_.Path("out/Q.UQU") + "\n"));
  ASSERT_TRUE(dir_.Write("out/00010003.flo", "^" + dir_.Path("out/Q.UQU") + "\n"));
  EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("net")}, &log), 2) << log;
  EXPECT_TRUE(dir_.Exists("data/Q.UQU")) << log;
  EXPECT_EQ(dir_.Read("out/00010003.flo"), "^" + dir_.Path("out/kxsent.00010003/Q.UQU") + "\n") << log;
  Message(3, Data("R.UEP"));
  ASSERT_TRUE(dir_.Write("scan.sh", "#!/bin/sh\nexit 0\n"));
  EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("net")}, &log), 0) << log;
  EXPECT_FALSE(dir_.Exists("data/Q.UQU")) << log;
  EXPECT_TRUE(dir_.Exists("data/R.UEP")) << "its message still waits\n" << log;
}


// kxanswer stopped between a query's messages: the query stays for its next
// run, though the messages written were exported.
TEST_F(SentCleanupTest, AQueryKxanswerDidNotMailToEveryBoardStays) {
  ASSERT_TRUE(dir_.Write("data/Q.UQU", "query"));
  ASSERT_TRUE(dir_.Write("data/R.UEP", "reply"));
  Message(2, Data("Q.UQU"));
  Message(3, Data("R.UEP"));
  ASSERT_TRUE(dir_.Write(std::string("data/") + kMailingNote, "Q.UQU\n"));
  ASSERT_TRUE(dir_.Write("scan.sh", "#!/bin/sh\nrm -f \"$1\"/*.msg\n"));
  chmod(dir_.Path("scan.sh").c_str(), 0755);
  std::string log;
  EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("net")}, &log), 0) << log;
  EXPECT_TRUE(dir_.Exists("data/Q.UQU")) << log;
  EXPECT_FALSE(dir_.Exists("data/R.UEP")) << log;
  EXPECT_NE(log.find("Kept Q.UQU"), std::string::npos) << log;
}

// A session the mailer ran with one board while the scan ended sent the copy
// crashmail listed for two boards and deleted it: the other board's line gets
// a link to the original, which then goes.
TEST_F(SentCleanupTest, ACopyASessionSentBeforeItWasSeparatedIsLinkedFromTheOriginal) {
  ASSERT_TRUE(dir_.Write("data/Q.UQU", "query\n"));
  Message(2, Data("Q.UQU"), kAttachAttributes, 2);
  Message(3, Data("Q.UQU"), kAttachAttributes, 3);
  ASSERT_TRUE(dir_.Write("scan.sh", "#!/bin/sh\nrm -f \"$1\"/*.msg\nprintf '^%s\\n' \"$2\"/Q.UQU > \"$2\"/00010003.flo\n"));
  chmod(dir_.Path("scan.sh").c_str(), 0755);
  std::string log;
  EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("net"), dir_.Path("out")}, &log), 0) << log;
  EXPECT_EQ(dir_.Read("out/00010003.flo"), "^" + dir_.Path("out/kxsent.00010003/Q.UQU") + "\n") << log;
  EXPECT_EQ(dir_.Read("out/kxsent.00010003/Q.UQU"), "query\n") << log;
  EXPECT_FALSE(dir_.Exists("data/Q.UQU")) << log;
}

// crashmail on a full disk: it leaves a short copy of a query, or a whole one
// it could not list, lists it for no board and deletes the message. That
// message is written back for the next scan and the query stays; the board
// whose flow file lists a whole copy gets no second message.
TEST_F(SentCleanupTest, AMessageWhoseFileCrashmailCouldNotCopyIsWrittenBack) {
  struct Case {
    const char* what;
    const char* copy;  // what the scan leaves in the outbound as Q.UQU
  } cases[] = {{"a torn copy", ": > \"$2\"/Q.UQU\n"}, {"a whole copy no flow line names", "echo query > \"$2\"/Q.UQU\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dir_.Write("data/Q.UQU", "query\n"));
    Message(2, Data("Q.UQU"), kAttachAttributes, 2);
    Message(3, Data("Q.UQU"), kAttachAttributes, 3);
    const std::string before = dir_.Read("net/2.msg");
    ASSERT_TRUE(dir_.Write("scan.sh", std::string("#!/bin/sh\nrm -f \"$1\"/*.msg\n") + c.copy +
                                      "mkdir -p \"$2\"/kxsent.00010003 && echo query > \"$2\"/kxsent.00010003/Q.UQU\n"
                                      "printf '^%s\\n' \"$2\"/kxsent.00010003/Q.UQU > \"$2\"/00010003.flo\n"));
    chmod(dir_.Path("scan.sh").c_str(), 0755);
    std::string log;
    EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("net"), dir_.Path("out")}, &log), 0) << log;
    EXPECT_TRUE(dir_.Exists("data/Q.UQU")) << log;
    EXPECT_EQ(dir_.Read("net/2.msg"), before) << log;
    EXPECT_FALSE(dir_.Exists("net/3.msg")) << log;
    EXPECT_FALSE(dir_.Exists("out/Q.UQU")) << "a copy no flow file names\n" << log;
    EXPECT_NE(log.find("Wrote 2.msg back"), std::string::npos) << log;

    // The next scan copies it whole and lists it: the query goes.
    ASSERT_TRUE(dir_.Write("scan.sh", "#!/bin/sh\nrm -f \"$1\"/*.msg\ncp " + Data("Q.UQU") +
                                          " \"$2\"/Q.UQU\nprintf '^%s\\n' \"$2\"/Q.UQU > \"$2\"/00010002.flo\n"));
    EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("net"), dir_.Path("out")}, &log), 0) << log;
    EXPECT_FALSE(dir_.Exists("data/Q.UQU")) << log;
    EXPECT_FALSE(dir_.Exists("net/2.msg")) << log;
    EXPECT_TRUE(dir_.Exists("out/Q.UQU")) << "listed, so kept for the mailer\n" << log;
    std::filesystem::remove_all(dir_.Path("out"));
    std::filesystem::create_directories(dir_.Path("out"));
  }
  // A whole copy crashmail keeps for a board it found busy (NAME.orphan) is
  // listed by its next run: no message is written back, the copy stays.
  ASSERT_TRUE(dir_.Write("data/Q.UQU", "query\n"));
  Message(2, Data("Q.UQU"), kAttachAttributes, 2);
  ASSERT_TRUE(dir_.Write("scan.sh", "#!/bin/sh\nrm -f \"$1\"/*.msg\necho query > \"$2\"/Q.UQU\n"
                                    "echo query > \"$2\"/Q.UQU.orphan\n"));
  std::string log;
  EXPECT_EQ(Run({dir_.Path("scan.sh"), dir_.Path("net"), dir_.Path("out")}, &log), 0) << log;
  EXPECT_FALSE(dir_.Exists("net/2.msg")) << log;
  EXPECT_TRUE(dir_.Exists("out/Q.UQU")) << log;
}

}  // namespace
}  // namespace kx
