// Golden bytes of the Hudson base after posts, the record arithmetic of bases
// whose files are not whole records, and the checks that leave a base untouched.
#include "poster/hudson_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/export.h"
#include "poster/hudson_reader.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

const char* const kFiles[] = {"MSGINFO.BBS", "MSGTXT.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGIDX.BBS"};

// Owns one temporary directory for the length of a test: the destructor removes it with all it
// holds, so files must be read before the object goes out of scope.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change, hence a
    // string of its own and data().
    std::string t = (fs::temp_directory_path() / "kxhudson.XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~Scratch() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // A missing file reads as an empty string, because the stream never opens; a test that must tell
  // missing from empty needs Exists or Snapshot.
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the next post opens it. Older contents are replaced, not added to.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
  }
  bool Exists(const std::string& name) const { return fs::exists(path_ + "/" + name); }
  // Every file of the directory with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    // Two snapshots compare equal only when the same names hold the same bytes, so one comparison
    // catches a created, a removed and a changed file. Subdirectories are not walked.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out[e.path().filename()] = Read(e.path().filename());
    return out;
  }

 private:
  std::string path_;
};

// The ten lines of a door export, one with leading blanks in its field.
std::vector<std::string> TenLines() {
  SightingRecord r;
  r.shape = "SAUCER";
  r.dateSighted = "01/20/92";
  r.cityCounty = "  HUNTSVILLE";
  r.state = "AL";
  r.timeSighted = "2:03AM";
  r.hynekClass = "CE3";
  r.witnesses = "3";
  r.sound = "NONE";
  r.duration = "2 MINUTES";
  r.comments = "HOVERED OVER THE RIVER";
  return FixExportLines(r);
}

// Time and date are fixed so that the expected bytes do not depend on the clock; GoldenHeader
// spells out the same two values, and both must change together.
HudsonPost Post(std::vector<std::string> lines, std::string subject = "FIXED", int board = 1) {
  HudsonPost p;
  p.lines = std::move(lines);
  p.subject = std::move(subject);
  p.board = board;
  p.time = "10:15";
  p.date = "03-14-95";
  return p;
}

// Low byte first: 300 gives 0x2C 0x01. The braces build the string from two characters, so a zero
// byte is kept instead of ending the text.
std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A 256-byte text record written out by hand: length byte, text, blanks.
std::string TextRecord(const std::string& text) {
  // The text may have 255 characters at most, since the blank count is unsigned and would wrap.
  // "+A\r\n" gives the byte 4, four characters and 251 blanks.
  return std::string(1, static_cast<char>(text.size())) + text + std::string(255 - text.size(), ' ');
}

// A length byte, the text and blanks up to width.
std::string Str(const std::string& text, size_t width, size_t length) {
  // The length is passed apart from the text because the two can differ: the subject field holds
  // "FIXED" and a NUL, six characters before the blanks, yet its length byte says 5.
  return std::string(1, static_cast<char>(length)) + text + std::string(width - text.size(), ' ');
}

// The header the poster writes, spelled out field by field.
std::string GoldenHeader(unsigned number, unsigned first_text, unsigned records, unsigned board,
                         const std::string& subject) {
  // The parts add up to 187 bytes: 24 up to and including the cost, 2 more, the board at offset
  // 26, then 6 for the time, 9 for the date, 36 for each name and 73 for the subject.
  std::string h;
  h += U16(number) + U16(0) + U16(0) + U16(0);  // number, previous and next reply, times read
  h += U16(first_text) + U16(records);
  h += U16(0) + U16(0) + U16(0) + U16(0);  // destination net and node, origin net and node
  h += std::string("\0\0", 2) + U16(0);    // zones, cost
  // The length 2 is given because the second byte is zero, and a plain C string would stop before
  // it.
  h += std::string("\x60\x00", 2) + std::string(1, static_cast<char>(board));
  h += Str("10:15", 5, 5) + Str("03-14-95", 8, 8);
  h += Str("KESTRIX", 35, 7) + Str("KESTRIX", 35, 7);
  h += Str(subject + std::string(1, '\0'), 72, subject.size());
  return h;
}

TEST(HudsonWriterTest, FirstPostIntoAnEmptyDirectoryCreatesTheFiveFiles) {
  Scratch dir;
  std::vector<std::string> lines = TenLines();
  HudsonPostResult r = PostHudsonMessage(dir.path(), Post(lines));
  ASSERT_TRUE(r.ok) << r.error;

  // Three counters, then one counter for each of 200 boards, make 406 bytes. The fourth 1 is the
  // counter of board 1, the default of Post; the 398 zero bytes are boards 2 to 200.
  std::string info = U16(1) + U16(1) + U16(1) + U16(1) + std::string(398, '\0');
  EXPECT_EQ(dir.Read("MSGINFO.BBS"), info);

  std::string text;
  for (const auto& l : lines) text += TextRecord(l.substr(l.find_first_not_of(' ')) + "\r\n");
  text += TextRecord("\r\n--- Via Varnly's KXPOSTER 1.0\r\n");
  EXPECT_EQ(dir.Read("MSGTXT.BBS").size(), 11u * 256);
  EXPECT_EQ(dir.Read("MSGTXT.BBS"), text);
  // Only blanks at the start of a line go: the city's blanks after the "+" stay.
  EXPECT_EQ(dir.Read("MSGTXT.BBS").substr(2 * 256, 6), "\x1c+  HU");

  EXPECT_EQ(dir.Read("MSGHDR.BBS"), GoldenHeader(1, 0, 11, 1, "FIXED"));
  EXPECT_EQ(dir.Read("MSGTOIDX.BBS"), Str("KESTRIX", 35, 7));
  // An index record is three bytes: the message number in two and the board in one.
  EXPECT_EQ(dir.Read("MSGIDX.BBS"), U16(1) + "\x01");
  EXPECT_EQ(r.placement.number, 1);
  EXPECT_EQ(r.placement.textRecords, 11);
}

TEST(HudsonWriterTest, SecondPostGetsTheNextNumberTextAndRecord) {
  Scratch dir;
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post(TenLines())).ok);
  std::vector<std::string> fre = {"+Enter By: JOHN DOE", "+Time and Date: 03-14-1995 10:15:07", "+System: THE BOARD",
                                  "+BRIGHT LIGHT"};
  // The first post took text records 0 to 10, so this one starts at 11. Its four lines and the
  // tear line make 5 records, 16 in all.
  HudsonPostResult r = PostHudsonMessage(dir.path(), Post(fre, "FREE"));
  ASSERT_TRUE(r.ok) << r.error;

  EXPECT_EQ(dir.Read("MSGINFO.BBS").substr(0, 8), U16(1) + U16(2) + U16(2) + U16(2));
  EXPECT_EQ(dir.Read("MSGTXT.BBS").size(), 16u * 256);
  EXPECT_EQ(dir.Read("MSGTXT.BBS").substr(11 * 256, 256), TextRecord("+Enter By: JOHN DOE\r\n"));
  std::string headers = dir.Read("MSGHDR.BBS");
  ASSERT_EQ(headers.size(), 2u * 187);
  EXPECT_EQ(headers.substr(187), GoldenHeader(2, 11, 5, 1, "FREE"));
  EXPECT_EQ(dir.Read("MSGTOIDX.BBS"), Str("KESTRIX", 35, 7) + Str("KESTRIX", 35, 7));
  EXPECT_EQ(dir.Read("MSGIDX.BBS"), U16(1) + "\x01" + U16(2) + "\x01");
}

TEST(HudsonWriterTest, EmptyLineIsARecordOfLengthTwo) {
  Scratch dir;
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post({"+A", "", "   "})).ok);
  std::string text = dir.Read("MSGTXT.BBS");
  // Three lines and the tear line: a line with nothing left still takes a record of its own, so
  // the line count survives reading back.
  ASSERT_EQ(text.size(), 4u * 256);
  EXPECT_EQ(text.substr(256, 256), "\x02\r\n" + std::string(253, ' '));
  EXPECT_EQ(text.substr(512, 256), "\x02\r\n" + std::string(253, ' '));  // blanks only: nothing left
}

TEST(HudsonWriterTest, BoardFiveInHeaderIndexAndFifthCounter) {
  Scratch dir;
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post(TenLines(), "FIXED", 5)).ok);
  std::string info = dir.Read("MSGINFO.BBS");
  // The counter of board n is at 6 + (n - 1) * 2, so boards 1 to 4 fill bytes 6 to 13 and board 5
  // is at 14.
  EXPECT_EQ(info.substr(6, 8), U16(0) + U16(0) + U16(0) + U16(0));
  EXPECT_EQ(info.substr(14, 2), U16(1));
  EXPECT_EQ(info.substr(16), std::string(390, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(dir.Read("MSGHDR.BBS")[26]), 5);
  EXPECT_EQ(dir.Read("MSGIDX.BBS"), U16(1) + "\x05");
}

TEST(HudsonWriterTest, KeepsTheOtherBytesOfAnExistingInfoRecord) {
  Scratch dir;
  std::string info(406, '\0');
  info.replace(0, 6, U16(7) + U16(40) + U16(30));
  info.replace(6 + 2 * 2, 2, U16(12));  // board 3
  info.replace(6 + 4 * 2, 2, U16(9));   // board 5
  info.replace(404, 2, U16(0x1234));    // board 200
  // The four bytes past the 406-byte record must survive the post too, as must the counters of the
  // boards not posted to.
  dir.Write("MSGINFO.BBS", info + "tail");
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post({"+X"}, "FIXED", 5)).ok);

  std::string want = info;
  // The first counter becomes 1 whatever it held, here 7, while the second and third each go up by
  // one. The second is the one that gives the message its number, 41.
  want.replace(0, 6, U16(1) + U16(41) + U16(31));
  want.replace(6 + 4 * 2, 2, U16(10));
  EXPECT_EQ(dir.Read("MSGINFO.BBS"), want + "tail");
  EXPECT_EQ(dir.Read("MSGIDX.BBS"), U16(41) + "\x05");
}

TEST(HudsonWriterTest, BoardsWithoutACounterStillPost) {
  for (int board : {0, 201, 255}) {
    Scratch dir;
    HudsonPostResult r = PostHudsonMessage(dir.path(), Post({"+X"}, "FIXED", board));
    ASSERT_TRUE(r.ok) << board << ": " << r.error;
    // Boards 0, 201 and 255 are outside the 200 counters, so the 400 bytes stay zero; the first
    // three counters, the header and the index still record the message.
    EXPECT_EQ(dir.Read("MSGINFO.BBS"), U16(1) + U16(1) + U16(1) + std::string(400, '\0')) << board;
    EXPECT_EQ(dir.Read("MSGIDX.BBS"), U16(1) + std::string(1, static_cast<char>(board))) << board;
  }
}

TEST(HudsonWriterTest, APostAKillStoppedBeforeTheCountersIsCutOff) {
  Scratch dir;
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post({"+A"})).ok);
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post({"+B"})).ok);
  const std::string info = dir.Read("MSGINFO.BBS"), header = dir.Read("MSGHDR.BBS");
  // A third post stopped before MSGINFO.BBS: every other file grew.
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post({"+TORN", "+LONGER", "+THAN", "+THE", "+NEXT"})).ok);
  // Putting the old counters back over the grown files gives the state a kill leaves when it comes
  // just before MSGINFO.BBS is written.
  dir.Write("MSGINFO.BBS", info);
  HudsonPostResult r = PostHudsonMessage(dir.path(), Post({"+C"}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.placement.number, 3);
  EXPECT_EQ(r.placement.record, 3u);
  // "+A" and "+B" use text records 0 to 3. The stopped post had taken 4 to 9, more than the two
  // its successor needs, so an uncut remainder would show in the size checked below.
  EXPECT_EQ(r.placement.firstText, 4u);
  EXPECT_EQ(dir.Read("MSGHDR.BBS").size(), 3u * 187);
  EXPECT_EQ(dir.Read("MSGHDR.BBS").substr(0, 2 * 187), header);
  EXPECT_EQ(dir.Read("MSGTXT.BBS").size(), 6u * 256) << "the stopped post's text is gone";
  EXPECT_EQ(dir.Read("MSGIDX.BBS").size(), 3u * 3);
  EXPECT_EQ(dir.Read("MSGTOIDX.BBS").size(), 3u * 36);
}

// A kill can stop the header's write part way: the next post drops the cut
// record, so that no two headers hold one number.
TEST(HudsonWriterTest, AHeaderAKillCutShortIsDroppedByTheNextPost) {
  Scratch dir;
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post({"+A"})).ok);
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post({"+B"})).ok);
  const std::string info = dir.Read("MSGINFO.BBS"), header = dir.Read("MSGHDR.BBS");
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post({"+TORN"})).ok);
  const std::string third = dir.Read("MSGHDR.BBS").substr(2 * 187);
  // The third post stopped 120 bytes into its header, before MSGINFO.BBS.
  dir.Write("MSGHDR.BBS", header + third.substr(0, 120));
  // The counters still say two messages while MSGHDR.BBS holds 494 bytes. That is 2.64 records,
  // which rounding alone would take as 3, putting the next header in record 4 behind the cut one.
  dir.Write("MSGINFO.BBS", info);
  HudsonPostResult r = PostHudsonMessage(dir.path(), Post({"+C"}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.placement.number, 3);
  EXPECT_EQ(r.placement.record, 3u);
  const std::string headers = dir.Read("MSGHDR.BBS");
  ASSERT_EQ(headers.size(), 3u * 187);
  EXPECT_EQ(headers.substr(0, 2 * 187), header);
  EXPECT_EQ(headers.substr(2 * 187, 2), U16(3));
  EXPECT_EQ(dir.Read("MSGIDX.BBS").size(), 3u * 3);
  EXPECT_EQ(dir.Read("MSGTOIDX.BBS").size(), 3u * 36);
}

TEST(HudsonWriterTest, FilesThatAreNotWholeRecordsPlaceTheMessageByRounding) {
  // first_text is the rounded record count itself, as it counts from 0; record is the rounded
  // count plus 1, as it counts from 1.
  struct Case {
    size_t text_size, header_size;
    uint32_t first_text, record;
  } cases[] = {
      {300, 100, 1, 2},  // 1.17 text records, 0.53 headers + 1
      {384, 280, 2, 2},  // 1.5 rounds to even, 1.497 + 1
      {640, 281, 2, 3},  // 2.5 rounds to even, 1.503 + 1
      {700, 374, 3, 3},  // whole headers
  };
  for (const auto& c : cases) {
    Scratch dir;
    dir.Write("MSGTXT.BBS", std::string(c.text_size, 'T'));
    dir.Write("MSGHDR.BBS", std::string(c.header_size, 'H'));
    HudsonPostResult r = PostHudsonMessage(dir.path(), Post({"+A"}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.placement.firstText, c.first_text) << c.text_size;
    EXPECT_EQ(r.placement.record, c.record) << c.header_size;
    std::string text = dir.Read("MSGTXT.BBS");
    // One line and the tear line follow first_text, and the file ends there. With 640 bytes the
    // message starts at 512, over the last 128 old bytes; with 384 it also starts at 512, past the
    // old end.
    ASSERT_EQ(text.size(), (c.first_text + 2) * 256) << c.text_size;
    EXPECT_EQ(text.substr(c.first_text * 256, 256), TextRecord("+A\r\n")) << c.text_size;
    std::string header = dir.Read("MSGHDR.BBS");
    ASSERT_EQ(header.size(), c.record * 187) << c.header_size;
    EXPECT_EQ(header.substr((c.record - 1) * 187, 10), U16(1) + U16(0) + U16(0) + U16(0) + U16(c.first_text));
    // Both index files were missing, yet they come out as long as the header's record number asks,
    // so one record number fits all three files.
    EXPECT_EQ(dir.Read("MSGIDX.BBS").size(), c.record * 3);
    EXPECT_EQ(dir.Read("MSGTOIDX.BBS").size(), c.record * 36);
  }
}

TEST(HudsonWriterTest, FirstTextRecordAboveTheLowByteGoesInBothBytes) {
  Scratch dir;
  // 300 records need more than one byte: with the low byte alone the header would point at record
  // 44.
  dir.Write("MSGTXT.BBS", std::string(300 * 256, ' '));
  HudsonPostResult r = PostHudsonMessage(dir.path(), Post({"+A"}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(dir.Read("MSGHDR.BBS").substr(8, 2), std::string("\x2c\x01", 2));  // 300 = 0x012C
}

TEST(HudsonWriterTest, LongestLinesThatFit) {
  Scratch dir;
  std::string line(253, 'x');
  // 253 characters and CR LF make 255, the most a length byte can hold. The second line has 293
  // characters but passes, because the limit applies after its leading blanks are gone.
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post({line, std::string(40, ' ') + line})).ok);
  std::string text = dir.Read("MSGTXT.BBS");
  EXPECT_EQ(text.substr(0, 256), std::string(1, '\xff') + line + "\r\n");
  EXPECT_EQ(text.substr(256, 256), std::string(1, '\xff') + line + "\r\n");
}

// A rejected message leaves an existing base byte for byte as it was.
TEST(HudsonWriterTest, RejectsBadMessagesBeforeWritingAnything) {
  // The overlong line comes last in several cases, so a writer that checked each line only as it
  // wrote it would already have changed the files.
  struct Case {
    const char* name;
    HudsonPost post;
  } cases[] = {
      {"board 256", Post({"+A"}, "FIXED", 256)},
      {"board -1", Post({"+A"}, "FIXED", -1)},
      {"254 characters", Post({"+A", std::string(254, 'x')})},
      {"254 after blanks", Post({"+A", std::string(10, ' ') + std::string(254, 'x')})},
      {"long last line", Post({"+A", "+B", std::string(300, 'y')})},
  };
  for (const auto& c : cases) {
    Scratch dir;
    ASSERT_TRUE(PostHudsonMessage(dir.path(), Post(TenLines())).ok);
    auto before = dir.Snapshot();
    HudsonPostResult r = PostHudsonMessage(dir.path(), c.post);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
    EXPECT_EQ(dir.Snapshot(), before) << c.name;
  }
}

TEST(HudsonWriterTest, BadMessageIntoAnEmptyDirectoryCreatesNothing) {
  Scratch dir;
  EXPECT_FALSE(PostHudsonMessage(dir.path(), Post({std::string(254, 'x')})).ok);
  EXPECT_FALSE(PostHudsonMessage(dir.path(), Post({"+A"}, "FIXED", 300)).ok);
  EXPECT_TRUE(dir.Snapshot().empty());
}

TEST(HudsonWriterTest, FullCountersAndMissingDirectoryAreRejected) {
  Scratch dir;
  HudsonPostResult missing = PostHudsonMessage(dir.path() + "/nowhere", Post({"+A"}));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("not found"), std::string::npos) << missing.error;

  std::string info(406, '\0');
  // The highest message number sits in bytes 2 and 3; at 32767 the next number would no longer fit
  // a signed 16-bit field.
  info.replace(2, 2, U16(32767));
  dir.Write("MSGINFO.BBS", info);
  auto before = dir.Snapshot();
  EXPECT_FALSE(PostHudsonMessage(dir.path(), Post({"+A"})).ok);
  EXPECT_EQ(dir.Snapshot(), before);
}

TEST(HudsonWriterTest, DirectoryAndFilesAreFoundWithoutRegardToCase) {
  Scratch dir;
  fs::create_directory(dir.path() + "/MsgBase");
  dir.Write("MsgBase/msginfo.bbs", std::string(406, '\0'));
  ASSERT_TRUE(PostHudsonMessage(dir.path() + "/MSGBASE", Post({"+A"})).ok);
  EXPECT_EQ(dir.Read("MsgBase/msginfo.bbs").substr(0, 4), U16(1) + U16(1));
  // This holds only where the file system tells case apart. The existing lower-case file is used
  // under its own name, while files that have to be created get upper-case names.
  EXPECT_FALSE(dir.Exists("MsgBase/MSGINFO.BBS"));
  EXPECT_TRUE(dir.Exists("MsgBase/MSGTXT.BBS"));
}

TEST(RoundedRecordsTest, HalvesGoToTheEvenNumber) {
  EXPECT_EQ(RoundedRecords(0, 256), 0u);
  EXPECT_EQ(RoundedRecords(127, 256), 0u);
  EXPECT_EQ(RoundedRecords(128, 256), 0u);
  EXPECT_EQ(RoundedRecords(129, 256), 1u);
  EXPECT_EQ(RoundedRecords(384, 256), 2u);
  EXPECT_EQ(RoundedRecords(640, 256), 2u);
  // An odd record size has no exact half: 93 of 187 is just below it and 94 just above.
  EXPECT_EQ(RoundedRecords(93, 187), 0u);
  EXPECT_EQ(RoundedRecords(94, 187), 1u);
}

}  // namespace
}  // namespace kx
