/*
 * Pins down the index helpers by their exact output: folded words, hash parts, generated script
 * text and the lines handed back by scratch buckets. The search page splits and hashes a query on
 * its own, so a change in folding or hashing here has to be matched there.
 */
#include "door/publish_index.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kx {
namespace {

TEST(PublishIndex, WordsAreFoldedByTheBoardsCaseTable) {
  std::vector<std::string> words;
  // The literal is split after \x87 because a hex escape would take the following "a" as another
  // digit. DISC comes out once although it is there twice, and the lone "a" gives no word.
  IndexWords("Bright disc, DISC over caf\x82 \x87" "a a 12 <script>", words);
  EXPECT_EQ(words, (std::vector<std::string>{"BRIGHT", "DISC", "OVER", "CAF\xC3\x89", "\xC3\x87" "A", "12", "SCRIPT"}));
  words.clear();
  // A run of 40 letters is cut to its first 32.
  IndexWords(std::string(40, 'x'), words);
  EXPECT_EQ(words, std::vector<std::string>{std::string(32, 'X')});
}

TEST(PublishIndex, PartsAreTheFnvHashOfTheWord) {
  // FNV-1a of "a" is 0xe40c292c; the page computes the same.
  EXPECT_EQ(WordPart("a", 0x7fffffff), 0xe40c292cu % 0x7fffffffu);
  EXPECT_EQ(WordPart("DISC", 1), 0u);
  EXPECT_EQ(IndexPartsFor(100), 8u);
  EXPECT_GE(IndexPartsFor(1000000), 2048u);
  EXPECT_EQ(SummaryDigitsFor(100), 1);
  EXPECT_EQ(SummaryDigitsFor(1000000), 3);
}

TEST(PublishIndex, ScriptsHoldCountsCapsAndSafeStrings) {
  EXPECT_EQ(JsString("a\"b\\</script>\n"), "\"a\\\"b\\\\\\u003c/script\\u003e\\u000a\"");
  std::string lines = "LIGHT\tk1\nDISC\tk2\nLIGHT\tk3\n";
  EXPECT_EQ(IndexPartScript(3, lines), "KX.part(3,{\n\"DISC\":[1,\"k2\"],\n\"LIGHT\":[2,\"k1\",\"k3\"]});\n");
  std::string many;
  // Five records above the cap: the count says 505, while the keys stop at k499.
  for (size_t i = 0; i < kIndexCap + 5; ++i) many += "SKY\tk" + std::to_string(i) + "\n";
  const std::string part = IndexPartScript(0, many);
  EXPECT_NE(part.find("[" + std::to_string(kIndexCap + 5) + ",\"k0\","), std::string::npos);
  EXPECT_NE(part.find("\"k" + std::to_string(kIndexCap - 1) + "\""), std::string::npos);
  EXPECT_EQ(part.find("\"k" + std::to_string(kIndexCap) + "\""), std::string::npos);
  EXPECT_EQ(SummaryScript("ab", "ab12\t<b> 1947\n"), "KX.rows(\"ab\",{\n\"ab12\":\"\\u003cb\\u003e 1947\"});\n");
  const std::string meta = IndexMetaScript(8, 2);
  EXPECT_NE(meta.find("parts:8,digits:2"), std::string::npos);
  EXPECT_NE(meta.find("\"\xC3\xA9\":\"\xC3\x89\""), std::string::npos);  // é to É, from the CP437 table
  EXPECT_NE(meta.find("\"z\":\"Z\""), std::string::npos);
}

TEST(PublishIndex, SpillKeepsEachBucketsLinesInOrder) {
  const std::string dir = testing::TempDir() + "/kx-spill";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  BucketSpill spill(dir, "t.", 4);
  spill.Add(1, "a");
  spill.Add(2, "b");
  // This puts "a" in its file while "c" stays in the buffer, so Take(1) has to join both.
  ASSERT_TRUE(spill.Flush());
  spill.Add(1, "c");
  EXPECT_EQ(spill.Take(1), "a\nc\n");
  EXPECT_EQ(spill.Take(1), "");
  EXPECT_EQ(spill.Take(2), "b\n");
  EXPECT_EQ(spill.Take(3), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kx
