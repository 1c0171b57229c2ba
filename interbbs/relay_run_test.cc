/*
 * Runs RunRelay end to end against a small board built on disk and checks what it leaves behind:
 * databases, queue files, bundles, mail messages, console lines and summary counts. The fixture
 * writes the configuration and node list, and a test then adds queue files, inbound bundles or the
 * work directory of a stopped run before it calls Run. Helpers read the results back through unzip
 * and fixed message offsets. The disk state and options_ carry over from one Run to the next
 * within a test, which is how resuming, duplicates and failed packing are exercised.
 */
#include "interbbs/relay_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/applied_store.h"
#include "common/archiver.h"
#include "common/batch_journal.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/le.h"
#include "common/process.h"
#include "common/record_identity.h"
#include "common/sighting.h"
#include "common/text.h"
#include "interbbs/exchange_names.h"
#include "interbbs/mail_config.h"
#include "interbbs/test_dir.h"

namespace kx {
namespace {

// One stored message as read back.
struct Msg {
  int number = 0;
  std::string from, subject;
  int destNode = 0;
};

// Reads a fixed-width, NUL-padded field. When the field is full and has no NUL, find returns npos
// and the whole width is kept. An offset past the end of b throws, so callers need a buffer at
// least that long.
std::string NulText(const std::string& b, size_t at, size_t width) {
  std::string s = b.substr(at, width);
  return s.substr(0, s.find('\0'));
}

// Equal shapes give byte-equal records, so a test can rebuild an expected record, or its identity,
// from the shape alone. The comment text is derived from the shape too: "E" gives "COMMENT E".
SightingRecord Record(const std::string& shape) {
  SightingRecord r;
  r.shape = shape;
  r.comments = "COMMENT " + shape;
  return r;
}

// A braced list of string literals picks this overload; the vector one below serves lists built at
// run time. Both pack the records back to back with nothing between them, the form in which the
// tests expect ufo.tmp and ufo.dat.
std::string Records(std::initializer_list<const char*> shapes) {
  std::string out;
  for (const char* s : shapes) out += PackSighting(Record(s));
  return out;
}

std::string Records(const std::vector<std::string>& shapes) {
  std::string out;
  for (const std::string& s : shapes) out += PackSighting(Record(s));
  return out;
}

// Only the answer varies, so two calls with the same answer give the same bytes and the same
// identity. Each line ends in CR LF, which lets the result be compared with file contents byte for
// byte.
std::string FreeRecord(const std::string& answer) {
  std::string out;
  for (const std::string& l : FreeFormRecordLines("A CALLER", "03-14-1996 10:00:00", "Far Board",
                                                  {"*", "What?", "", "|ANSWER >| }" + answer + "}"}))
    out += l + "\r\n";
  return out;
}

// Four lines per address: 57 gives 1, 234, 57, 0, read as 1:234/57.0. The same text serves as an
// entry of node.dat, as a bundle's SEENBY.DAT and as the SENDER file of a stopped run.
std::string Address(int node) { return "1\r\n234\r\n" + std::to_string(node) + "\r\n0\r\n"; }

// Board 1:234/56.0 with data/, net/ and in/, its clock stopped at 14 March
// 1996 10:15:07, using the real zip and unzip.
class RelayRunTest : public testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.Path("data");
    // MAIL.CFG holds the board's name, the four address lines, then the data, net and inbound
    // directories, in that order.
    ASSERT_TRUE(dir_.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + data_ + "\r\n" +
                                                dir_.Path("net") + "\r\n" + dir_.Path("in") + "\r\n"));
    // Board 57 alone is the default. It is also the usual sender of inbound bundles, so tests that
    // want records sent on must list another board.
    Nodes({57});
    // The empty file is there to make its directory exist; the same goes for in/ below.
    ASSERT_TRUE(dir_.Write("net/.keep", ""));
    ASSERT_TRUE(dir_.Write("in/.keep", ""));
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 96 and 2 mean March 1996.
    t.tm_year = 96;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 10;
    t.tm_min = 15;
    t.tm_sec = 7;
    // A negative value lets mktime work out daylight saving itself; the zero left by the
    // initializer would claim standard time.
    t.tm_isdst = -1;
    std::time_t fixed = mktime(&t);
    options_.workDir = data_;
    // Captured by value, because the lambda is called from Run after SetUp's locals are gone.
    options_.now = [fixed] { return fixed; };
    // A new board's counter starts one step past the clock.
    first_ = ExchangeName(BoardTag({"1", "234", "56", "0"}), fixed / kCounterClockStep + 1, ".UFO");
  }

  // Replaces the whole node list rather than adding to it. A failed ASSERT in a helper like this
  // leaves the helper, not the test that called it.
  void Nodes(std::initializer_list<int> nodes) {
    std::string text;
    for (int n : nodes) text += Address(n);
    ASSERT_TRUE(dir_.Write("data/node.dat", text));
  }

  // Output and summary are cleared first, so the counts a test reads are those of the latest run
  // and never a total. options_ is not reset: an archiver table or hook stays in force until the
  // test clears it. In these tests 0 is a clean run and 1 one that has something to report, even
  // if records were tossed.
  int Run() {
    out_.clear();
    summary_ = {};
    BatchConsole console([this](std::string_view s) { out_ += s; }, BatchConsole::Mode::kPlain);
    return RunRelay(console, options_, &summary_);
  }

  std::vector<std::string> OutLines() const { return SplitLines(out_); }
  // Matches a whole line exactly; for a part of a line the tests search out_ directly.
  bool Shows(const std::string& line) const {
    auto lines = OutLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  int CountLines(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match only at the start of the line, and the comparison adds 0 or
    // 1 to the count.
    for (const std::string& l : OutLines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  // Builds a bundle in in/ from members given as name -> bytes.
  void Bundle(const std::string& name, const std::map<std::string, std::string>& members) {
    // The members are staged outside in/, so the run finds the finished bundle there and not the
    // loose files.
    std::string src = dir_.Path("src-" + name);
    std::filesystem::create_directories(src);
    // The -j option drops the directory part, so members are stored under their bare names, as the
    // run expects to find them.
    std::vector<std::string> argv = {"zip", "-q", "-j", dir_.Path("in/" + name)};
    // The map yields names in sorted order, which fixes the order in the archive: SEENBY.DAT comes
    // before UFO.TMP. The test that patches the last directory entry depends on this.
    for (const auto& [m, bytes] : members) {
      ASSERT_TRUE(WriteFileBytes(src + "/" + m, bytes));
      argv.push_back(src + "/" + m);
    }
    ASSERT_TRUE(RunProcess(argv).Ok());
    std::filesystem::remove_all(src);
  }

  // Returns what unzip wrote to its standard output. The output goes through a file that is
  // truncated on each call, and error text goes to /dev/null so that warnings don't mix with
  // member bytes. The exit status is not looked at, so a failure shows up as unexpected contents.
  std::string Unzip(const std::vector<std::string>& args) const {
    std::string outFile = dir_.Path("unzip.out");
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProcessOptions o;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    o.stdoutFd = fd;
    o.stderrFd = null;
    std::vector<std::string> argv = {"unzip"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunProcess(argv, o);
    close(fd);
    close(null);
    return ReadFileBytes(outFile).value_or("");
  }
  std::vector<std::string> MembersOf(const std::string& bundle) const {
    // -Z1 lists bare member names, one per line. They are sorted so that a test need not know the
    // order in which the archiver stored them.
    auto names = SplitLines(Unzip({"-Z1", data_ + "/" + bundle}));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string MemberOf(const std::string& bundle, const std::string& member) const {
    // -p writes the member's bytes with no headers, so the result can be compared exactly.
    return Unzip({"-p", data_ + "/" + bundle, member});
  }

  // Takes the sender from offset 0 (36 bytes), the subject from 72 (72 bytes) and the destination
  // node from the two little-endian bytes at 166. A message file must therefore hold at least 168
  // bytes, and its name must start with a number: stoi reads 6 from "6.msg".
  std::vector<Msg> Messages() const {
    std::vector<Msg> out;
    for (const std::string& name : ListFiles(dir_.Path("net"), "*.msg")) {
      std::string b = dir_.Read("net/" + name);
      Msg m;
      m.number = std::stoi(name);
      m.from = NulText(b, 0, 36);
      m.subject = NulText(b, 72, 72);
      m.destNode = LeI16(b, 166);
      out.push_back(m);
    }
    // Sorted by number, because by name 10.msg would come before 9.msg.
    std::sort(out.begin(), out.end(), [](const Msg& a, const Msg& b) { return a.number < b.number; });
    return out;
  }
  // What the work area holds besides its lock.
  std::vector<std::string> WorkLeft() const {
    std::vector<std::string> names;
    // With an error code the iterator of a missing directory is simply the end, so a work area
    // that does not exist counts as empty instead of throwing.
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(data_ + "/.kxrelay", ec))
      if (e.path().filename() != "run.lock") names.push_back(e.path().filename());
    return names;
  }
  std::vector<std::string> Bundles() const {
    auto names = ListFiles(data_, "*.UFO");
    std::sort(names.begin(), names.end());
    return names;
  }

  TestDir dir_;
  std::string data_;
  std::string first_;  // the name of the first bundle this board makes
  // Holds a plain pointer to the archiver table and a hook that may refer to a test's locals, so
  // whatever it points to must outlive the Run calls that use it.
  RelayOptions options_;
  RelaySummary summary_;
  std::string out_;
};

// Each case builds its own board in its own directory and points workDir at it. The refusal has to
// come before any effect: no message written, and the queued record still in place.
TEST_F(RelayRunTest, ADirectoryTheRunCannotUseIsRefusedAtStart) {
  struct Case {
    const char* what;
    // The long case has 70 characters, a slash and a 12-character bundle name, 83 in all. That is
    // over the 72-byte subject field even before the test directory's own path is added.
    std::string data;     // the data directory, under the test's directory
    bool inbound_exists;  // false: in/ is missing
    const char* error;
  } cases[] = {
      {"a blank in the data path", "my data", true, "holds a blank"},
      {"a data path too long for a subject", std::string(70, 'd'), true, "too long for a file-attach subject"},
      {"no inbound directory", "data", false, "ERROR: the inbound directory "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    const std::string data = dir.Path(c.data);
    ASSERT_TRUE(dir.Write(c.data + "/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + data + "\r\n" +
                                                   dir.Path("net") + "\r\n" + dir.Path("in") + "\r\n"));
    ASSERT_TRUE(dir.Write(c.data + "/node.dat", Address(57)));
    // One record's worth of filler is enough, since the check at the end looks at the size of the
    // queue file and not at its contents.
    ASSERT_TRUE(dir.Write(c.data + "/ufo.tmp", std::string(kSightingSize, 'A')));
    ASSERT_TRUE(dir.Write("net/.keep", ""));
    // When this is skipped nothing else creates in/, so the configured inbound path names a
    // directory that is not there.
    if (c.inbound_exists) {
      ASSERT_TRUE(dir.Write("in/.keep", ""));
    }
    options_.workDir = data;
    EXPECT_EQ(Run(), 1) << out_;
    EXPECT_NE(out_.find(c.error), std::string::npos) << out_;
    EXPECT_EQ(out_.find("DONE! No Errors Detected"), std::string::npos) << out_;
    EXPECT_TRUE(ListFiles(dir.Path("net"), "*.msg").empty()) << "nothing is mailed";
    EXPECT_EQ(ReadFileBytes(data + "/ufo.tmp").value_or("").size(), kSightingSize) << "the queue stays";
  }
}

// ---- Outbound ---------------------------------------------------------------

TEST_F(RelayRunTest, OutboundPacksWhatIsQueued) {
  struct Case {
    const char* name;
    bool fixed, free;
    std::vector<std::string> members;  // empty: no bundle
    // The expected number of "Searching" lines: one when free-form records are queued, two when
    // they are not, whether or not UFO.TMP is there.
    int searchLines;
  } const cases[] = {
      {"only FUFO.TMP", false, true, {"FUFO.TMP", "SEENBY.DAT"}, 1},
      {"only UFO.TMP", true, false, {"SEENBY.DAT", "UFO.TMP"}, 2},
      {"both", true, true, {"FUFO.TMP", "SEENBY.DAT", "UFO.TMP"}, 1},
      {"neither", false, false, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data directory. Work state, bundles and messages of the previous case
    // are removed, or the counts of one bundle and one message below would fail.
    std::filesystem::remove_all(data_ + "/.kxrelay");
    for (auto& b : Bundles()) std::filesystem::remove(data_ + "/" + b);
    for (auto& m : ListFiles(dir_.Path("net"), "*.msg")) std::filesystem::remove(dir_.Path("net/" + m));
    if (c.fixed) {
      ASSERT_TRUE(dir_.Write("data/ufo.tmp", Records({"DISC", "CIGAR"})));
    }
    if (c.free) {
      ASSERT_TRUE(dir_.Write("data/fufo.tmp", FreeRecord("A LIGHT")));
    }
    ASSERT_EQ(Run(), 0) << out_;
    EXPECT_EQ(CountLines("Searching " + data_ + " for "), c.searchLines) << out_;
    EXPECT_FALSE(dir_.Exists("data/ufo.tmp"));
    EXPECT_FALSE(dir_.Exists("data/fufo.tmp"));
    // SEENBY.DAT is made for the bundle, so neither spelling of it may be left in the data
    // directory.
    EXPECT_FALSE(dir_.Exists("data/seenby.dat"));
    EXPECT_FALSE(dir_.Exists("data/SEENBY.DAT"));
    if (c.members.empty()) {
      EXPECT_TRUE(Bundles().empty());
      EXPECT_TRUE(Messages().empty());
      continue;
    }
    // One bundle, under the board's next name (the counter goes on from case to case).
    ASSERT_EQ(Bundles().size(), 1u);
    const std::string bundle = Bundles()[0];
    // Only the first four characters, the board's tag, can be compared with first_; the rest
    // changes as the counter moves on between cases.
    EXPECT_EQ(bundle.substr(0, 4), first_.substr(0, 4));
    EXPECT_EQ(MembersOf(bundle), c.members);
    EXPECT_EQ(MemberOf(bundle, "SEENBY.DAT"), "1\r\n234\r\n56\r\n0\r\n");
    if (c.fixed) {
      EXPECT_EQ(MemberOf(bundle, "UFO.TMP"), Records({"DISC", "CIGAR"}));
    }
    if (c.free) {
      EXPECT_EQ(MemberOf(bundle, "FUFO.TMP"), FreeRecord("A LIGHT"));
    }
    EXPECT_EQ(Messages().size(), 1u);
    // Nothing of the work is left behind.
    EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
  }
}

TEST_F(RelayRunTest, ThreeBoardsGetThreeAnnouncesOfOneBundle) {
  Nodes({57, 58, 59});
  // An existing message numbered 5 makes the new ones start at 6. Its 200 zero bytes are long
  // enough for Messages to read, and it sorts first, so the loop below starts at index 1.
  ASSERT_TRUE(dir_.Write("net/5.msg", std::string(200, '\0')));
  ASSERT_TRUE(dir_.Write("data/ufo.tmp", Records({"DISC"})));
  ASSERT_EQ(Run(), 0) << out_;
  auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 4u);  // 5.msg and ours
  std::vector<int> numbers, nodes;
  for (size_t i = 1; i < msgs.size(); ++i) {
    numbers.push_back(msgs[i].number);
    nodes.push_back(msgs[i].destNode);
    EXPECT_EQ(msgs[i].from, "Velmark KESTRIX Announcer V 2.0");
    // The three messages name the same file: the bundle is packed once and attached three times.
    EXPECT_EQ(msgs[i].subject, data_ + "/" + first_);
  }
  EXPECT_EQ(numbers, (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(nodes, (std::vector<int>{57, 58, 59}));
  EXPECT_TRUE(Shows("Sending " + first_ + " 1:234/58.0")) << out_;
  EXPECT_EQ(summary_.announced, 3);
}

TEST_F(RelayRunTest, ARecordQueuedWhileTheRunPacksStaysQueued) {
  ASSERT_TRUE(dir_.Write("data/ufo.tmp", Records({"DISC"})));
  ASSERT_TRUE(dir_.Write("data/fufo.tmp", FreeRecord("ONE")));
  // The hook runs once the queue has been claimed and plays the door adding a caller's entry at
  // that moment. The late records must land in fresh queue files and stay out of the bundle being
  // packed.
  options_.afterClaim = [this] {
    ASSERT_TRUE(AppendSighting(data_ + "/ufo.tmp", Record("LATE")));
    ASSERT_TRUE(AppendFreeForm(data_ + "/fufo.tmp", SplitLines(FreeRecord("LATE"))));
  };
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(MemberOf(first_, "UFO.TMP"), Records({"DISC"}));
  EXPECT_EQ(MemberOf(first_, "FUFO.TMP"), FreeRecord("ONE"));
  EXPECT_EQ(dir_.Read("data/ufo.tmp"), Records({"LATE"}));
  EXPECT_EQ(dir_.Read("data/fufo.tmp"), FreeRecord("LATE"));
}

// Covers a packer that exits with an error and one with no command at all. Each failed run must
// return what it claimed, so queued grows by one LATE per round: two records at first, then three,
// then four, which the last run packs together.
TEST_F(RelayRunTest, AFailingArchiverLeavesTheQueueForTheNextRun) {
  ArchiverTable failing = ArchiverTable::Defaults();
  failing.Set("PKZIP", {"false"});
  std::string queued = Records({"DISC", "CIGAR"});
  ASSERT_TRUE(dir_.Write("data/UFO.TMP", queued));
  ASSERT_TRUE(dir_.Write("data/fufo.tmp", FreeRecord("ONE")));
  ArchiverTable none = ArchiverTable::Defaults();
  none.Set("PKZIP", {});
  for (const ArchiverTable* broken : {&failing, &none}) {
    options_.archivers = broken;
    ino_t queue_inode = 0;
    // Captures the loop's locals by reference, so a new hook is set each round. It notes the inode
    // of the file the late record went into, to prove later that the claimed records were put back
    // into that file and not into a replacement.
    options_.afterClaim = [&] {
      ASSERT_TRUE(AppendSighting(data_ + "/ufo.tmp", Record("LATE")));
      chmod((data_ + "/ufo.tmp").c_str(), 0660);  // as a sysop may share the queue
      struct stat st;
      ASSERT_EQ(stat((data_ + "/ufo.tmp").c_str(), &st), 0);
      queue_inode = st.st_ino;
    };
    EXPECT_EQ(Run(), 1) << out_;
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Bundles().empty());
    EXPECT_NE(out_.find("Cannot pack the bundle: PKZIP"), std::string::npos) << out_;
    EXPECT_TRUE(Shows("UFO.TMP and FUFO.TMP stay queued for the next run")) << out_;
    // The claimed records come back in front of the one queued meanwhile,
    // into the file the door queued it in (same inode, same mode).
    queued += Records({"LATE"});
    EXPECT_EQ(ReadFileBytes(data_ + "/ufo.tmp").value_or(""), queued);
    struct stat late;
    ASSERT_EQ(stat((data_ + "/ufo.tmp").c_str(), &late), 0);
    EXPECT_EQ(late.st_ino, queue_inode);
    // The mask drops the file-type bits and leaves the permission bits to compare.
    EXPECT_EQ(late.st_mode & 07777, 0660u);
    // A journal still here would tell the next run to cut the queue file back, as the roll-back
    // test below shows for ufo.dat.
    EXPECT_FALSE(dir_.Exists(std::string("data/") + kBatchJournalName));
    EXPECT_EQ(dir_.Read("data/fufo.tmp"), FreeRecord("ONE"));
    EXPECT_EQ(WorkLeft(), std::vector<std::string>{});
  }
  options_.archivers = nullptr;
  // Cleared because the hook would queue another LATE and write to a queue_inode that no longer
  // exists.
  options_.afterClaim = nullptr;
  ASSERT_EQ(Run(), 0) << out_;
  // The bundle still has the board's first name, so the two failed runs used up none.
  EXPECT_EQ(MemberOf(first_, "UFO.TMP"), queued);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(ListFiles(data_, "ufo.tmp").empty());
}

TEST_F(RelayRunTest, BundleNamesNeverReplaceAFile) {
  // The name is taken by a file that may differ in letter case alone. The run must treat that as a
  // clash, although a case-sensitive file system would let both exist.
  ASSERT_TRUE(dir_.Write("data/" + Lower(first_), "not a bundle"));
  ASSERT_TRUE(dir_.Write("data/ufo.tmp", Records({"DISC"})));
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(dir_.Read("data/" + Lower(first_)), "not a bundle");
  ASSERT_EQ(Messages().size(), 1u);
  // The subject is the data directory, a slash and the name, hence the one extra character
  // skipped.
  const std::string bundle = Messages()[0].subject.substr(data_.size() + 1);
  EXPECT_NE(Upper(bundle), Upper(first_));
  EXPECT_EQ(bundle.substr(0, 4), first_.substr(0, 4)) << "the board's tag kept";
  // Eight characters, a dot and a three-letter extension.
  EXPECT_EQ(bundle.size(), 12u);
  EXPECT_EQ(MembersOf(bundle), (std::vector<std::string>{"SEENBY.DAT", "UFO.TMP"}));
}

TEST_F(RelayRunTest, AClaimOfAStoppedRunGoesBackInFrontOfTheQueue) {
  // A stopped run had claimed two records; the door queued one more since.
  ASSERT_TRUE(dir_.Write("data/.kxrelay/out.abc123/claim/UFO.TMP.0", Records({"OLD1", "OLD2"})));
  ASSERT_TRUE(dir_.Write("data/ufo.tmp", Records({"NEW"})));
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.leftoversResumed, 1);
  // Oldest first: the two records claimed by the stopped run precede the one queued after it.
  EXPECT_EQ(MemberOf(first_, "UFO.TMP"), Records({"OLD1", "OLD2", "NEW"}));
  EXPECT_FALSE(dir_.Exists("data/.kxrelay/out.abc123"));
}

// With nobody to send to, the run reports a problem and the queue must stay as it was, since
// packing it would take the records away from boards listed later.
TEST_F(RelayRunTest, NoBoardsKeepsTheQueue) {
  ASSERT_TRUE(dir_.Write("data/node.dat", ""));
  ASSERT_TRUE(dir_.Write("data/ufo.tmp", Records({"DISC"})));
  EXPECT_EQ(Run(), 1) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.tmp"), Records({"DISC"}));
  EXPECT_TRUE(Bundles().empty());
}

// ---- Inbound ----------------------------------------------------------------

TEST_F(RelayRunTest, ThreeRecordsTossedIntoTenBecomeElevenToThirteen) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += PackSighting(Record("OLD" + std::to_string(i)));
  ASSERT_TRUE(dir_.Write("data/ufo.dat", ten));
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", Records({"A", "B", "C"})}});
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.dat"), ten + Records({"A", "B", "C"}));
  // The numbers shown count the records within the bundle, 1 to 3, not their places 11 to 13 in
  // the database.
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(Shows(" Tossing Record #  " + std::to_string(i) + " into main Database.")) << out_;
  EXPECT_EQ(CountLines(" Tossing Record #"), 3);
  EXPECT_FALSE(Shows("Free Form Database Records Tossed."));
  EXPECT_FALSE(dir_.Exists("in/03140700.UFO"));
  EXPECT_EQ(summary_.bundlesTossed, 1);
}

// The member names are in lower case here, so they have to be found whatever their case. The
// summary counts two records, yet the console line appears once for the whole member.
TEST_F(RelayRunTest, FreeFormOnlyBundleAppendsItsLines) {
  ASSERT_TRUE(dir_.Write("data/fufo.dat", FreeRecord("MINE")));
  Bundle("03140700.UFO", {{"seenby.dat", Address(57)}, {"fufo.tmp", FreeRecord("ONE") + FreeRecord("TWO")}});
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(dir_.Read("data/fufo.dat"), FreeRecord("MINE") + FreeRecord("ONE") + FreeRecord("TWO"));
  EXPECT_EQ(CountLines(" Tossing Record #"), 0);
  EXPECT_EQ(CountLines("Free Form Database Records Tossed."), 1);
  EXPECT_EQ(summary_.freeFormTossed, 2);
}

TEST_F(RelayRunTest, MissingDatabasesAreCreatedByTheToss) {
  Bundle("03140700.UFO",
         {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", Records({"A"})}, {"FUFO.TMP", FreeRecord("ONE")}});
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A"}));
  EXPECT_EQ(dir_.Read("data/fufo.dat"), FreeRecord("ONE"));
}

TEST_F(RelayRunTest, SentOnToEveryBoardButTheSender) {
  Nodes({55, 57, 58});
  // The sender is written 057 and 00, so addresses must be compared as numbers. Compared as text,
  // 057 would not match 57 in node.dat and the records would go back to the board they came from.
  Bundle("03140700.UFO", {{"SEENBY.DAT", "1\r\n234\r\n057\r\n00\r\n"}, {"UFO.TMP", Records({"A"})}});
  ASSERT_EQ(Run(), 0) << out_;
  auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].destNode, 55);
  EXPECT_EQ(msgs[1].destNode, 58);
  for (const Msg& m : msgs) {
    EXPECT_EQ(m.from, "Velmark KESTRIX Data Announcer V 2.0");
    EXPECT_EQ(m.subject, data_ + "/" + first_);
  }
  // The new bundle carries the records and names this board as its sender.
  EXPECT_EQ(MembersOf(first_), (std::vector<std::string>{"SEENBY.DAT", "UFO.TMP"}));
  EXPECT_EQ(MemberOf(first_, "SEENBY.DAT"), "1\r\n234\r\n56\r\n0\r\n");
  EXPECT_EQ(MemberOf(first_, "UFO.TMP"), Records({"A"}));
  EXPECT_EQ(summary_.dataAnnounced, 2);
  // announced counts messages for this board's own records, dataAnnounced those for records passed
  // on; the two never mix here, as nothing was queued.
  EXPECT_EQ(summary_.announced, 0);
}

// The records are stored, but the one board listed is the sender, so there is no one left to pack
// for. That is a normal end, with exit code 0.
TEST_F(RelayRunTest, OnlyTheSenderInNodeDatMakesNoBundle) {
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", Records({"A"})}});
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A"}));
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Bundles().empty());
}

// The clock stands still, so the two outgoing names cannot differ by time. Which inbound bundle is
// handled first is left open: the carried members are sorted, and either order is accepted in
// ufo.dat.
TEST_F(RelayRunTest, TwoBundlesGiveTwoRoundsWithTheirOwnNames) {
  Nodes({55, 57});
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", Records({"A"})}});
  Bundle("03140701.UFO", {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", Records({"B"})}});
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.bundlesTossed, 2);
  auto bundles = Bundles();
  ASSERT_EQ(bundles.size(), 2u);
  std::vector<std::string> carried = {MemberOf(bundles[0], "UFO.TMP"), MemberOf(bundles[1], "UFO.TMP")};
  std::sort(carried.begin(), carried.end());
  EXPECT_EQ(carried, (std::vector<std::string>{Records({"A"}), Records({"B"})}));
  EXPECT_EQ(Messages().size(), 2u);
  std::string dat = dir_.Read("data/ufo.dat");
  EXPECT_TRUE(dat == Records({"A", "B"}) || dat == Records({"B", "A"}));
}

TEST_F(RelayRunTest, APartialTailIsReportedNotTossed) {
  Nodes({55});
  // Two whole records and 150 bytes, less than a third. The tail must reach neither the database
  // nor the bundle sent on, and it turns the exit code to 1.
  std::string sent = Records({"A", "B"}) + std::string(150, 'X');
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", sent}});
  EXPECT_EQ(Run(), 1) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A", "B"}));
  EXPECT_TRUE(Shows("UFO.TMP ends in a partial record of 150 bytes: only its 2 whole records are tossed")) << out_;
  EXPECT_EQ(MemberOf(first_, "UFO.TMP"), Records({"A", "B"}));
}

TEST_F(RelayRunTest, FreeFormLinesOutsideWholeRecordsAreNotTossed) {
  // A record runs from a line holding \x01 to one holding \x02. Three lines fall outside: "stray",
  // and the opening line and the "Entered By" line of a record that is never closed.
  std::string sent = "stray\r\n" + FreeRecord("ONE") + "\x01\r\nEntered By: CUT OFF\r\n";
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)}, {"FUFO.TMP", sent}});
  EXPECT_EQ(Run(), 1) << out_;
  EXPECT_EQ(dir_.Read("data/fufo.dat"), FreeRecord("ONE"));
  EXPECT_TRUE(Shows("FUFO.TMP has 3 lines outside whole records: only its whole records are tossed")) << out_;
}

TEST_F(RelayRunTest, TossedRecordsWhoseSendingOnFailedAreSentOnByTheNextRunAsReceived) {
  Nodes({55, 57});
  ArchiverTable failing = ArchiverTable::Defaults();
  failing.Set("PKZIP", {"false"});
  options_.archivers = &failing;
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", Records({"A"})}});
  // Packing fails after the toss. The records stay in the database and the inbound file is gone,
  // so what is still to be sent lives in the work directory until the next run.
  EXPECT_EQ(Run(), 1) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A"}));
  EXPECT_FALSE(dir_.Exists("in/03140700.UFO"));
  EXPECT_TRUE(Messages().empty());
  options_.archivers = nullptr;
  ASSERT_EQ(Run(), 0) << out_;
  // Not tossed again, not announced as this board's own, not sent to the sender.
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A"}));
  auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].destNode, 55);
  EXPECT_EQ(msgs[0].from, "Velmark KESTRIX Data Announcer V 2.0");
  EXPECT_EQ(summary_.leftoversResumed, 1);
}

TEST_F(RelayRunTest, AStoppedTossGoesOnWhereItStopped) {
  // A stopped run had staged a bundle of three records and tossed the first.
  std::string state = "data/.kxrelay/in.xyz789/";
  ASSERT_TRUE(dir_.Write(state + "members/UFO.TMP", Records({"A", "B", "C"})));
  // SEENBY.DAT already names this board, 56, ready for sending on; the board the records came from
  // is kept apart in SENDER.
  ASSERT_TRUE(dir_.Write(state + "members/SEENBY.DAT", Address(56)));
  ASSERT_TRUE(dir_.Write(state + "SENDER", Address(57)));
  ASSERT_TRUE(dir_.Write(state + "SOURCE", "03140700.UFO\n1 2 3 4\n"));
  // One record is already in the database, so the toss goes on with B. Starting over would store A
  // twice.
  ASSERT_TRUE(dir_.Write(state + "FIXED.DONE", "1\n"));
  ASSERT_TRUE(dir_.Write("data/ufo.dat", Records({"A"})));
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A", "B", "C"}));
  EXPECT_FALSE(dir_.Exists(state));
}

TEST_F(RelayRunTest, AStoppedTossIsRolledBackByItsJournalAndTossedOnce) {
  // A stopped run appended its records but left its journal: they are cut
  // away first, then tossed once.
  std::string state = "data/.kxrelay/in.xyz789/";
  ASSERT_TRUE(dir_.Write(state + "members/UFO.TMP", Records({"A", "B"})));
  ASSERT_TRUE(dir_.Write(state + "members/SEENBY.DAT", Address(56)));
  ASSERT_TRUE(dir_.Write(state + "SENDER", Address(57)));
  ASSERT_TRUE(dir_.Write(state + "SOURCE", "03140700.UFO\n1 2 3 4\n"));
  ASSERT_TRUE(dir_.Write("data/ufo.dat", Records({"OLD", "A", "B"})));
  JournalEntry cut;
  cut.name = "ufo.dat";
  // The journal says ufo.dat was one record long before the append and that two records were being
  // added. The file now holds three, so it is cut back to OLD alone, and A and B are then tossed
  // again.
  cut.length = static_cast<int64_t>(kSightingSize);
  cut.batch = 2 * static_cast<int64_t>(kSightingSize);
  ASSERT_TRUE(dir_.Write(std::string("data/") + kBatchJournalName, EncodeJournalHeader({cut})));
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"OLD", "A", "B"})) << "tossed exactly once";
  EXPECT_FALSE(dir_.Exists(std::string("data/") + kBatchJournalName));
  EXPECT_FALSE(dir_.Exists(state));
  // Two toss lines show that the records really were cut away and tossed anew, not just left where
  // the stopped run had put them.
  EXPECT_EQ(CountLines(" Tossing Record #"), 2);
}

TEST_F(RelayRunTest, ABatchThisBoardHoldsIsNeitherTossedNorSentOn) {
  // However a batch comes round (from another sender, re-packed, or as this
  // board's own), a board tosses and sends it on once.
  Nodes({55, 57, 58});
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", Records({"A"})}, {"FUFO.TMP", FreeRecord("X")}});
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.bundlesTossed, 1);
  EXPECT_EQ(Messages().size(), 2u);
  // The same records from another board, packed afresh with other stray lines.
  Bundle("03140701.UFO", {{"SEENBY.DAT", Address(58)},
                          {"UFO.TMP", Records({"A"})},
                          {"FUFO.TMP", "stray\r\n" + FreeRecord("X")}});
  ASSERT_EQ(Run(), 1) << out_;  // the stray line is a problem for the sysop
  EXPECT_EQ(summary_.bundlesTossed, 0);
  // The batch is recognised by its whole records. A different sender, file name and stray line do
  // not make it new.
  EXPECT_EQ(summary_.bundlesHeld, 1);
  EXPECT_EQ(Messages().size(), 2u) << "not sent on again";
  EXPECT_FALSE(dir_.Exists("in/03140701.UFO"));
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A"}));
  EXPECT_EQ(dir_.Read("data/fufo.dat"), FreeRecord("X"));

  // This board's own records come back to it.
  ASSERT_TRUE(dir_.Write("data/ufo.tmp", Records({"MINE"})));
  ASSERT_EQ(Run(), 0) << out_;
  // Boards 55, 57 and 58 each get this board's own record, so it is natural for 55 to send it
  // back.
  EXPECT_EQ(summary_.announced, 3);
  Bundle("03140702.UFO", {{"SEENBY.DAT", Address(55)}, {"UFO.TMP", Records({"MINE"})}});
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(summary_.bundlesHeld, 1);
  EXPECT_EQ(summary_.dataAnnounced, 0);
  // MINE is not in ufo.dat: sending a record out does not store it there, and its return as a
  // known batch does not either.
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A"}));
}

TEST_F(RelayRunTest, ABundleNamingThisBoardAsItsSenderIsSetAside) {
  // Written 056, so the board has to recognise its own address by number. The bundle is kept under
  // the extension BAD and its records are not stored.
  Bundle("03140700.UFO", {{"SEENBY.DAT", "1\r\n234\r\n056\r\n0\r\n"}, {"UFO.TMP", Records({"A"})}});
  ASSERT_EQ(Run(), 1) << out_;
  EXPECT_EQ(summary_.bundlesSetAside, 1);
  EXPECT_TRUE(dir_.Exists("in/03140700.BAD"));
  // A missing database and an empty one both count as nothing tossed.
  EXPECT_FALSE(dir_.Exists("data/ufo.dat") && !dir_.Read("data/ufo.dat").empty());
}

TEST_F(RelayRunTest, AMemberTheDirectorySaysIsTooLargeIsNeverUnpacked) {
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", Records({"A"})}});
  // The directory entry of the last member claims 4 GiB - 2 bytes.
  std::string zip = dir_.Read("in/03140700.UFO");
  // PK\x01\x02 opens an entry of the zip's central directory. Searching from the end finds the
  // last one, UFO.TMP, given the sorted order in which Bundle adds members.
  size_t at = zip.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(at, std::string::npos);
  // The four bytes at offset 24 of the entry are the unpacked size, lowest byte first: FE FF FF FF
  // is 4294967294. All four at FF would instead mean that the size is held in a ZIP64 field.
  zip[at + 24] = '\xFE', zip[at + 25] = zip[at + 26] = zip[at + 27] = '\xFF';
  ASSERT_TRUE(dir_.Write("in/03140700.UFO", zip));
  ASSERT_EQ(Run(), 1) << out_;
  EXPECT_EQ(summary_.bundlesSetAside, 1);
  // The limit shown is 64 MiB. The member itself is one small record, so only the size claimed in
  // the directory can cause the refusal.
  EXPECT_NE(out_.find("of more than 67108864 bytes"), std::string::npos) << out_;
  EXPECT_FALSE(dir_.Exists("data/ufo.dat") && !dir_.Read("data/ufo.dat").empty());
}

TEST_F(RelayRunTest, AnInboundDirectoryThatIsTheDataDirectoryIsRefused) {
  // The inbound path is the data path with a slash added, so the check must see past the spelling
  // to the same directory.
  ASSERT_TRUE(dir_.Write("data/MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n" + data_ + "\r\n" +
                                              dir_.Path("net") + "\r\n" + data_ + "/\r\n"));
  ASSERT_TRUE(dir_.Write("data/ufo.tmp", Records({"MINE"})));
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(out_.find("as the inbound directory too"), std::string::npos) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.tmp"), Records({"MINE"}));
}

TEST_F(RelayRunTest, AResumedAnnounceSendsTheBundleAlreadyMade) {
  // A stopped run noted its bundle's name and packed it; whether it placed
  // it or not, the next run sends that one bundle, never a second copy.
  Nodes({55, 57});
  for (bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "placed" : "not placed");
    std::filesystem::remove_all(data_ + "/.kxrelay");
    for (const std::string& b : Bundles()) std::filesystem::remove(data_ + "/" + b);
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path("net"))) std::filesystem::remove(e.path());
    std::string state = "data/.kxrelay/out.abc123/";
    ASSERT_TRUE(dir_.Write(state + "members/UFO.TMP", Records({"A"})));
    ASSERT_TRUE(dir_.Write(state + "members/SEENBY.DAT", Address(56)));
    ASSERT_TRUE(dir_.Write(state + "BUNDLE", "03140999.UFO\n"));
    // From the work directory, ../../ leads back to data/, so the packed file lies either at its
    // final place or still waiting as BUNDLE.ZIP.
    ASSERT_TRUE(dir_.Write(state + (placed ? "../../03140999.UFO" : "BUNDLE.ZIP"), "the packed bundle"));
    // SENT lists the boards already mailed. 55 must get no second message, which leaves 57 alone.
    ASSERT_TRUE(dir_.Write(state + "SENT", "1:234/55.0\n"));
    ASSERT_EQ(Run(), 0) << out_;
    std::string listing;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data_)) listing += e.path().string() + "\n";
    EXPECT_EQ(Bundles(), std::vector<std::string>{"03140999.UFO"}) << listing;
    // These bytes are not a zip at all, so finding them unchanged proves the bundle was not packed
    // again.
    EXPECT_EQ(dir_.Read("data/03140999.UFO"), "the packed bundle");
    std::vector<Msg> to57;
    for (const Msg& m : Messages()) {
      EXPECT_NE(m.destNode, 55) << "already sent to";
      if (m.destNode == 57) to57.push_back(m);
    }
    ASSERT_EQ(to57.size(), 1u);
    EXPECT_EQ(to57[0].subject, data_ + "/03140999.UFO");
  }
}

TEST_F(RelayRunTest, TerminalControlsInReceivedRecordsAreDropped) {
  // Only the control byte goes: ESC [2J becomes the harmless text [2J. In the comments BEL and DEL
  // are dropped but the carriage return stays, and in free form the \x01 and \x02 lines stay
  // because they mark the record's ends.
  SightingRecord evil = Record("DISC\x1b[2J");
  evil.comments = "SEEN\x07 AT\rNIGHT\x7f";
  std::string free = "\x01\r\nEntered By: X\x1b[5m\r\n\x02\r\n";
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)},
                          {"UFO.TMP", Records({"A"}) + PackSighting(evil)},
                          {"FUFO.TMP", free}});
  ASSERT_EQ(Run(), 0) << out_;
  SightingRecord clean = Record("DISC[2J");
  clean.comments = "SEEN AT\rNIGHT";
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A"}) + PackSighting(clean));
  EXPECT_EQ(dir_.Read("data/fufo.dat"), "\x01\r\nEntered By: X[5m\r\n\x02\r\n");
}

TEST_F(RelayRunTest, AnUnfinishedUnpackIsDroppedAndTheBundleTossedAfresh) {
  // The leftover has no members directory, SENDER or SOURCE, unlike the resumable ones above. It
  // is thrown away, HALF is never stored, and the bundle still waiting in in/ supplies the
  // records.
  ASSERT_TRUE(dir_.Write("data/.kxrelay/in.aaa111/x/UFO.TMP", Records({"HALF"})));
  Bundle("03140700.UFO", {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", Records({"A"})}});
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_EQ(dir_.Read("data/ufo.dat"), Records({"A"}));
  EXPECT_FALSE(dir_.Exists("data/.kxrelay/in.aaa111"));
}

TEST_F(RelayRunTest, DataPathMustBeTheWorkingDirectory) {
  options_.workDir = dir_.path();
  // The copied MAIL.CFG can be read in the parent directory but still names data/ as the data
  // path, and that mismatch is what the run refuses.
  ASSERT_TRUE(dir_.Write("MAIL.CFG", dir_.Read("data/MAIL.CFG")));
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(out_.find("kxrelay must run there"), std::string::npos) << out_;
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// What the echo brought or kxposter posted: identities in the store.
void Know(const std::string& dir, const std::vector<Digest>& ids) {
  AppliedStore store(dir);
  ASSERT_TRUE(store.Load()) << store.error();
  for (const Digest& id : ids) store.Add(AppliedKind::kRecord, id);
  // Each step is checked, since a store left unfilled would make known records look new and fail
  // the test for the wrong reason.
  ASSERT_TRUE(store.Commit()) << store.error();
}

// at throws when the text holds no whole record, where an index would read past the end.
Digest FreeId(const std::string& answer) { return FreeFormSpans(FreeRecord(answer)).at(0).identity; }

TEST_F(RelayRunTest, RecordsTheStoreHoldsArePassedByAndTheBundleStillGoesOn) {
  Nodes({55, 57});
  // A, C and the free-form X are known one by one, as records and not as a batch, so the bundles
  // that carry them are still new.
  Know(data_, {FixedRecordIdentity(Record("A")), FixedRecordIdentity(Record("C")), FreeId("X")});
  struct Case {
    const char* what;
    std::string fixed;  // the bundle's UFO.TMP
    std::string stored;  // what ufo.dat gains
  };
  SightingRecord dirty = Record("E");
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape. Once cleaned, the comment is "COMMENT E", so the stored record equals Record("E").
  dirty.comments = "COMMENT \x1b" "E";
  SightingRecord dirtyToo = Record("G");
  dirtyToo.comments = "COMMENT \x1b" "G";
  // Bundles of many records take their identities beside the batch's digest.
  std::vector<std::string> many, more;
  for (int i = 0; i < 9000; ++i) many.push_back("M" + std::to_string(i));
  for (int i = 0; i < 9000; ++i) more.push_back("N" + std::to_string(i));
  std::vector<std::string> moreAndKnown = more;
  // A known record in the middle and a repeat of N17 at the end: of these 9002 records exactly the
  // 9000 in more must be stored, in their order.
  moreAndKnown.insert(moreAndKnown.begin() + 4500, "C");
  moreAndKnown.push_back("N17");
  const Case cases[] = {
      {"known records among new ones", Records({"A", "B", "C", "D", "B"}), Records({"B", "D"})},
      {"a record to clean, and one known", PackSighting(dirty) + Records({"A", "F"}), Records({"E", "F"})},
      {"many records, one to clean", Records(many) + PackSighting(dirtyToo), Records(many) + Records({"G"})},
      {"many records, one known, one twice", Records(moreAndKnown), Records(more)},
      {"every record known", Records({"A", "C"}), ""},
  };
  // The rounds build on each other: the store and databases keep what earlier rounds added, so
  // each case checks only what its own bundle adds to the contents read just before.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = dir_.Read("data/ufo.dat");
    const size_t sent = Messages().size();
    Bundle("0314070" + std::to_string(round++) + ".UFO",
           {{"SEENBY.DAT", Address(57)}, {"UFO.TMP", c.fixed}, {"FUFO.TMP", FreeRecord("X") + FreeRecord("Y")}});
    ASSERT_EQ(Run(), 0) << out_;
    EXPECT_EQ(dir_.Read("data/ufo.dat"), before + c.stored);
    EXPECT_EQ(summary_.bundlesTossed, 1);
    // One message per round, to 55, because 57 is the sender. The last round stores nothing and is
    // still sent on.
    EXPECT_EQ(Messages().size(), sent + 1) << "a new batch goes on to the other boards, known records and all";
  }
  EXPECT_EQ(dir_.Read("data/fufo.dat"), FreeRecord("Y")) << "X was known; Y came three times";
  EXPECT_EQ(summary_.recordsKnown, 4);  // the last round: A, C, X, Y
  // The tossed records' identities went into the store with them.
  AppliedStore store(data_);
  ASSERT_TRUE(store.Load());
  // Samples from every round that stored something: both ends of the M batch, N4500 which sat just
  // behind the inserted C, and E and G, which must be found under the identity of their cleaned
  // form.
  for (const char* shape : {"B", "D", "E", "F", "G", "M0", "M8999", "N4500"})
    EXPECT_TRUE(store.Contains(AppliedKind::kRecord, FixedRecordIdentity(Record(shape)))) << shape;
  EXPECT_TRUE(store.Contains(AppliedKind::kRecord, FreeId("Y")));
}

TEST_F(RelayRunTest, TheRecordsOfThisBoardsOwnBundleAreNotedAsItsOwn) {
  ASSERT_TRUE(dir_.Write("data/ufo.tmp", Records({"MINE"})));
  ASSERT_TRUE(dir_.Write("data/fufo.tmp", FreeRecord("OWN")));
  ASSERT_EQ(Run(), 0) << out_;
  ASSERT_EQ(summary_.announced, 1);
  // A fresh store object loads from disk, so this checks what the run saved and not anything held
  // in memory. With these identities noted, the board can pass by its own records when they return
  // inside another board's bundle.
  AppliedStore store(data_);
  ASSERT_TRUE(store.Load());
  EXPECT_TRUE(store.Contains(AppliedKind::kRecord, FixedRecordIdentity(Record("MINE"))));
  EXPECT_TRUE(store.Contains(AppliedKind::kRecord, FreeId("OWN")));
}

}  // namespace
}  // namespace kx
