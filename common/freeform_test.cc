/*
 * Checks the free-form record writer and reader against real files, in a temporary directory made
 * anew for each test. One fixed byte string of two records serves both sides: appending those
 * records must produce exactly these bytes, and counting and seeking must find their way through
 * them. The other tests feed the reader mixed line ends, lines that cross its read blocks, and
 * paths that are missing or name a directory.
 */
#include "common/freeform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kx {
namespace {

class FreeFormFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-ff-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form reports a failed removal through ec instead of throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

// Two records, the second with a question whose own text begins with "*", and
// one free-text answer that is empty: every line of the writer's format.
constexpr char kTwoRecords[] =
    "\x01\r\n"
    "Entered By: Jane Caller\r\n"
    "Time and Date: 03-14-1995 10:15:07\r\n"
    "System: Test Board\r\n"
    "*\r\n"
    "What did you see?\r\n"
    "\r\n"
    "|ANSWER >| }A LIGHT}\r\n"
    "\x02\r\n"
    "\x01\r\n"
    "Entered By: Bob\r\n"
    "Time and Date: 03-15-1995 22:00:00\r\n"
    "System: Test Board\r\n"
    "*\r\n"
    "*Shape (pick one)\r\n"
    "[A] Disc\r\n"
    "[B] Cigar\r\n"
    "\r\n"
    "|ANSWER>| }B}\r\n"
    "*\r\n"
    "Anything else?\r\n"
    "\r\n"
    "|ANSWER >| }}\r\n"
    "\x02\r\n";

// The file does not exist at first, so the first append has to create it and the second has to add
// behind it. The lines passed in hold no 0x01 or 0x02 line, header label or CR LF; the writer
// supplies these.
TEST_F(FreeFormFileTest, WriterMatchesTheFixtureByteForByte) {
  ASSERT_TRUE(AppendFreeForm(Path("fufo.dat"), FreeFormRecordLines("Jane Caller", "03-14-1995 10:15:07", "Test Board",
                                                                   {"*", "What did you see?", "", "|ANSWER >| }A LIGHT}"})));
  ASSERT_TRUE(AppendFreeForm(Path("fufo.dat"),
                             FreeFormRecordLines("Bob", "03-15-1995 22:00:00", "Test Board",
                                                 {"*", "*Shape (pick one)", "[A] Disc", "[B] Cigar", "", "|ANSWER>| }B}",
                                                  "*", "Anything else?", "", "|ANSWER >| }}"})));
  EXPECT_EQ(Read("fufo.dat"), kTwoRecords);
}

TEST_F(FreeFormFileTest, CountAndSeekGoByStartLinesOnly) {
  Write("fufo.dat", kTwoRecords);
  EXPECT_EQ(CountFreeForm(Path("fufo.dat")), 2);
  FreeFormReader r;
  ASSERT_TRUE(r.Open(Path("fufo.dat")));
  // Records are numbered from 1, and the seek consumes the start line, so the next read gives the
  // header line after it.
  ASSERT_TRUE(r.SeekFreeForm(2));
  std::string line;
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "Entered By: Bob");
  // The "*" question is a line like any other to the seek and the count.
  for (const char* want : {"Time and Date: 03-15-1995 22:00:00", "System: Test Board", "*", "*Shape (pick one)"}) {
    ASSERT_TRUE(r.ReadLine(line));
    EXPECT_EQ(line, want);
  }
  FreeFormReader again;
  ASSERT_TRUE(again.Open(Path("fufo.dat")));
  // Running out of records is a plain false; failed() stays false because no read went wrong.
  EXPECT_FALSE(again.SeekFreeForm(3));
  EXPECT_FALSE(again.failed());
  FreeFormReader zero;
  ASSERT_TRUE(zero.Open(Path("fufo.dat")));
  EXPECT_FALSE(zero.SeekFreeForm(0));
}

// CR LF is one line end, and so is a CR or an LF alone. In "a\r\r\nb" the first CR ends "a", the
// CR LF after it ends an empty line, and "b" is the last line. An empty file has no lines at all.
TEST_F(FreeFormFileTest, ReaderTakesAnyLineEndAndALastLineWithoutOne) {
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
  } const kCases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc", {"a", "b", "c"}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    Write("t", c.bytes);
    FreeFormReader r;
    ASSERT_TRUE(r.Open(Path("t")));
    std::vector<std::string> got;
    for (std::string line; r.ReadLine(line);) got.push_back(line);
    EXPECT_EQ(got, c.lines);
  }
}

TEST_F(FreeFormFileTest, ReaderJoinsLinesAndLineEndsAcrossItsReadBlocks) {
  // The reader takes 64 KiB at a time: a CR LF split between two blocks is one
  // line end, and a line longer than a block comes back whole.
  const std::string first(65535, 'x'), longer(70000, 'z');
  // The 65535 x's put the CR in the last byte of the first block and the LF in the first byte of
  // the second. The z's start at offset 65539 and run past the next block boundary at 131072.
  Write("t", first + "\r\n" + "y\n" + longer + "\r" + "w");
  FreeFormReader r;
  ASSERT_TRUE(r.Open(Path("t")));
  std::vector<std::string> got;
  for (std::string line; r.ReadLine(line);) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{first, "y", longer, "w"}));
}

TEST_F(FreeFormFileTest, MissingFileOrDirectory) {
  FreeFormReader r;
  EXPECT_FALSE(r.Open(Path("fufo.dat")));
  EXPECT_EQ(CountFreeForm(Path("fufo.dat")), -1);
  std::filesystem::create_directory(Path("dir"));
  EXPECT_EQ(CountFreeForm(Path("dir")), -1);
  FreeFormReader d;
  // A directory may open and fail only at the first read, so either result of Open is accepted.
  // Once open, failed() must tell the read error from an ordinary end of file.
  if (d.Open(Path("dir"))) {
    std::string line;
    EXPECT_FALSE(d.ReadLine(line));
    EXPECT_TRUE(d.failed());
  }
}

}  // namespace
}  // namespace kx
