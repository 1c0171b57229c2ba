/*
 * Pins down the text formats of queries and replies and how much their parsers tolerate. Some
 * cases build a file from a fixed sample and compare its exact bytes, or feed the writer's output
 * to the matching parser and compare the values that come back. Others hand the parsers short, cut
 * or foreign text to mark where input stops being accepted. The mail configuration cases need real
 * files, so each runs in its own temporary directory, while the rest work on strings in memory.
 */
#include "interbbs/exchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/files.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// A scratch directory removed afterwards.
class ScratchDirTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kx-exchange-XXXXXX").string();
    // mkdtemp overwrites the X characters in the buffer it is given, so it needs a writable
    // string; dir_ is set only once the directory exists.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form reports a failed removal in ec instead of throwing, so cleanup cannot
    // fail a test.
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)).value_or("<missing>"); }
  void Write(const std::string& name, const std::string& bytes) const {
    // A failed ASSERT_TRUE returns from this helper only, which is why it must be void; the
    // calling test is marked failed but goes on.
    ASSERT_TRUE(WriteFileBytes(Path(name), bytes));
  }
  std::string dir_;
};

// Sets seven values although the file has eight lines: "Kestrix Network" turns up as line six
// without being set here.
QueryFile SampleQuery() {
  QueryFile q;
  q.zone = "1";
  q.net = "234";
  q.node = "56";
  q.point = "0";
  q.from = "JANE CALLER";
  q.date = "03-14-1996 at 10:15:07";
  q.subject = "ROSWELL";
  return q;
}

TEST(QueryFileTest, EightCrLfLines) {
  EXPECT_EQ(QueryFileText(SampleQuery()),
            "1\r\n234\r\n56\r\n0\r\nJANE CALLER\r\nKestrix Network\r\n03-14-1996 at 10:15:07\r\nROSWELL\r\n");
}

TEST(QueryFileTest, ReadsWhatItWrites) {
  auto back = ParseQueryFile(QueryFileText(SampleQuery()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, SampleQuery());
}

// Nine lines go in. Line eight is empty and becomes the subject; line nine, "extra", is ignored
// and does not move up to fill it.
TEST(QueryFileTest, LinesAreKeptAsTheyAre) {
  // Blanks, an empty search word and LF line ends from another program.
  auto q = ParseQueryFile(" 1 \n234\n56\n0\nJane  \nKestrix Network\ndate\n\nextra\n");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->zone, " 1 ");
  EXPECT_EQ(q->from, "Jane  ");
  EXPECT_EQ(q->subject, "");
}

TEST(QueryFileTest, FewerThanEightLinesIsNoQuery) {
  EXPECT_FALSE(ParseQueryFile(""));
  EXPECT_FALSE(ParseQueryFile("1\r\n234\r\n56\r\n0\r\nJANE\r\nKestrix Network\r\ndate\r\n"));
}

SightingRecord SampleSighting() {
  SightingRecord r;
  r.shape = "CIGAR";
  r.dateSighted = "07/02/47";
  r.cityCounty = "CHAVES";
  r.state = "NM";
  r.timeSighted = "11:30PM";
  r.hynekClass = "CE2";
  r.witnesses = "2";
  r.sound = "HUM";
  r.duration = "5 MIN";
  r.comments = "LOW OVER THE FIELD";
  return r;
}

// Short values are padded with blanks: the date, time and state to 10 characters, and the
// 18-character comment to 77.
TEST(FixedReplyTest, FieldsAtFullWidthBehindTheHeader) {
  std::string expected =
      "From : KESTRIX Query @ 1:234/56.0\r\n"
      "Date : 03-14-1996 at 10:15:07\r\n"
      "JANE CALLER\r\n" +
      std::string(75, '-') + "\r\n" +
      "Shape: CIGAR                    \r\n"
      "Date : 07/02/47  \r\n"
      "Time : 11:30PM   \r\n"
      "City : CHAVES                   \r\n"
      "State: NM        \r\n"
      "Hynek Classification: CE2  \r\n"
      "Witnesses: 2              \r\n"
      "Sound: HUM            \r\n"
      "Duration: 5 MIN          \r\n"
      "Comments:\r\n"
      "LOW OVER THE FIELD" + std::string(77 - 18, ' ') + "\r\n";
  EXPECT_EQ(FixedReplyText("1:234/56.0", "03-14-1996 at 10:15:07", "JANE CALLER", SampleSighting()), expected);
}

TEST(FixedReplyTest, ReadsWhatItWrites) {
  auto reply = ParseReplyFile(FixedReplyText("1:234/56.0", "03-14-1996 at 10:15:07", "JANE", SampleSighting()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, ReplyKind::kFixed);
  EXPECT_EQ(reply->board, "1:234/56.0");
  EXPECT_EQ(reply->madeAt, "03-14-1996 at 10:15:07");
  EXPECT_EQ(reply->caller, "JANE");
  // The expected value goes through FittedSighting because the text carries fields at fixed
  // widths, not the sample as typed.
  EXPECT_EQ(reply->sighting, FittedSighting(SampleSighting()));
  // Three header lines, the dashes, nine labelled fields, "Comments:" and one line of comment text
  // make 15.
  EXPECT_EQ(reply->lines.size(), 15u);
}

// The \x01 and \x02 lines come back as part of the record, as does the empty line between them.
// The text comparison starts at the dashes, so it leaves out the header.
TEST(FreeFormReplyTest, RecordLinesFromStartToEnd) {
  std::vector<std::string> record = {"\x01", "Entered By: JANE", "*", "What did you see?", "", "LIGHTS", "\x02"};
  std::string text = FreeFormReplyText("2:5/7.1", "01-02-1997 at 03:04:05", "JANE", record);
  EXPECT_EQ(text.substr(text.find(std::string(75, '-'))),
            std::string(75, '-') + "\r\n\x01\r\nEntered By: JANE\r\n*\r\nWhat did you see?\r\n\r\nLIGHTS\r\n\x02\r\n");
  auto reply = ParseReplyFile(text);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, ReplyKind::kFreeForm);
  EXPECT_EQ(reply->record, record);
}

TEST(ReplyFileTest, OtherTextKeepsItsHeaderAndLines) {
  auto reply = ParseReplyFile("first\r\nsecond\r\nsysop\r\nsomething else\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, ReplyKind::kOther);
  EXPECT_EQ(reply->board, "first");  // no prefix: the whole line
  EXPECT_EQ(reply->caller, "sysop");
  EXPECT_EQ(reply->lines.size(), 4u);
}

// The cut leaves every labelled field before "Comments:" in place, so the missing tail alone is
// enough to make the reply kOther.
TEST(ReplyFileTest, ACutFixedReplyIsNotTakenForOne) {
  std::string text = FixedReplyText("1:1/1.0", "d", "JANE", SampleSighting());
  text.resize(text.find("Comments:"));
  auto reply = ParseReplyFile(text);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, ReplyKind::kOther);
}

TEST(ReplyFileTest, FewerThanThreeLinesIsNoReply) {
  EXPECT_FALSE(ParseReplyFile(""));
  EXPECT_FALSE(ParseReplyFile("From : x\r\nDate : y\r\n"));
  EXPECT_TRUE(ParseReplyFile("From : x\r\nDate : y\r\nJANE"));  // no final line end
}

TEST(ReplyIsForCallerTest, CaseAndTrailingBlanksOnly) {
  struct Case {
    const char* line3;
    const char* user;
    bool match;
  } cases[] = {
      {"SYSOP", "SysOp", true},
      {"sysop   ", "SYSOP", true},
      {"SYSOP", "SYSOP  ", true},
      {" SYSOP", "SYSOP", false},  // leading blanks count
      {"SYS OP", "SYSOP", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyIsForCaller(c.line3, c.user), c.match) << c.line3 << "/" << c.user;
}

using MailConfigTest = ScratchDirTest;

// A line is taken whole here: "234,5" stays one value, whereas ReadMailConfig would split it at
// the comma and shift the values after it.
TEST_F(MailConfigTest, LinesOneToFiveAsWholeLines) {
  Write("MAIL.CFG", "My board\r\n 1 \r\n234,5\r\n56\r\n0\r\n/bbs/kx\r\n/bbs/net\r\n/bbs/in\r\n");
  MailConfigDoorResult r = ReadMailConfigDoorLines(Path("mail.cfg"));  // found without regard to case
  ASSERT_EQ(r.status, MailConfigStatus::kRead);
  EXPECT_EQ(r.lines.line1, "My board");
  EXPECT_EQ(r.lines.zone, " 1 ");
  EXPECT_EQ(r.lines.net, "234,5");
  EXPECT_EQ(r.lines.node, "56");
  EXPECT_EQ(r.lines.point, "0");
}

// The missing case has to run first, while the directory is still empty. The four lines written
// next stop short of the point on line five.
TEST_F(MailConfigTest, MissingAndShortFiles) {
  EXPECT_EQ(ReadMailConfigDoorLines(Path("MAIL.CFG")).status, MailConfigStatus::kMissing);
  Write("MAIL.CFG", "board\r\n1\r\n234\r\n56\r\n");
  EXPECT_EQ(ReadMailConfigDoorLines(Path("MAIL.CFG")).status, MailConfigStatus::kShort);
}

}  // namespace
}  // namespace kx
