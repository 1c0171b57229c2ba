/*
 * Compares stored messages byte for byte with hand-written ones and runs NetmailWriter against
 * real directories. QueryMessage supplies one complete message, which the layout tests alter field
 * by field and the writer tests store unchanged. The helpers that feed a message (date, serial,
 * path check, next number) are tested apart with tables of cases. The writer tests create files
 * after the writer is built, because its names are read once at the start and later arrivals have
 * to be noticed in other ways.
 */
#include "interbbs/netmail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "interbbs/test_dir.h"

namespace kx {
namespace {

using namespace std::string_literals;

// Addresses are given as zone, net, node, point. The numbers differ between origin and
// destination, apart from the points, so that a swapped pair of header fields shows up in the byte
// comparison.
StoredMessage QueryMessage() {
  MessageNames names = NamesOf(MessageKind::kQuery);
  StoredMessage m;
  m.fromName = names.from;
  m.toName = names.to;
  m.subject = "/bbs/data/03140715.UQU";
  m.date = "14 Mar 96  10:15:07";
  m.origin = {1, 234, 56, 0};
  m.destination = {2, 5, 6, 0};
  m.msgIdSerial = "abcdefgh";
  m.pid = names.pid;
  return m;
}

// A name field as stored: the text, NUL, blanks to the width.
std::string Field(const std::string& text, size_t width) { return text + '\0' + std::string(width - text.size() - 1, ' '); }

TEST(StoredMessageTest, QueryMessageByteForByte) {
  // The adjacent literals join into one, and the s suffix makes it a std::string of full length;
  // as a plain C string it would end at the first NUL. Integers have the low byte first: node 56
  // is 38 00, and the attributes 0x0191 are 91 01.
  std::string expected = Field("KESTRIX Query Processor V 1.0", 36) + Field("KESTRIX Query Processor V 1.0.0", 36) +
                         Field("/bbs/data/03140715.UQU", 72) + "14 Mar 96  10:15:07 " +
                         "\x00\x00"s    // times read
                         "\x06\x00"s    // destination node 6
                         "\x38\x00"s    // origin node 56
                         "\x00\x00"s    // cost
                         "\xea\x00"s    // origin net 234
                         "\x05\x00"s    // destination net 5
                         "\x02\x00"s    // destination zone 2
                         "\x01\x00"s    // origin zone 1
                         "\x00\x00"s    // destination point 0
                         "\x00\x00"s    // origin point 0
                         "\x00\x00"s    // reply to
                         "\x91\x01"s    // Private, FileAttached, KillSent, Local
                         "\x00\x00"s    // next reply
                         "\x01" "FLAGS KFS \r\n"
                         "\x01" "MSGID: 1:234/56 abcdefgh\r\n"
                         "\x01" "INTL 2:5/6 1:234/56\r\n"
                         "\x01" "PID: Query v1.00 varny100\r\n";
  std::string got = StoredMessageBytes(QueryMessage());
  // The sizes are compared first, because a missing or extra byte is easier to read from two
  // numbers than from two binary strings.
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.substr(190, 13), "\x01" "FLAGS KFS \r\n");  // text starts at 190, the line ends at 201
}

// A text that fills its field runs straight into the next one, so a reader must go by the width
// and not look for a NUL. The 80-character subject is cut to 72 bytes.
TEST(StoredMessageTest, ThirtySixCharacterNameFillsTheFieldWithoutNul) {
  MessageNames names = NamesOf(MessageKind::kDataAnnounce);
  ASSERT_EQ(std::string(names.from).size(), 36u);
  StoredMessage m = QueryMessage();
  m.fromName = names.from;
  m.toName = names.to;
  m.subject = std::string(80, 'x');
  std::string got = StoredMessageBytes(m);
  EXPECT_EQ(got.substr(0, 36), "Velmark KESTRIX Data Announcer V 2.0");
  EXPECT_EQ(got.substr(36, 36), Field("KESTRIX V 7.0.0", 36));
  EXPECT_EQ(got.substr(72, 72), std::string(72, 'x'));
  // The date still begins at 144, which shows that the overlong subject did not spill over or
  // shift the fields behind it.
  EXPECT_EQ(got.substr(144, 20), "14 Mar 96  10:15:07 ");
}

TEST(StoredMessageTest, PointsOnlyInTheHeaderAndTheFileEndsAfterThePid) {
  StoredMessage m = QueryMessage();
  m.origin.point = 3;
  m.destination = {1, 100, 7, 0};
  std::string got = StoredMessageBytes(m);
  // Offset 180 holds the destination point 0 and offset 182 the origin point 3, low byte first.
  // The lines below show the origin without its point.
  EXPECT_EQ(got.substr(180, 4), "\x00\x00\x03\x00"s);
  EXPECT_NE(got.find("\x01" "MSGID: 1:234/56 abcdefgh\r\n"), std::string::npos);
  EXPECT_NE(got.find("\x01" "INTL 1:100/7 1:234/56\r\n"), std::string::npos);
  std::string tail = "\x01" "PID: Query v1.00 varny100\r\n";
  // The PID line is the very end: no NUL and no message text follow it.
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
}

// The texts are written out again instead of being taken from NamesOf, so that changing one there
// fails here. Query and reply share a PID line, and the two announcements share a to-name and a
// PID line.
TEST(StoredMessageTest, KindNames) {
  struct Case {
    MessageKind kind;
    const char *from, *to, *pid;
  } cases[] = {
      {MessageKind::kQuery, "KESTRIX Query Processor V 1.0", "KESTRIX Query Processor V 1.0.0", "PID: Query v1.00 varny100"},
      {MessageKind::kReply, "KESTRIX Query V 1.0", "KESTRIX Query V 1.0.0", "PID: Query v1.00 varny100"},
      {MessageKind::kAnnounce, "Velmark KESTRIX Announcer V 2.0", "KESTRIX V 7.0.0", "PID: Velmark v2.00 varny100"},
      {MessageKind::kDataAnnounce, "Velmark KESTRIX Data Announcer V 2.0", "KESTRIX V 7.0.0",
       "PID: Velmark v2.00 varny100"},
  };
  for (const Case& c : cases) {
    MessageNames n = NamesOf(c.kind);
    EXPECT_STREQ(n.from, c.from);
    EXPECT_STREQ(n.to, c.to);
    EXPECT_STREQ(n.pid, c.pid);
  }
}

TEST(FormatFidoDateTest, DayMonthTwoDigitYearTwoBlanksTime) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* expected;
  } cases[] = {
      {1996, 3, 14, 10, 15, 7, "14 Mar 96  10:15:07"},
      {1996, 12, 24, 18, 0, 0, "24 Dec 96  18:00:00"},
      {1997, 1, 3, 9, 5, 0, "03 Jan 97  09:05:00"},
      {2000, 7, 1, 0, 0, 59, "01 Jul 00  00:00:59"},
  };
  for (const Case& c : cases) {
    // tm counts years from 1900 and months from 0, so March 1996 is 96 and 2. The year 2000
    // becomes 100, the case where the two digits must come out as "00" and not "100".
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(FormatFidoDate(t), c.expected);
  }
}

TEST(MsgIdSerialTest, DrawsPickFromTheAlphabetAndZeroCountsAsN) {
  std::vector<double> draws = {0.0, 0.03, 0.999, 0.3, 0.0, 0.5, 0.7, 0.99};
  // Counts the draws used. The list holds exactly eight, one for each character, so the function
  // must not draw a ninth time.
  size_t i = 0;
  // k = 0 -> 24 (n); 1 -> "1"; 36 -> "z"; 11 -> "a"; 18 -> "h"; 25 -> "o"; 36 -> "z"
  EXPECT_EQ(MakeMsgIdSerial([&] { return draws[i++]; }), "n1zanhoz");
}

// A generator seeded anew from the clock on each call would repeat itself within a second. By
// chance a repeat is very unlikely: 200 serials form 19900 pairs, against about 2.8 million
// million possible serials.
TEST(MsgIdSerialTest, SerialsOfOneSecondDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string s = MakeMsgIdSerial();
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s.find_first_not_of("1234567890abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// A blank is refused wherever it stands, at the end too. The two long paths lie on either side of
// the limit: 58 characters still fit, 59 do not.
TEST(AttachPathProblemTest, BlanksAndPathsTheSubjectCannotHold) {
  struct Case {
    std::string path;
    bool refused;
  } cases[] = {
      {"/bbs/kestrix", false},
      {"/" + std::string(57, 'd'), false},  // 58 + "\" + 12 = 71 bytes: fits
      {"/" + std::string(58, 'd'), true},
      {"/bbs/my door", true},
      {"/bbs/door ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(!AttachPathProblem(c.path).empty(), c.refused) << c.path;
}

// The numbers are compared as numbers and the order of the files does not matter. "README.MSG" has
// no leading number and is passed by, "40000.msg" lies above the limit, and "9.msg.bak" does not
// end in ".msg", so its 9 is not counted.
TEST(NextMessageNumberTest, OnePlusTheHighestNumber) {
  struct Case {
    std::vector<std::string> names;
    int expected;
  } cases[] = {
      {{}, 2},                                     // 1.msg is the tosser's high-water mark
      {{"1.msg"}, 2},
      {{"README.MSG", "7.msg", "1.msg"}, 8},
      {{"1.msg", "7.msg", "README.MSG"}, 8},
      {{"12.MSG", "3.Msg"}, 13},                  // any case
      {{"5.msg", "40000.msg", "0.msg"}, 6},       // beyond 32767: no message of ours meets it
      {{"9.msg.bak", "9.txt"}, 2},
  };
  for (const Case& c : cases) {
    // A new directory for each case, or the numbers of earlier cases would raise the later
    // results.
    TestDir dir;
    for (const std::string& n : c.names) ASSERT_TRUE(dir.Write(n, "x"));
    EXPECT_EQ(NextMessageNumber(dir.path()), c.expected) << testing::PrintToString(c.names);
  }
}

// The directory "99.msg" would give 100 if it counted. The missing directory must give nullopt and
// not 2, which is the answer for an empty one.
TEST(NextMessageNumberTest, DirectoriesDoNotCountAndAMissingDirectoryFails) {
  TestDir dir;
  ASSERT_EQ(mkdir(dir.Path("99.msg").c_str(), 0755), 0);
  EXPECT_EQ(NextMessageNumber(dir.path()), 2);
  EXPECT_EQ(NextMessageNumber(dir.Path("nowhere")), std::nullopt);
}

TEST(NetmailWriterTest, ConsecutiveNumbersInLowerCaseNames) {
  TestDir dir;
  ASSERT_TRUE(dir.Write("4.msg", "theirs"));
  NetmailWriter w(dir.path());
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Write(QueryMessage()), 5);
  EXPECT_EQ(w.Write(QueryMessage()), 6);
  EXPECT_EQ(dir.Read("5.msg"), StoredMessageBytes(QueryMessage()));
  EXPECT_EQ(dir.Read("4.msg"), "theirs");
}

// The writer is built first, so its list of names is empty and it starts at 2. The two files are
// then found in different ways: 2.msg because the link fails with EEXIST, 3.MSG because the
// spelling in capitals is looked up before each attempt. Both must keep their contents.
TEST(NetmailWriterTest, ANumberTakenSinceTheScanIsPassedOver) {
  TestDir dir;
  NetmailWriter w(dir.path());
  ASSERT_TRUE(dir.Write("2.msg", "mailer's"));
  ASSERT_TRUE(dir.Write("3.MSG", "other tool's"));
  EXPECT_EQ(w.Write(QueryMessage()), 4);
  EXPECT_EQ(dir.Read("2.msg"), "mailer's");
  EXPECT_EQ(dir.Read("3.MSG"), "other tool's");
}

// A staged message lies beside the others under a name no mailer scans until
// it is renamed in, whole, under a number nobody took; Write leaves nothing
// but the message either.
TEST(NetmailWriterTest, AStagedMessageIsRenamedInWholeUnderAFreeNumber) {
  TestDir dir;
  NetmailWriter w(dir.path());
  const std::string staged = w.StagedPath("kxrelay.in.x.1-2-3-0");
  EXPECT_EQ(staged, dir.Path(".kxrelay.in.x.1-2-3-0.tmp"));
  ASSERT_TRUE(w.Stage(QueryMessage(), staged));
  EXPECT_EQ(NextMessageNumber(dir.path()), 2) << "a staged message is no message yet";
  // Made after the writer read the names, so the rename itself runs into it and Place moves on to
  // 3.
  ASSERT_TRUE(dir.Write("2.msg", "mailer's"));
  EXPECT_EQ(w.Place(staged), 3);
  EXPECT_FALSE(dir.Exists(".kxrelay.in.x.1-2-3-0.tmp"));
  EXPECT_EQ(dir.Read("3.msg"), StoredMessageBytes(QueryMessage()));
  EXPECT_EQ(dir.Read("2.msg"), "mailer's");
  // The staged name went with the first rename, so this one fails for want of a source. The number
  // 4 it tried is given back, which is why the Write after it gets 4.
  EXPECT_EQ(w.Place(staged), std::nullopt) << "a staged file is placed once";
  EXPECT_EQ(w.Write(QueryMessage()), 4);
  // The iterator also returns names that start with a dot, so a staged or temporary file left
  // behind would show up in the set.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"2.msg", "3.msg", "4.msg"}));
}

// 32766.msg makes 32767 the next number, and that one is still used. The counter then stands at
// 32768, so the second Write fails without trying a name.
TEST(NetmailWriterTest, StopsAt32767WithAClearError) {
  TestDir dir;
  ASSERT_TRUE(dir.Write("32766.msg", "x"));
  NetmailWriter w(dir.path());
  EXPECT_EQ(w.Write(QueryMessage()), 32767);
  EXPECT_EQ(w.Write(QueryMessage()), std::nullopt);
  EXPECT_NE(w.error().find("32767"), std::string::npos) << w.error();
  EXPECT_FALSE(dir.Exists("32768.msg"));
}

// Write returns at once when the directory could not be read and leaves the error from the
// constructor in place, so the message still names the directory.
TEST(NetmailWriterTest, AMissingDirectoryIsAnError) {
  TestDir dir;
  NetmailWriter w(dir.Path("gone"));
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.Write(QueryMessage()), std::nullopt);
  EXPECT_NE(w.error().find("gone"), std::string::npos);
}

}  // namespace
}  // namespace kx
