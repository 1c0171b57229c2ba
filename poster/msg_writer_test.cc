// The *.msg area writer and reader: numbering, the bytes a message holds, and
// damaged or odd areas.
#include "poster/msg_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "poster/msg_format.h"
#include "poster/msg_reader.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test. The destructor removes it with everything in it, also when a
// failed ASSERT leaves the test early.
struct Area {
  Area() {
    std::string t = (fs::temp_directory_path() / "kxmsg.XXXXXX").string();
    // mkdtemp writes the final name over the X's in t itself, so t has to be a writable string.
    path = mkdtemp(t.data());
  }
  ~Area() { fs::remove_all(path); }
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // area is read.
  void Touch(const std::string& name, const std::string& bytes = "") const {
    std::ofstream(path + "/" + name, std::ios::binary) << bytes;
  }
  std::string path;
};

MsgPost Post(std::vector<std::string> lines) {
  MsgPost p;
  p.lines = std::move(lines);
  p.subject = "FREE";
  p.zone = 2;
  p.net = 1;
  p.node = 7;
  // tm_year counts from 1900 and tm_mon from 0: 126, 11 and 4 are 4 December 2026, which the
  // header shows as "04 Dec 26".
  p.when.tm_year = 126;
  p.when.tm_mon = 11;
  p.when.tm_mday = 4;
  p.when.tm_hour = 21;
  p.when.tm_min = 3;
  p.when.tm_sec = 9;
  return p;
}

TEST(MsgWriterTest, NumbersGoOnAboveTheHighestFileInAnyCase) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    int number;
  } cases[] = {
      {"empty area: 1 is the tosser's", {}, 2},
      {"only the high-water mark", {"1.msg"}, 2},
      {"a gap below", {"1.msg", "9.msg"}, 10},
      {"upper case counts", {"12.MSG"}, 13},
      {"other files do not", {"99.txt", "x.msg", "4.msg.bak"}, 2},
  };
  // Each case gets its own area, since a message posted for one would raise the number expected in
  // the next.
  for (const auto& c : cases) {
    Area a;
    for (const std::string& f : c.present) a.Touch(f);
    MsgPostResult r = PostMsgMessage(a.path, Post({"+x"}));
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.number, c.number) << c.name;
    EXPECT_TRUE(fs::exists(a.path + "/" + std::to_string(c.number) + ".msg")) << c.name;
  }
}

TEST(MsgWriterTest, TheMessageIsLocalUnsentFromAndToTheDoorWithItsLines) {
  Area a;
  // The blanks before the second line's plus sign are dropped on the way in; the empty third line
  // stays a line of the message.
  ASSERT_TRUE(PostMsgMessage(a.path, Post({"+Enter By: Ann", "   +indented", ""})).ok);
  auto area = ReadMsgArea(a.path);
  ASSERT_TRUE(area);
  ASSERT_EQ(area->size(), 1u);
  const MsgMessage& m = area->front();
  EXPECT_EQ(m.from, "KESTRIX");
  EXPECT_EQ(m.to, "KESTRIX");
  EXPECT_EQ(m.subject, "FREE");
  EXPECT_EQ(m.date, "04 Dec 26  21:03:09");
  EXPECT_EQ(m.attribute, stored::kAttrLocal);
  EXPECT_EQ(MsgMessageLines(m), (std::vector<std::string>{"+Enter By: Ann", "+indented", ""}));
  // CR line ends, the MSGID first, the tear line last, then the NUL.
  std::string want_tail = "+Enter By: Ann\r+indented\r\r\r--- Via Varnly's KXPOSTER 1.0\r";
  // rfind with start position 0 can match only at the very beginning, so this checks a prefix. The
  // serial is not known here; the fixed one given to MsgMessageBytes below allows the whole text
  // to be compared.
  EXPECT_EQ(m.text.rfind("\x01MSGID: 2:1/7 ", 0), 0u) << m.text;
  EXPECT_EQ(m.text.substr(m.text.size() - want_tail.size()), want_tail);
  std::string bytes = MsgMessageBytes(Post({"+x"}), "0000abcd");
  EXPECT_EQ(bytes.back(), '\0');
  // The NUL is added separately because a string built from a literal ends before its first NUL.
  EXPECT_EQ(bytes.substr(stored::kHeaderSize), std::string("\x01MSGID: 2:1/7 0000abcd\r+x\r\r--- Via Varnly's KXPOSTER 1.0\r") + '\0');
}

TEST(MsgWriterTest, NoAddressNoMsgId) {
  MsgPost p = Post({"+x"});
  p.zone = p.net = p.node = 0;
  std::string bytes = MsgMessageBytes(p, "0000abcd");
  EXPECT_EQ(bytes.substr(stored::kHeaderSize, 3), "+x\r");
}

TEST(MsgWriterTest, RefusedPostsLeaveNoFile) {
  {
    MsgPostResult r = PostMsgMessage("/nonexistent/area", Post({"+x"}));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not found"), std::string::npos) << r.error;
  }
  Area a;
  // The name alone counts: the file is empty, yet the next number would be 32768, which is
  // refused.
  a.Touch("32767.msg");
  MsgPostResult r = PostMsgMessage(a.path, Post({"+x"}));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("full"), std::string::npos) << r.error;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(a.path)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"32767.msg"}) << "no temporary file stays";
}

TEST(MsgReaderTest, DamagedFilesAreSkippedOrCut) {
  Area a;
  std::string good = MsgMessageBytes(Post({"+x"}), "0000abcd");
  a.Touch("2.msg", good.substr(0, stored::kHeaderSize - 1));         // short header: skipped
  a.Touch("3.msg", good.substr(0, good.size() - 1));                 // no NUL: text to the end
  // With no NUL to end it, the from name must stop at its field width; nothing follows the header,
  // so the text is empty.
  a.Touch("4.msg", std::string(stored::kHeaderSize, '\xff'));        // names without NUL
  auto area = ReadMsgArea(a.path);
  ASSERT_TRUE(area);
  ASSERT_EQ(area->size(), 2u);
  EXPECT_EQ(area->at(0).number, 3);
  EXPECT_EQ(MsgMessageLines(area->at(0)), std::vector<std::string>{"+x"});
  EXPECT_EQ(area->at(1).from, std::string(stored::kFromWidth, '\xff'));
  EXPECT_TRUE(area->at(1).text.empty());
}

}  // namespace
}  // namespace kx
