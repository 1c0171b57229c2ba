#include "interbbs/answer_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/applied_store.h"
#include "common/batch_journal.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/sighting.h"
#include "common/text.h"
#include "common/sha256.h"
#include "interbbs/answer_progress.h"
#include "interbbs/exchange_names.h"
#include "interbbs/mail_config.h"
#include "interbbs/netmail.h"
#include "interbbs/reply_collect.h"
#include "interbbs/sent_cleanup.h"
#include "interbbs/test_dir.h"

namespace kx {
namespace {

// A board with data/, net/ and in/ and a clock stopped at 14 March 1996 10:15:07.
class AnswerRunTest : public testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.Path("data");
    ASSERT_TRUE(dir_.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + data_ + "\r\n" +
                                                dir_.Path("net") + "/\r\n" + dir_.Path("in") + "\r\n"));
    ASSERT_TRUE(dir_.Write("data/node.dat", "1\r\n234\r\n57\r\n0\r\n"));
    ASSERT_TRUE(dir_.Write("net/.keep", ""));
    ASSERT_TRUE(dir_.Write("in/.keep", ""));
    std::tm t{};
    t.tm_year = 96;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 10;
    t.tm_min = 15;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    options_.workDir = data_;
    std::time_t fixed = mktime(&t);
    options_.now = [fixed] { return fixed; };
    firstCounter_ = static_cast<uint64_t>(fixed / kCounterClockStep) + 1;
  }
  // The name of the k-th reply (from 0) this new board makes.
  std::string Reply(uint64_t k) const { return ExchangeName(BoardTag({"1", "234", "56", "0"}), firstCounter_ + k, ".UEP"); }

  void AddSighting(const std::string& shape, const std::string& comments) {
    SightingRecord r;
    r.shape = shape;
    r.comments = comments;
    // A failed ASSERT in a helper leaves the helper, not the test that called it.
    ASSERT_TRUE(AppendSighting(data_ + "/ufo.dat", r));
  }
  void AddFreeForm(const std::vector<std::string>& body) {
    ASSERT_TRUE(AppendFreeForm(data_ + "/fufo.dat", FreeFormRecordLines("A CALLER", "03-14-1996 10:00:00", "B", body)));
  }
  // The address must bring its own four line ends, since the caller's name is joined straight on.
  // With the other four lines that makes the eight a query needs.
  void AddQuery(const std::string& name, const std::string& caller, const std::string& key,
                const std::string& address = "1\r\n100\r\n7\r\n0\r\n") {
    ASSERT_TRUE(dir_.Write("in/" + name, address + caller + "\r\nKestrix Network\r\n03-14-1996 at 09:00:00\r\n" +
                                             key + "\r\n"));
  }
  int Run() {
    // Plain mode adds no colour sequences, so an escape byte found in out_ can only have come from
    // the text.
    BatchConsole console([this](std::string_view s) { out_ += s; }, BatchConsole::Mode::kPlain);
    return RunAnswer(console, options_, &summary_);
  }
  // The reply files the messages attach, in message-number order.
  std::vector<std::string> AttachedInOrder() const {
    // Sorting on the number puts 10.msg after 9.msg; sorting on the name would put it before
    // 2.msg.
    std::vector<std::pair<int, std::string>> found;
    for (const std::string& name : ListFiles(dir_.Path("net"), "*.msg")) {
      std::string bytes = dir_.Read("net/" + name);
      // In a stored message the subject is a 72-byte field behind two 36-byte names. It ends at
      // its first NUL.
      std::string subject = bytes.substr(72, 72);
      subject.resize(subject.find('\0'));
      // Without a slash rfind gives npos, and npos + 1 is 0, so the whole subject is kept.
      found.emplace_back(std::stoi(name), subject.substr(subject.rfind('/') + 1));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(f.second);
    return names;
  }

  TestDir dir_;
  std::string data_;
  uint64_t firstCounter_ = 0;
  AnswerOptions options_;
  AnswerSummary summary_;
  std::string out_;
};

TEST_F(AnswerRunTest, HundredsOfMatchesInOneSecondGetDistinctNamesAndNoWait) {
  for (int i = 0; i < 300; ++i) AddSighting("LIGHT", "NUMBER " + std::to_string(i));
  AddQuery("q.UQU", "JANE", "LIGHT");
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.repliesWritten, 300);
  std::vector<std::string> names = AttachedInOrder();
  ASSERT_EQ(names.size(), 300u);
  EXPECT_EQ(names[0], Reply(0));
  EXPECT_EQ(names[1], Reply(1));
  EXPECT_EQ(names[299], Reply(299));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Each reply holds its own record, in file order.
  for (int i : {0, 1, 299}) {
    std::string reply = ReadFileBytes(data_ + "/" + names[i]).value_or("");
    EXPECT_NE(reply.find("NUMBER " + std::to_string(i) + " "), std::string::npos) << names[i];
  }
}

// ufo.dat is searched in parts at once on a machine of more cores than one:
// the replies still come in file order, and without a fufo.dat the fixed
// records are answered and the caller is told so once.
TEST_F(AnswerRunTest, MatchesFromEveryPartOfALargeFileComeInFileOrder) {
  const std::set<int> planted = {0, 1100, 2500, 3700, 4999};
  std::string bytes;
  for (int i = 0; i < 5000; ++i) {
    SightingRecord r;
    r.shape = planted.count(i) ? "BOOMERANG" : "LIGHT";
    r.comments = "NUMBER " + std::to_string(i);
    bytes += PackSighting(r);
  }
  ASSERT_TRUE(dir_.Write("data/ufo.dat", bytes));
  AddQuery("q.UQU", "JANE", "BOOMERANG");
  ASSERT_EQ(Run(), 0) << out_;
  std::vector<std::string> names = AttachedInOrder();
  ASSERT_EQ(names.size(), planted.size());
  size_t n = 0;
  for (int i : planted) {
    std::string reply = ReadFileBytes(data_ + "/" + names[n++]).value_or("");
    EXPECT_NE(reply.find("NUMBER " + std::to_string(i) + " "), std::string::npos) << names[n - 1];
  }
  size_t told = 0;
  for (size_t at = out_.find("No free-form database (fufo.dat); fixed records only"); at != std::string::npos;
       at = out_.find("No free-form database", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << out_;
}

TEST_F(AnswerRunTest, RepliesComeQueryByQueryFixedRecordsFirst) {
  AddSighting("DISC", "ONE");
  AddSighting("CIGAR", "TWO");
  AddSighting("DISC", "THREE");
  AddFreeForm({"*", "What?", "", "|ANSWER >| }A CIGAR}"});
  AddFreeForm({"*", "What?", "", "|ANSWER >| }A DISC}"});
  AddQuery("a.UQU", "ANN", "DISC");
  AddQuery("b.UQU", "BOB", "CIGAR");
  ASSERT_EQ(Run(), 0) << out_;
  std::vector<std::string> names = AttachedInOrder();
  ASSERT_EQ(names.size(), 5u);
  // Per reply: the caller it is for, and the record's comments or answer line.
  std::vector<std::string> seen;
  for (const std::string& n : names) {
    auto lines = SplitLines(ReadFileBytes(data_ + "/" + n).value_or(""));
    ASSERT_GE(lines.size(), 8u) << n;
    bool fixed = lines[4].rfind("Shape: ", 0) == 0;
    seen.push_back(lines[2] + " " + Trim(fixed ? lines[14] : lines[lines.size() - 2]));
  }
  // The queries are taken in directory order, each answered whole.
  std::vector<std::string> ann = {"ANN ONE", "ANN THREE", "ANN |ANSWER >| }A DISC}"};
  std::vector<std::string> bob = {"BOB TWO", "BOB |ANSWER >| }A CIGAR}"};
  // Either query may come first in the directory, so the first reply decides which block leads.
  // Replies of the two callers mixed together would still fail.
  std::vector<std::string> expected = seen[0].rfind("ANN", 0) == 0 ? ann : bob;
  for (const std::string& e : seen[0].rfind("ANN", 0) == 0 ? bob : ann) expected.push_back(e);
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(dir_.Exists("in/a.UQU"));
  EXPECT_FALSE(dir_.Exists("in/b.UQU"));
}

TEST_F(AnswerRunTest, ALongFreeFormRecordIsAnsweredWhole) {
  // One question of 300 lines whose answer, its last line, holds the word.
  std::vector<std::string> body = {"*"};
  for (int i = 0; i < 300; ++i) body.push_back("LINE " + std::to_string(i));
  body.push_back("SAW A TRIANGLE");
  AddFreeForm(body);
  AddQuery("q.UQU", "JANE", "triangle");
  ASSERT_EQ(Run(), 0) << out_;
  std::vector<std::string> names = AttachedInOrder();
  ASSERT_EQ(names.size(), 1u);
  auto lines = SplitLines(ReadFileBytes(data_ + "/" + names[0]).value_or(""));
  ASSERT_EQ(lines.size(), 4u + 4 + 302 + 1);
  EXPECT_EQ(lines[4], "\x01");
  EXPECT_EQ(lines[9], "LINE 0");
  EXPECT_EQ(lines.back(), "\x02");
}

TEST_F(AnswerRunTest, FreeFormRecordsAreFoundWhateverTheirLineEndsAndReadBlocks) {
  // Records in each kind of line end; an answer line's CR LF is cut by the
  // edge of the run's first 256 KiB read, a lone CR ends the second.
  const char* const ends[] = {"\r\n", "\n", "\r"};
  std::string file;
  std::vector<std::string> planted;
  auto add = [&](int i, const std::string& eol, size_t cr_at) {
    const std::string id = "RECORD " + std::to_string(i);
    const bool key = i % 7 == 0;
    if (key) planted.push_back(id);
    const std::string head = "\x01" + eol + "Entered By: X" + eol + id + eol + "B" + eol + "*" + eol + "What?" + eol;
    std::string answer = std::string(key ? "A CIGAR " : "NOTHING ") + std::string(static_cast<size_t>(i % 97) * 3, 'z');
    if (cr_at) answer.resize(cr_at - file.size() - head.size(), 'y');
    file += head + answer + eol + "\x02" + eol;
  };
  int i = 0;
  for (const size_t edge : {size_t{256 * 1024}, size_t{512 * 1024}}) {
    for (; file.size() < edge - 500; ++i) add(i, ends[i % 3], 0);
    add(i * 7, edge == 256 * 1024 ? "\r\n" : "\r", edge - 1);
    ASSERT_EQ(file[edge - 1], '\r');
    ++i;
  }
  for (const int last = i + 40; i < last; ++i) add(i, ends[i % 3], 0);
  ASSERT_TRUE(dir_.Write("data/fufo.dat", file));
  AddQuery("q.UQU", "JANE", "cigar");
  ASSERT_EQ(Run(), 0) << out_;
  std::vector<std::string> seen;
  for (const std::string& n : AttachedInOrder()) {
    auto lines = SplitLines(ReadFileBytes(data_ + "/" + n).value_or(""));
    ASSERT_GE(lines.size(), 12u) << n;
    EXPECT_EQ(lines[4], "\x01") << n;
    EXPECT_EQ(lines.back(), "\x02") << n;
    seen.push_back(lines[6]);
  }
  EXPECT_EQ(seen, planted);
}

TEST_F(AnswerRunTest, UntrustedQueryValuesAreCutToTheirFields) {
  AddSighting("DISC", "ONE");
  AddQuery("q.UQU", "EVIL\x1b[2J NAME ../../etc/passwd " + std::string(60, 'X'), "DISC",
           "1;rm -rf /\r\n100\r\n7\r\n0\r\n");
  ASSERT_EQ(Run(), 0) << out_;
  std::vector<std::string> names = AttachedInOrder();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], Reply(0));
  auto lines = SplitLines(ReadFileBytes(data_ + "/" + names[0]).value_or(""));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], ("EVIL[2J NAME ../../etc/passwd " + std::string(60, 'X')).substr(0, 36));
  EXPECT_EQ(out_.find('\x1b'), std::string::npos);
  EXPECT_NE(out_.find("Sending " + Reply(0) + " 1:100/7.0"), std::string::npos) << out_;
}

// A query set aside needs the sysop: the others are answered, and the run
// ends with exit code 1.
TEST_F(AnswerRunTest, QueryWithANumberBeyond16BitsIsSetAside) {
  AddSighting("DISC", "ONE");
  AddQuery("q.UQU", "JANE", "DISC", "1\r\n100000\r\n7\r\n0\r\n");
  AddQuery("r.UQU.1", "JOHN", "DISC", "1\r\n100000\r\n8\r\n0\r\n");
  AddQuery("good.UQU", "JOAN", "DISC");
  EXPECT_EQ(Run(), 1) << out_;
  EXPECT_EQ(summary_.queriesSetAside, 2);
  EXPECT_EQ(summary_.queriesAnswered, 1);
  EXPECT_EQ(summary_.repliesWritten, 1);
  EXPECT_TRUE(dir_.Exists("in/q.BAD"));
  EXPECT_TRUE(dir_.Exists("in/r.BAD")) << "binkd's number goes with the extension";
  EXPECT_NE(out_.find("32767"), std::string::npos);
  EXPECT_NE(out_.find("Finished with 2 problems: see the lines above"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("DONE! No Errors Detected"), std::string::npos) << out_;
}

// binkd stores a file whose name is taken in its inbound as NAME.N: such
// queries are answered, and such replies move in under a .UEP name the door finds.
TEST_F(AnswerRunTest, BinkdsNumberedFilesAreRead) {
  AddSighting("DISC", "ONE");
  AddQuery("03140900.UQU", "ANN", "DISC");
  AddQuery("03140900.UQU.1", "BOB", "DISC", "1\r\n100\r\n8\r\n0\r\n");  // another board, the same second
  ASSERT_TRUE(dir_.Write("in/C1NE0001.UEP", "first"));
  ASSERT_TRUE(dir_.Write("in/C1NE0001.UEP.1", "second"));
  ASSERT_TRUE(dir_.Write("in/J9RK0001.uep.3", "third"));
  ASSERT_TRUE(dir_.Write("in/J9RK0002.UEP.BAD", "set aside before"));
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.queriesAnswered, 2);
  EXPECT_EQ(summary_.repliesCollected, 3);
  std::set<std::string> replies;
  for (const std::string& n : ListFiles(data_, "*")) {
    if (n.size() < 4 || Upper(n.substr(n.size() - 4)) != ".UEP") continue;
    EXPECT_EQ(n.size(), 12u) << n;
    replies.insert(dir_.Read("data/" + n));
  }
  EXPECT_EQ(dir_.Read("data/J9RK0001.uep"), "third");
  EXPECT_TRUE(replies.count("first") && replies.count("second")) << out_;
  std::vector<std::string> left = ListFiles(dir_.Path("in"), "*");
  EXPECT_EQ(left, std::vector<std::string>{"J9RK0002.UEP.BAD"});
}

TEST_F(AnswerRunTest, ARecordWithoutItsEndLineGetsNoReply) {
  // The file is written directly because the record must have its start line but no \x02 line.
  ASSERT_TRUE(dir_.Write("data/fufo.dat", "\x01\r\nEntered By: X\r\nDISC\r\n"));
  AddQuery("q.UQU", "JANE", "DISC");
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.repliesWritten, 0);
  EXPECT_EQ(summary_.queriesAnswered, 1);
}

TEST_F(AnswerRunTest, ReplyMeetingAWaitingReplyIsRenamed) {
  ASSERT_TRUE(dir_.Write("data/07140710.UEP", "for a caller here"));
  ASSERT_TRUE(dir_.Write("in/07140710.uep", "just arrived"));
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.repliesCollected, 1);
  EXPECT_EQ(dir_.Read("data/07140710.UEP"), "for a caller here");
  // The newcomer takes the next number and keeps its lower-case extension.
  EXPECT_EQ(dir_.Read("data/07140711.uep"), "just arrived");
  EXPECT_FALSE(dir_.Exists("in/07140710.uep"));
}

// The .UEP files of data/ and their bytes.
std::multiset<std::string> RepliesIn(const TestDir& dir) {
  std::multiset<std::string> out;
  for (const std::string& n : ListFiles(dir.Path("data"), "*.UEP")) out.insert(dir.Read("data/" + n));
  return out;
}

// A mailer stopped before it saw the other side's confirmation sends a file
// again: a reply whose bytes were collected before is deleted, never stored.
TEST_F(AnswerRunTest, AReplyDeliveredAgainIsCollectedOnce) {
  const std::string reply = "From : KESTRIX Query @ 1:234/57.0\r\nDate : x\r\nJOHN DOE\r\n";
  struct Case {
    const char* what;
    bool door_took_it;  // the door showed the first copy and deleted it before the second came
    const char* again;  // the second copy's name in in/
  } cases[] = {
      {"sent again after its caller saw it", true, "C1NE0001.UEP"},
      {"sent again while it waits for its caller", false, "C1NE0001.UEP"},
      {"sent again under binkd's number", false, "C1NE0001.UEP.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : ListFiles(data_, "*")) unlink((data_ + "/" + f).c_str());
    SetUp();
    ASSERT_TRUE(dir_.Write("in/C1NE0001.UEP", reply));
    ASSERT_EQ(Run(), 0) << out_;
    ASSERT_EQ(RepliesIn(dir_), std::multiset<std::string>{reply});
    if (c.door_took_it) {
      ASSERT_EQ(unlink(dir_.Path("data/C1NE0001.UEP").c_str()), 0);
    }
    ASSERT_TRUE(dir_.Write(std::string("in/") + c.again, reply));
    summary_ = {};
    out_.clear();
    ASSERT_EQ(Run(), 0) << out_;
    EXPECT_EQ(summary_.repliesCollected, 0);
    EXPECT_EQ(summary_.repliesPassed, 1);
    EXPECT_EQ(RepliesIn(dir_).size(), c.door_took_it ? 0u : 1u);
    EXPECT_NE(out_.find("Reply " + dir_.Path("in") + "/" + c.again + " was collected before: deleted"),
              std::string::npos)
        << out_;
    EXPECT_TRUE(ListFiles(dir_.Path("in"), "*.UEP*").empty());
  }
  // Two copies in one run: the first goes in.
  ASSERT_TRUE(dir_.Write("in/J9RK0001.UEP", "another"));
  ASSERT_TRUE(dir_.Write("in/J9RK0001.UEP.1", "another"));
  summary_ = {};
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.repliesCollected, 1);
  EXPECT_EQ(summary_.repliesPassed, 1);
  EXPECT_EQ(dir_.Read("data/J9RK0001.UEP"), "another");
}

// What a run stopped while collecting leaves in data/ under a hidden name is
// moved in by the next run, and a copy that came again meanwhile is passed by.
TEST_F(AnswerRunTest, AReplyAStoppedRunWasCollectingGoesInOnce) {
  const std::string reply = "From : KESTRIX Query @ 1:234/57.0\r\nDate : x\r\nJOHN DOE\r\n";
  const std::string hidden = std::string(kCollectingPrefix) + DigestHex(Sha256Of(reply)).substr(0, 16) + "-C1NE0001.UEP";
  struct Case {
    const char* what;
    const char* left;  // the file the stopped run left in data/
    bool entered;      // and whether the reply's digest went into the store
  } cases[] = {
      {"moved out of the inbound, not entered", ".in", false},
      {"entered, not yet moved on", ".in", true},
      {"copied from another file system half way", ".in.part", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(data_))
      if (e.path().filename() != "MAIL.CFG" && e.path().filename() != "node.dat") std::filesystem::remove(e.path());
    const bool part = std::string(c.left) == ".in.part";
    ASSERT_TRUE(dir_.Write("data/" + hidden + c.left, part ? reply.substr(0, 9) : reply));
    if (c.entered) {
      AppliedStore store(data_);
      ASSERT_TRUE(store.Load());
      store.Add(AppliedKind::kCollectedReply, Sha256Of(reply));
      ASSERT_TRUE(store.Commit());
    }
    // The mailer sent it again; after a stopped copy it is still in the inbound.
    ASSERT_TRUE(dir_.Write("in/C1NE0001.UEP", reply));
    summary_ = {};
    out_.clear();
    ASSERT_EQ(Run(), 0) << out_;
    EXPECT_EQ(RepliesIn(dir_), std::multiset<std::string>{reply}) << out_;
    EXPECT_EQ(summary_.repliesPassed, part ? 0 : 1) << out_;
    EXPECT_TRUE(ListFiles(dir_.Path("in"), "*").empty());
    for (const auto& e : std::filesystem::directory_iterator(data_))
      EXPECT_FALSE(e.path().filename().string().starts_with(kCollectingPrefix)) << e.path();
  }
}

TEST_F(AnswerRunTest, ADirectoryTheRunCannotUseIsRefusedAtStart) {
  struct Case {
    const char* what;
    std::string data;     // the data directory, under the test's directory
    bool inbound_exists;  // false: in/ is missing
    bool inbound_file;    // in/ is a plain file
    const char* error;
  } cases[] = {
      {"a blank in the data path", "my data", true, false, "holds a blank"},
      {"a data path too long for a subject", std::string(70, 'd'), true, false, "too long for a file-attach subject"},
      {"no inbound directory", "data", false, false, "ERROR: the inbound directory "},
      {"an inbound file", "data", false, true, "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string data = dir.Path(c.data);
    ASSERT_TRUE(dir.Write(c.data + "/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + data + "\r\n" +
                                                   dir.Path("net") + "\r\n" + dir.Path("in") + "\r\n"));
    ASSERT_TRUE(dir.Write(c.data + "/node.dat", "1\r\n234\r\n57\r\n0\r\n"));
    ASSERT_TRUE(dir.Write(c.data + "/ufo.dat", ""));
    ASSERT_TRUE(dir.Write(c.data + "/QUERY.UQU", "1\r\n234\r\n56\r\n0\r\nJ\r\nKestrix Network\r\nx\r\nKEY\r\n"));
    ASSERT_TRUE(dir.Write("net/.keep", ""));
    if (c.inbound_exists) {
      ASSERT_TRUE(dir.Write("in/.keep", ""));
    }
    if (c.inbound_file) {
      ASSERT_TRUE(dir.Write("in", "not a directory"));
    }
    options_.workDir = data;
    out_.clear();
    EXPECT_EQ(Run(), 1) << out_;
    EXPECT_NE(out_.find(c.error), std::string::npos) << out_;
    EXPECT_EQ(out_.find("DONE! No Errors Detected"), std::string::npos) << out_;
    EXPECT_TRUE(ListFiles(dir.Path("net"), "*.msg").empty()) << "nothing is mailed";
  }
}

// A run that fails (or is stopped) between a query's messages leaves the
// query noted, so that kxsent keeps it for the next run, which mails it to
// every board; a whole run removes the note.
TEST_F(AnswerRunTest, AQueryNotMailedToEveryBoardStaysNoted) {
  ASSERT_TRUE(dir_.Write("data/node.dat", "1\r\n234\r\n57\r\n0\r\n1\r\n234\r\n58\r\n0\r\n"));
  ASSERT_TRUE(dir_.Write("data/Q.UQU", "1\r\n234\r\n56\r\n0\r\nJ\r\nKestrix Network\r\nx\r\nKEY\r\n"));
  ASSERT_TRUE(dir_.Write("net/32766.msg", "someone else's"));  // room for one message
  EXPECT_EQ(Run(), 1) << out_;
  EXPECT_EQ(ListFiles(dir_.Path("net"), "*.msg").size(), 2u) << out_;
  EXPECT_EQ(dir_.Read(std::string("data/") + kMailingNote), "Q.UQU\n");

  ASSERT_EQ(unlink(dir_.Path("net/32766.msg").c_str()), 0);
  ASSERT_EQ(unlink(dir_.Path("net/32767.msg").c_str()), 0);
  out_.clear();
  EXPECT_EQ(Run(), 0) << out_;
  EXPECT_EQ(AttachedInOrder(), (std::vector<std::string>{"Q.UQU", "Q.UQU"})) << out_;
  EXPECT_FALSE(dir_.Exists(std::string("data/") + kMailingNote));
}

TEST_F(AnswerRunTest, TheSameQueryArrivingAgainIsAnsweredOnce) {
  AddSighting("DISC", "ONE LIGHT");
  AddQuery("03140900.UQU", "JANE ROE", "LIGHT");
  ASSERT_EQ(Run(), 0) << out_;
  ASSERT_EQ(summary_.repliesWritten, 1);
  AddQuery("03140901.UQU", "JANE ROE", "LIGHT");  // the same bytes, mailed again
  summary_ = {};
  out_.clear();
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.repliesWritten, 0);
  EXPECT_NE(out_.find("Query 03140901.UQU was answered before: deleted"), std::string::npos) << out_;
  EXPECT_FALSE(dir_.Exists("in/03140901.UQU"));
  EXPECT_EQ(ListFiles(dir_.Path("net"), "*.msg").size(), 1u);

  // Two copies in one run (binkd stores the second as NAME.UQU.1).
  AddQuery("03140902.UQU", "JOHN DOE", "LIGHT");
  AddQuery("03140902.UQU.1", "JOHN DOE", "LIGHT");
  summary_ = {};
  out_.clear();
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.repliesWritten, 1) << out_;
  EXPECT_TRUE(ListFiles(dir_.Path("in"), "*.UQU*").empty()) << out_;
}

// A stopped run's note for the query waiting in in/, with one reply of the
// block in each state a kill can leave.
TEST_F(AnswerRunTest, AStoppedRunsBlockIsSettledAndTheRestAnswered) {
  for (const char* shape : {"ONE", "TWO", "THREE", "FOUR"}) AddSighting(shape, "A LIGHT");
  AddQuery("03140900.UQU", "JANE ROE", "LIGHT");
  const std::string query = dir_.Read("in/03140900.UQU");
  const std::string own = "From : KESTRIX Query @ 1:234/56.0\r\nDate : x\r\nJANE ROE\r\n";
  struct Case {
    const char* what;
    int phase;
    bool file_left;     // the reply file of record 1 is there
    bool message_left;  // and its message
    int messages;       // messages afterwards, for the four records
    bool file_after;    // the first reply file is still there afterwards
  } cases[] = {
      {"files being made: the made one goes, all four are made", 1, true, false, 4, false},
      {"messages being written, one written", 2, true, true, 4, true},
      {"messages being written, one missing: it is sent", 2, true, false, 4, true},
      {"messages being written, the mailer took one", 2, false, false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : ListFiles(dir_.Path("net"), "*.msg")) unlink(dir_.Path("net/" + f).c_str());
    for (const std::string& f : ListFiles(data_, "*.UEP")) unlink((data_ + "/" + f).c_str());
    unlink((data_ + "/kxstore.dat").c_str());
    ASSERT_TRUE(dir_.Write("in/03140900.UQU", query));
    AnswerProgress p;
    p.query = DigestHex(Sha256Of(query));
    p.phase = c.phase;
    p.block = {{true, 1, "11111111.UEP"}};
    ASSERT_TRUE(dir_.Write("data/kxanswer.run", EncodeAnswerProgress(p)));
    if (c.file_left) {
      ASSERT_TRUE(dir_.Write("data/11111111.UEP", own));
    }
    if (c.message_left) {
      StoredMessage m;
      m.subject = data_ + "/11111111.UEP";
      ASSERT_TRUE(dir_.Write("net/2.msg", StoredMessageBytes(m)));
    }
    summary_ = {};
    out_.clear();
    ASSERT_EQ(Run(), 0) << out_;
    EXPECT_EQ(ListFiles(dir_.Path("net"), "*.msg").size(), static_cast<size_t>(c.messages)) << out_;
    EXPECT_EQ(dir_.Exists("data/11111111.UEP"), c.file_after);
    // Every message attaches a reply file that is there, each its own.
    std::vector<std::string> attached = AttachedInOrder();
    std::sort(attached.begin(), attached.end());
    EXPECT_EQ(std::adjacent_find(attached.begin(), attached.end()), attached.end());
    for (const std::string& a : attached) EXPECT_TRUE(dir_.Exists("data/" + a)) << a;
    EXPECT_FALSE(dir_.Exists("data/kxanswer.run"));
    EXPECT_FALSE(dir_.Exists("data/kxanswer.run.new")) << "the note's scratch file is left behind";
    EXPECT_FALSE(dir_.Exists("in/03140900.UQU"));
  }
}

TEST_F(AnswerRunTest, DataPathMustBeTheWorkingDirectory) {
  ASSERT_TRUE(dir_.Write("other/x", ""));
  options_.workDir = dir_.Path("other");
  // The copy lets the run find a MAIL.CFG in its working directory, so the error comes from the
  // data path named inside it.
  ASSERT_TRUE(dir_.Write("other/MAIL.CFG", dir_.Read("data/MAIL.CFG")));
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(out_.find("ERROR: MAIL.CFG names " + data_), std::string::npos) << out_;
}

TEST_F(AnswerRunTest, AStoppedTossIsCutBackBeforeAQueryIsAnswered) {
  // A toss stopped after appending one record and before removing its journal:
  // that record goes before the query is answered, so no reply names it.
  AddSighting("DISC", "KEPT");
  AddSighting("DISC", "CUT AWAY");
  JournalEntry cut;
  cut.name = "ufo.dat";
  cut.length = static_cast<int64_t>(kSightingSize);
  cut.batch = static_cast<int64_t>(kSightingSize);
  ASSERT_TRUE(dir_.Write(std::string("data/") + kBatchJournalName, EncodeJournalHeader({cut})));
  AddQuery("03140900.UQU", "JANE ROE", "DISC");
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.repliesWritten, 1);
  EXPECT_EQ(dir_.Read("data/ufo.dat").size(), kSightingSize);
  EXPECT_FALSE(dir_.Exists(std::string("data/") + kBatchJournalName));
}

}  // namespace
}  // namespace kx
