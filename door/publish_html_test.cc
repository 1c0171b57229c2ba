/*
 * Checks the conversion of CP437 text, the frame of a page and the writing of files. The first two
 * tests compare returned strings only; the last works in a directory of its own, which it clears
 * before and after.
 */
#include "door/publish_html.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/files.h"

namespace kx {
namespace {

TEST(PublishHtml, FieldsAreEscapedAndCp437BecomesUtf8) {
  struct Case {
    std::string cp437, html;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror='a()'>", "&quot;&gt;&lt;img src=x onerror=&#39;a()&#39;&gt;"},
      {"R&D", "R&amp;D"},
      {"caf\x82 \x90", "caf\xC3\xA9 \xC3\x89"},      // é and É
      {"a\x1b[2Jb\x7f", "a\xC2\xB7[2Jb\xC2\xB7"},     // controls as the middle dot
      {"\xDB\xB0", "\xE2\x96\x88\xE2\x96\x91"},       // block glyphs
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlText(c.cp437), c.html) << c.cp437;
  // HtmlField drops the padding of a fixed-width field, and Utf8Text leaves markup as it is.
  EXPECT_EQ(HtmlField("DISC      "), "DISC");
  EXPECT_EQ(Utf8Text("<b>\x82"), "<b>\xC3\xA9");
}

TEST(PublishHtml, PageHasViewportAndForbidsScriptsUnlessItHasItsOwn) {
  const std::string page = HtmlPage("T", "<p>x</p>\n", "../");
  // rfind from position 0 can match only at the very start, so this tests that the page begins
  // with the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
  EXPECT_NE(page.find("href=\"../style.css\""), std::string::npos);
  EXPECT_NE(page.find("script-src 'none'"), std::string::npos);
  const std::string with = HtmlPage("T", "", "", "<script src=\"a.js\"></script>\n");
  EXPECT_EQ(with.find("script-src 'none'"), std::string::npos);
  EXPECT_NE(with.find("<script src=\"a.js\"></script>\n</body>"), std::string::npos);
  EXPECT_NE(StyleSheet().find("prefers-color-scheme:dark"), std::string::npos);
}

TEST(PublishHtml, WriteFileIfChangedLeavesEqualFilesAloneAndNothingBeside) {
  const std::string dir = testing::TempDir() + "/kx-publish-html";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/page.html";
  EXPECT_EQ(WriteFileIfChanged(path, "one"), PageWrite::kWritten);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(WriteFileIfChanged(path, "one"), PageWrite::kUnchanged);
  struct stat same {};
  ASSERT_EQ(stat(path.c_str(), &same), 0);
  // A rewrite would rename a new file into place with another inode, so an equal inode shows the
  // file was left alone.
  EXPECT_EQ(same.st_ino, before.st_ino);
  // Equal sizes get past the size check, so this case depends on the comparison of the bytes.
  EXPECT_EQ(WriteFileIfChanged(path, "two"), PageWrite::kWritten);  // same size, other bytes
  EXPECT_EQ(ReadFileBytes(path), "two");
  EXPECT_EQ(WriteFileIfChanged(path, "longer"), PageWrite::kWritten);
  EXPECT_EQ(ReadFileBytes(path), "longer");
  // A single directory entry means that no temporary file was left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  // The temporary file cannot be opened in a directory that does not exist.
  EXPECT_EQ(WriteFileIfChanged(dir + "/missing/page.html", "x"), PageWrite::kFailed);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kx
