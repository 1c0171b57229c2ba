/*
 * Checks the export stamp, the lines of both record forms, and the appending of groups to a file.
 * The line tests work on strings alone, while the append test writes to a temporary directory and
 * compares the file's bytes with the joined lines.
 */
#include "common/export.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kx {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ExportStampTest, SecondHourDayMonthInTwoDigits) {
  EXPECT_EQ(ExportStamp(7, 10, 14, 3), "07101403");
  EXPECT_EQ(ExportStamp(59, 23, 31, 12), "59233112");
  // Zero values keep both digits, so the name has eight characters at midnight as well.
  EXPECT_EQ(ExportStamp(0, 0, 1, 1), "00000101");
}

TEST(FixExportTest, TenPlusLinesAtFullWidth) {
  SightingRecord r;
  r.shape = "SAUCER";
  r.dateSighted = "01/20/92";
  r.state = "AL";
  r.hynekClass = "CE3";
  r.comments = "";  // an empty comment still fills its 77 columns
  std::vector<std::string> lines = FixExportLines(r);
  ASSERT_EQ(lines.size(), 10u);
  // Each length is the field's width plus one for the "+", so the 77 columns of comments give 78.
  const size_t kLengths[] = {26, 11, 26, 11, 11, 6, 16, 16, 16, 78};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), kLengths[i]) << "line " << i + 1;
    EXPECT_EQ(lines[i][0], '+') << "line " << i + 1;
  }
  // SAUCER has 6 characters and 19 blanks fill it up to 25.
  EXPECT_EQ(lines[0], "+SAUCER" + std::string(19, ' '));
  EXPECT_EQ(lines[5], "+CE3  ");
  EXPECT_EQ(lines[9], "+" + std::string(77, ' '));
}

// An empty block line still becomes a lone "+", and bars and braces pass through unchanged.
TEST(FreExportTest, HeaderLinesThenEveryBlockLineAfterAPlus) {
  std::vector<std::string> lines =
      FreExportLines("Jane Caller", "03-14-1995", "10:15:07", "Test Board", {"*", "What did you see?", "", "|ANSWER >| }A LIGHT}"});
  std::vector<std::string> expected = {"+Enter By: Jane Caller", "+Time and Date: 03-14-1995 10:15:07",
                                       "+System: Test Board",    "+*",
                                       "+What did you see?",     "+",
                                       "+|ANSWER >| }A LIGHT}"};
  EXPECT_EQ(lines, expected);
}

TEST(AppendExportTest, CreatesThenAppendsGroupsWithCrLf) {
  char tmpl[] = "/tmp/kx_export_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  SightingRecord a, b;
  a.shape = "FIRST";
  b.shape = "SECOND";
  ASSERT_TRUE(WriteFixExport(dir + "/07101403", a));
  ASSERT_TRUE(WriteFixExport(dir + "/07101403", b));
  // The second group follows the first directly, with nothing between them.
  EXPECT_EQ(ReadFile(dir + "/07101403.FIX"), CrLfJoin(FixExportLines(a)) + CrLfJoin(FixExportLines(b)));
  // Opening can create a missing file but not a missing directory, so this append fails.
  EXPECT_FALSE(AppendExportLines(dir + "/missing/x.FIX", {"+x"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kx
