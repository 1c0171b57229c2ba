/*
 * Checks the tossing code from the bottom up: first the pure functions that cut, select and group
 * lines, then whole Tosser runs against real files in a temporary directory. The fixture gives
 * each run fresh directories, and RecordingScreen keeps what was put on the screen so that
 * messages can be compared as text. The runs follow one path: toss some messages, commit, then
 * read the data files back byte by byte. The last two tests also open a store on the same
 * directory several times, to show what one run leaves for the next.
 */
#include "harvester/toss.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "common/export.h"
#include "common/freeform.h"
#include "common/record_identity.h"
#include "common/sighting.h"
#include "harvester/packet_fixture.h"

namespace kx {
namespace {

// Copies the views into strings, so that results compare with plain string lists and print
// readably on failure.
std::vector<std::string> Strings(const std::vector<std::string_view>& v) { return {v.begin(), v.end()}; }

TEST(TextLinesTest, Separators) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb\rc\r\n", {"a", "b\rc"}},  // a lone CR inside CR LF text stays
      {"a\rb", {"a"}},                   // text after the last separator is no line
      {"a\nb\n", {}},                    // no CR: no lines
      {"", {}},
      {"\r\r", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Strings(TextLines(c.text)), c.lines) << c.text;
}

// A message's strings as the reader hands them out; m must outlive the views.
PackedMessage View(const fixture::Message& m) {
  // Leaves offset at its default, so a test that needs a certain byte position sets it on the
  // result.
  PackedMessage p;
  p.toName = m.to;
  p.fromName = m.from;
  p.subject = m.subject;
  p.text = m.text;
  return p;
}

// The sender alone decides fromRecordName, so a message to "ALL" from "KESTRIX" still sets it
// while its kind stays kNone. Trailing blanks are forgiven; a leading blank or another case is
// not.
TEST(PlanTossTest, SenderRecipientAndSubjectTests) {
  std::string body = fixture::EchoBody({"+ONE", "+TWO"});
  struct Case {
    const char* to;
    const char* from;
    const char* subject;
    bool counted_as_ours;
    RecordKind kind;
  } cases[] = {
      {"KESTRIX", "KESTRIX", "FIXED", true, RecordKind::kFixed},
      {"KESTRIX", "KESTRIX", "FREE", true, RecordKind::kFree},
      {"KESTRIX  ", "KESTRIX   ", "FREE  ", true, RecordKind::kFree},
      {"ALL", "KESTRIX", "FIXED", true, RecordKind::kNone},
      {"KESTRIX", "kestrix", "FIXED", false, RecordKind::kNone},
      {"kestrix", "KESTRIX", "FIXED", true, RecordKind::kNone},
      {"KESTRIX", " KESTRIX", "FIXED", false, RecordKind::kNone},
      {"KESTRIX", "KESTRIX", "fixed", true, RecordKind::kNone},
      {"KESTRIX", "KESTRIX", "FIXED2", true, RecordKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + "/" + c.from + "/" + c.subject);
    // The temporary message ends with this statement and the views in p.lines with it, so only the
    // flag and the kind are looked at below.
    TossPlan p = PlanToss(View({c.to, c.from, c.subject, body}));
    EXPECT_EQ(p.fromRecordName, c.counted_as_ours);
    EXPECT_EQ(p.kind, c.kind);
  }
}

TEST(PlanTossTest, OnlyPlusLinesWithoutControlTearOrOrigin) {
  std::string text = std::string("\x01") + "MSGID: x\r+FIRST\r\x01+KLUDGE WITH PLUS\rplain\r+\r+LAST  \r--- tear\r" +
                     " * Origin: board\rSEEN-BY: 1/1\r";
  // A named message, since p.lines is read after the call and points into its text.
  fixture::Message m{"KESTRIX", "KESTRIX", "FREE", text};
  TossPlan p = PlanToss(View(m));
  EXPECT_EQ(p.kind, RecordKind::kFree);
  // The bare "+" gives the empty middle line, and "LAST" keeps its blanks because PlanToss trims
  // names and subject but no body line. The "+" behind the 0x01 byte does not count, as it is not
  // the line's first byte.
  EXPECT_EQ(Strings(p.lines), (std::vector<std::string>{"FIRST", "", "LAST  "}));
  // No "+" line: no record even from and to KESTRIX.
  EXPECT_EQ(PlanToss(View({"KESTRIX", "KESTRIX", "FIXED", "--- tear\r"})).kind, RecordKind::kNone);
}

TEST(SightingFromLinesTest, TenFieldsFromAnyNumberOfLines) {
  SightingRecord s = fixture::SampleSighting();
  std::vector<std::string> ten;
  // Drops the "+" just as PlanToss does, so the lines have the form that SightingFromLines gets
  // from a message.
  for (const std::string& l : FixExportLines(s)) ten.push_back(l.substr(1));
  EXPECT_EQ(SightingFromLines(ten), s);

  std::vector<std::string> twelve = ten;
  twelve.push_back("ELEVENTH");
  twelve.push_back("TWELFTH");
  EXPECT_EQ(SightingFromLines(twelve), s);

  std::vector<std::string> eight(ten.begin(), ten.begin() + 8);
  SightingRecord short_one = s;
  // Lines nine and ten are missing, and their fields come out as blanks of full width, 15 and 77,
  // not as empty strings.
  short_one.duration = std::string(15, ' ');
  short_one.comments = std::string(77, ' ');
  EXPECT_EQ(SightingFromLines(eight), short_one);

  // Too long: cut to the field.
  EXPECT_EQ(SightingFromLines(std::vector<std::string>{std::string(30, 'S')}).shape, std::string(25, 'S'));
}

// Each case gives the records and the left-over lines together, so a line that is lost, doubled or
// put in the wrong group shows up. A short first group is a record, while a short later group is
// left over.
TEST(SplitRecordsTest, FixedGroupsOfTenAndFreeAuthorLines) {
  // Lines named by number: "1".."25"; "E" lines start a free-form record.
  auto numbered = [](int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back(std::to_string(i));
    return v;
  };
  auto range = [](int from, int to) {  // "from".."to"
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back(std::to_string(i));
    return v;
  };
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    RecordKind kind;
    Lines lines;
    std::vector<Lines> records;
    Lines left;
  } cases[] = {
      {"fixed, 8 lines: one short record", RecordKind::kFixed, numbered(8), {numbered(8)}, {}},
      {"fixed, 10 lines", RecordKind::kFixed, numbered(10), {numbered(10)}, {}},
      {"fixed, 12 lines: 2 left over", RecordKind::kFixed, numbered(12), {numbered(10)}, range(11, 12)},
      {"fixed, 20 lines: two records", RecordKind::kFixed, numbered(20), {numbered(10), range(11, 20)}, {}},
      {"fixed, 29 lines", RecordKind::kFixed, numbered(29), {numbered(10), range(11, 20)}, range(21, 29)},
      {"free, one author line", RecordKind::kFree, {"Enter By: A", "x", "y"}, {{"Enter By: A", "x", "y"}}, {}},
      {"free, no author line", RecordKind::kFree, {"x", "y"}, {{"x", "y"}}, {}},
      {"free, two merged records",
       RecordKind::kFree,
       {"Enter By: A", "x", "Enter By: B", "y"},
       {{"Enter By: A", "x"}, {"Enter By: B", "y"}},
       {}},
      {"free, lines before the first author line stay with it",
       RecordKind::kFree,
       {"x", "Enter By: A", "y", "Enter By: B"},
       {{"x", "Enter By: A", "y"}, {"Enter By: B"}},
       {}},
      {"free, an author line in the middle of a line is none",
       RecordKind::kFree,
       {"Enter By: A", " Enter By: B", "enter by: C"},
       {{"Enter By: A", " Enter By: B", "enter by: C"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The views point into the strings of the case table, which outlives the result r.
    std::vector<std::string_view> views(c.lines.begin(), c.lines.end());
    MessageRecords r = SplitRecords(c.kind, views);
    std::vector<Lines> records;
    for (const auto& rec : r.records) records.push_back(Strings(rec));
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(Strings(r.leftOver), c.left);
  }
}

// Records every text put on the screen, one line per Put.
class RecordingScreen : public BatchScreen {
 public:
  void Clear() override {}
  void Banner(std::string_view) override {}
  void Window(int, int) override {}
  void BlankRow(int, int) override {}
  // Colours and column are dropped and the pieces joined behind the row number, so text put in one
  // colour or in two compares alike. Problem is not overridden, yet tests look for its text here:
  // it has to arrive by way of Put.
  void Put(int row, int, std::initializer_list<ScreenText> pieces) override {
    std::string s = std::to_string(row) + ":";
    for (const ScreenText& p : pieces) s += p.text;
    lines.push_back(s);
  }
  void Flush() override {}
  // Compares whole lines, row number included; a part of a line is not found.
  bool Shows(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
  std::vector<std::string> lines;
};

class TosserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    root_ = std::filesystem::temp_directory_path() / ("kx_toss_" + std::to_string(getpid()));
    // Process ids come round again, and the data files are appended to, so a directory left by a
    // stopped run would spoil the byte comparisons.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "work");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string Data(const char* name) const { return (root_ / "data" / name).string(); }
  // A file that does not exist reads as an empty string, so a comparison with "" holds both for a
  // missing and for an empty file.
  std::string ReadData(const char* name) const {
    std::ifstream in(Data(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path root_;
};

// No store is given here, so nothing is passed by and the same sighting, tossed twice, is stored
// twice.
TEST_F(TosserTest, FixedAndFreeRecordsWithCounters) {
  RecordingScreen screen;
  auto tosser = std::make_unique<Tosser>(screen, (root_ / "data").string());
  Tosser& t = *tosser;
  SightingRecord s = fixture::SampleSighting();
  std::string fixed_body = fixture::EchoBody(FixExportLines(s));
  std::string free_body = fixture::EchoBody({"+Enter By: JOE", "+", "+System: BOARD"});

  EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FIXED", fixed_body}), "AB.PKT"));
  EXPECT_TRUE(t.Toss(View({"ALL", "Someone", "hello", "text\r"}), "AB.PKT"));
  EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FREE", free_body}), "AB.PKT"));
  EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FIXED", fixed_body}), "AB.PKT"));
  EXPECT_EQ(ReadData("ufo.dat"), "") << "nothing is stored before the commit";
  EXPECT_TRUE(t.Commit());

  EXPECT_EQ(ReadData("ufo.dat"), PackSighting(s) + PackSighting(s));
  EXPECT_EQ(ReadData("fufo.dat"), "\x01\r\nEnter By: JOE\r\n\r\nSystem: BOARD\r\n\x02\r\n");
  // Each counter stands one past the last number shown: four messages give 5, two fixed records 3
  // and one free record 2.
  EXPECT_EQ(t.counters().messages, 5);
  EXPECT_EQ(t.counters().fixedRecords, 3);
  EXPECT_EQ(t.counters().freeRecords, 2);
  EXPECT_TRUE(screen.Shows("15:Processing Message #:  1"));
  EXPECT_TRUE(screen.Shows("22:Tossing Fixed Record #:  1"));
  EXPECT_TRUE(screen.Shows("15:Processing Message #:  2"));  // the stranger's, counted
  EXPECT_TRUE(screen.Shows("17:From: Someone"));
  EXPECT_TRUE(screen.Shows("21:Tossing Free Record #:  1"));
  EXPECT_TRUE(screen.Shows("22:Tossing Fixed Record #:  2"));
}

TEST_F(TosserTest, CrInsideACrLfLineReachesTheRecord) {
  RecordingScreen screen;
  Tosser t(screen, (root_ / "data").string());
  // The text holds a CR LF, so it is cut only there and the lone CR stays within the first line.
  // The last line has no separator behind it and is dropped. With no author line, the two lines
  // left make one record.
  EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FREE", "+one\rtwo\r\n+three\r\n+lost"}), "AB.PKT"));
  EXPECT_TRUE(t.Commit());
  EXPECT_EQ(ReadData("fufo.dat"), "\x01\r\none\rtwo\r\nthree\r\n\x02\r\n");
}

TEST_F(TosserTest, UnwritableDatabaseIsReported) {
  RecordingScreen screen;
  std::filesystem::create_directory(Data("ufo.dat"));  // a directory cannot take records
  Tosser t(screen, (root_ / "data").string());
  // Toss succeeds because it only gathers the record; the directory in the file's place is met
  // first in Commit.
  EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FIXED", "+A\r"}), "AB.PKT"));
  EXPECT_FALSE(t.Commit());
  const auto& l = screen.lines;
  // Only the start and the end of the line are compared: the end is the system's own text for the
  // errno value.
  EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& s) {
    return s.starts_with("19:Could not store the record") && s.ends_with("Is a directory");
  })) << ::testing::PrintToString(l);
}

// Only the control bytes go; the printable rest of an escape sequence, such as "[2J", stays as
// text. In the FREE message the string literal is split after \x01 because a hex escape takes in
// every hex digit that follows, here the "f" and "a" of "fake".
TEST_F(TosserTest, TerminalControlsFromTheEchoAreDropped) {
  RecordingScreen screen;
  Tosser t(screen, (root_ / "data").string());
  EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FIXED", "+DISC\x1b[2J\x07\r\n+01/02/96\r\n"}), "AB.PKT"));
  // A body line that starts with a record mark must not start a record.
  EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FREE", "+\x01" "fake\x02\r\n+a\rb\x1b[0m\r\n"}), "AB.PKT"));
  EXPECT_TRUE(t.Commit());
  SightingRecord r = UnpackSighting(ReadData("ufo.dat"));
  EXPECT_EQ(r.shape, FitField("DISC[2J", 25));
  // Eight characters fitted to a field of ten, hence the two blanks.
  EXPECT_EQ(r.dateSighted, "01/02/96  ");
  EXPECT_EQ(ReadData("fufo.dat"), "\x01\r\n" "fake\r\na\rb[0m\r\n\x02\r\n");
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The FIXED message has 10 + 10 + 2 lines: two records and two lines for kxharvest.rej. The FREE
// one has two author lines and so gives two records, each between its own marks.
TEST_F(TosserTest, EveryRecordOfAMessageAndTheLeftOverLinesNoted) {
  RecordingScreen screen;
  Tosser t(screen, (root_ / "data").string());
  SightingRecord a = fixture::SampleSighting(), b = a;
  b.shape = FitField("CIGAR", 25);
  std::vector<std::string> lines = FixExportLines(a), second = FixExportLines(b);
  lines.insert(lines.end(), second.begin(), second.end());
  lines.push_back("+LEFT\x1b[5m");
  lines.push_back("+OVER");
  fixture::Message fixed{"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(lines)};
  PackedMessage m = View(fixed);
  // The offset has to turn up both in the reject entry and in the message on the screen.
  m.offset = 1234;
  EXPECT_TRUE(t.Toss(m, "AB.PKT"));
  EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FREE",
                           fixture::EchoBody({"+Enter By: ANN", "+one", "+Enter By: BOB", "+two"})}),
                     "AB.PKT"));
  EXPECT_TRUE(t.Commit());
  EXPECT_EQ(ReadData("ufo.dat"), PackSighting(a) + PackSighting(b));
  EXPECT_EQ(ReadData("fufo.dat"), "\x01\r\nEnter By: ANN\r\none\r\n\x02\r\n\x01\r\nEnter By: BOB\r\ntwo\r\n\x02\r\n");
  // The "+" that PlanToss took off is back in front of each line, and the escape byte is gone from
  // the first.
  EXPECT_EQ(ReadData("kxharvest.rej"), "AB.PKT byte 1234: 2 lines left over\r\n+LEFT[5m\r\n+OVER\r\n");
  EXPECT_TRUE(screen.Shows("22:Tossing Fixed Record #:  2"));
  EXPECT_TRUE(screen.Shows("21:Tossing Free Record #:  2"));
  EXPECT_TRUE(screen.Shows("19:2 lines of the message at AB.PKT byte 1234 make no whole record: kept in kxharvest.rej"))
      << ::testing::PrintToString(screen.lines);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

TEST_F(TosserTest, RecordsTheStoreHoldsByAnyRoadArePassedBy) {
  const std::string dir = (root_ / "data").string();
  SightingRecord known = fixture::SampleSighting(), fresh = known;
  fresh.shape = FitField("CIGAR", 25);
  // What kxrelay tossed (or this board packed) before: a fixed record and a
  // free-form one as the door stores it, with its "Entered By:" line.
  const std::vector<std::string> door = FreeFormRecordLines("ANN", "01-02-2027 21:40:00", "BOARD", {"*", "one"});
  {
    // This store lives only within the block, so the run below has to find the entries through its
    // own Load.
    AppliedStore store(dir);
    ASSERT_TRUE(store.Load());
    store.Add(AppliedKind::kRecord, FixedRecordIdentity(known));
    // The first and last lines are left off because Toss takes the identity from the body lines
    // alone and adds the record marks later.
    store.Add(AppliedKind::kRecord, FreeFormIdentity(std::vector<std::string>(door.begin() + 1, door.end() - 1)));
    ASSERT_TRUE(store.Commit()) << store.error();
  }
  // Two equal records in one message: the store knows neither, so the second is caught only by the
  // list of identities Toss keeps for the message.
  std::vector<std::string> twice = FixExportLines(fresh), again = FixExportLines(fresh);
  twice.insert(twice.end(), again.begin(), again.end());
  {
    AppliedStore store(dir);
    ASSERT_TRUE(store.Load());
    RecordingScreen screen;
    Tosser t(screen, dir, &store);
    EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(FixExportLines(known))}), "AB.PKT"));
    EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FREE",
                             fixture::EchoBody(FreExportLines("ANN", "01-02-2027", "21:40:00", "BOARD", {"*", "one"}))}),
                       "AB.PKT"));
    EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(twice)}), "AB.PKT"))
        << "two equal records: the first is stored";
    ASSERT_TRUE(t.Commit());
    // Three FIXED records were tossed and one is stored: the known one is held by the store, and
    // the second fresh one equals the first.
    EXPECT_EQ(ReadData("ufo.dat"), PackSighting(fresh));
    EXPECT_EQ(ReadData("fufo.dat"), "");
    EXPECT_TRUE(screen.Shows("19:A record of the message at AB.PKT byte 0 is held already: passed by"))
        << ::testing::PrintToString(screen.lines);
  }
  // A later run, another message (its lines padded otherwise) with the same
  // record: the identity was stored with the record.
  AppliedStore store(dir);
  ASSERT_TRUE(store.Load());
  RecordingScreen screen;
  Tosser t(screen, dir, &store);
  std::vector<std::string> trimmed;
  // The loop that strips the blanks stops at the "+" at the latest, so back() is never called on
  // an empty string.
  for (std::string l : FixExportLines(fresh)) {
    while (l.back() == ' ') l.pop_back();
    trimmed.push_back(l);
  }
  // The digest of this message is new, so it gets past the message check. Its record is fitted to
  // the fields again before packing, which restores the padding and with it the known identity.
  EXPECT_TRUE(t.Toss(View({"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(trimmed)}), "CD.PKT"));
  ASSERT_TRUE(t.Commit());
  EXPECT_EQ(ReadData("ufo.dat"), PackSighting(fresh));
}

// A long run goes in in groups: the records of each whole group are in
// ufo.dat before the run's last commit, and a run stopped after a group (its
// last records never committed) leaves a packet whose next toss stores only
// what the group did not hold.
TEST_F(TosserTest, ALongRunIsCommittedInGroupsOfWholeMessages) {
  const std::string dir = (root_ / "data").string();
  // Two store entries a message (the message and its record).
  const int64_t group = static_cast<int64_t>(Tosser::kGroupEntries / 2), messages = group + 3;
  // Each record needs a comment of its own: equal records would be passed by, add no identity to
  // the store and shift the point at which the group fills.
  auto record = [](int64_t i) {
    SightingRecord r = fixture::SampleSighting();
    r.comments = FitField("RECORD " + std::to_string(i), 77);
    return r;
  };
  auto message = [&](int64_t i) {
    return fixture::Message{"KESTRIX", "KESTRIX", "FIXED", fixture::EchoBody(FixExportLines(record(i)))};
  };
  auto held = [&] { return static_cast<int64_t>(ReadData("ufo.dat").size() / kSightingSize); };
  {
    AppliedStore store(dir);
    ASSERT_TRUE(store.Load());
    RecordingScreen screen;
    Tosser t(screen, dir, &store);
    // Each message adds its record's identity and its own digest. With kGroupEntries at 4096 the
    // group is full after message 2048, and Toss commits there by itself; the remaining 3 of the
    // 2051 messages only wait in memory.
    for (int64_t i = 0; i < messages; ++i) ASSERT_TRUE(t.Toss(View(message(i)), "AB.PKT")) << i;
    EXPECT_EQ(held(), group) << "the first group is in, the rest waits";
    // Stopped here: the last three records are never committed.
  }
  AppliedStore store(dir);
  ASSERT_TRUE(store.Load());
  RecordingScreen screen;
  Tosser t(screen, dir, &store);
  // The same packet again: the first 2048 messages are passed by on their digests and the last 3
  // are gathered. Their 6 entries are far from a full group, so the Commit below is what stores
  // them.
  for (int64_t i = 0; i < messages; ++i) ASSERT_TRUE(t.Toss(View(message(i)), "AB.PKT")) << i;
  ASSERT_TRUE(t.Commit());
  EXPECT_EQ(held(), messages);
  // Records are counted from 0, so record number group is the first that the stopped run lost, and
  // it must lie right behind the group's own records.
  EXPECT_EQ(ReadData("ufo.dat").substr(static_cast<size_t>(group) * kSightingSize, kSightingSize),
            PackSighting(record(group)))
      << "the first record the group did not hold follows it";
}

}  // namespace
}  // namespace kx
