// The reader against what the writer posts, and against damaged bases.
#include "poster/hudson_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "poster/hudson_writer.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Owns a temporary directory for one test and deletes it with its contents in the destructor.
// mkdtemp fills in the X characters of the template in place, which is why it gets a writable
// string.
class Scratch {
 public:
  Scratch() {
    std::string t = (fs::temp_directory_path() / "kxhudsonr.XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~Scratch() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps the damaged test bytes exactly as given.
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

HudsonPost Post(std::vector<std::string> lines, std::string subject, int board) {
  HudsonPost p;
  p.lines = std::move(lines);
  p.subject = std::move(subject);
  p.board = board;
  // Fixed time and date let the test compare the stored fields exactly.
  p.time = "23:59";
  p.date = "12-31-99";
  return p;
}

TEST(HudsonReaderTest, ReadsBackWhatWasPosted) {
  Scratch dir;
  std::vector<std::string> fix = {"+SAUCER", "", "   +INDENTED"};
  std::vector<std::string> fre = {"+Enter By: JOHN DOE", "+ONE"};
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post(fix, "FIXED", 5)).ok);
  ASSERT_TRUE(PostHudsonMessage(dir.path(), Post(fre, "FREE", 5)).ok);

  std::string error;
  auto base = ReadHudsonBase(dir.path(), &error);
  ASSERT_TRUE(base) << error;
  EXPECT_EQ(base->info.lowest, 1);
  EXPECT_EQ(base->info.highest, 2);
  EXPECT_EQ(base->info.active, 2);
  EXPECT_EQ(base->info.boardActive[4], 2);
  ASSERT_EQ(base->headers.size(), 2u);
  ASSERT_EQ(base->toIndex.size(), 2u);
  ASSERT_EQ(base->index.size(), 2u);
  // Each message takes one record per line and one for the tear line: 3 + 1 and 2 + 1 make 7. The
  // second message therefore starts at text record 4, counting from 0.
  EXPECT_EQ(base->textRecords.size(), 7u);

  const HudsonHeader& h = base->headers[1];
  EXPECT_EQ(h.number, 2);
  EXPECT_EQ(h.firstText, 4);
  EXPECT_EQ(h.textRecords, 3);
  EXPECT_EQ(h.msgAttr, 0x60);
  EXPECT_EQ(h.board, 5);
  EXPECT_EQ(h.time.Text(), "23:59");
  EXPECT_EQ(h.date.Text(), "12-31-99");
  EXPECT_EQ(h.from.Text(), "KESTRIX");
  EXPECT_EQ(h.to.Text(), "KESTRIX");
  EXPECT_EQ(h.subject.Text(), "FREE");
  // chars holds the whole field, so the byte just past the four letters of "FREE" can be looked
  // at; Text() would stop before it.
  EXPECT_EQ(h.subject.chars[4], '\0');
  EXPECT_EQ(base->toIndex[1].Text(), "KESTRIX");
  EXPECT_EQ(base->index[1].number, 2);
  EXPECT_EQ(base->index[1].board, 5);

  auto lines = HudsonMessageLines(*base, base->headers[0]);
  ASSERT_TRUE(lines);
  // The third line was posted with three leading blanks and comes back without them, so the round
  // trip is not exact for indented lines.
  EXPECT_EQ(*lines, (std::vector<std::string>{"+SAUCER", "", "+INDENTED"}));
  EXPECT_EQ(HudsonMessageText(*base, h), "+Enter By: JOHN DOE\r\n+ONE\r\n\r\n--- Via Varnly's KXPOSTER 1.0\r\n");
}

TEST(HudsonReaderTest, DamagedBasesReadWithoutGoingOutOfBounds) {
  Scratch dir;
  EXPECT_FALSE(ReadHudsonBase(dir.path()));  // no MSGINFO.BBS

  // The explicit length is needed because the bytes contain a zero, which would end a plain C
  // string.
  dir.Write("MSGINFO.BBS", std::string("\x01\x00\x05", 3));  // cut short
  std::string header(187, '\0');
  header[8] = 2;    // first text record 2
  header[10] = 9;   // of 9, in a file of 3
  header[114] = static_cast<char>(0xFF);  // subject length beyond the field
  dir.Write("MSGHDR.BBS", header + "partial");
  // Three whole records and 10 bytes over; the remainder must not count as a fourth.
  dir.Write("MSGTXT.BBS", std::string(3 * 256 + 10, '\xff'));
  // One byte is less than the 3-byte index record, so the index reads as empty. MSGTOIDX.BBS is
  // not written at all, and the load must still succeed.
  dir.Write("MSGIDX.BBS", "\x01");

  auto base = ReadHudsonBase(dir.path());
  ASSERT_TRUE(base);
  EXPECT_EQ(base->info.lowest, 1);
  EXPECT_EQ(base->info.highest, 5);  // the missing high byte reads as zero
  EXPECT_EQ(base->headers.size(), 1u);
  EXPECT_TRUE(base->index.empty());
  EXPECT_EQ(base->textRecords.size(), 3u);
  // The length byte says 255, but the field holds 72 characters.
  EXPECT_EQ(base->headers[0].subject.Text().size(), 72u);
  EXPECT_FALSE(HudsonMessageText(*base, base->headers[0]));
  EXPECT_FALSE(HudsonMessageLines(*base, base->headers[0]));
  // Unlike MSGINFO.BBS above, this record is not padded first, so the lone low byte 7 is dropped
  // instead of being read as 7.
  EXPECT_EQ(DecodeHudsonHeader("\x07").number, 0);  // half a number reads as zero
}

}  // namespace
}  // namespace kx
