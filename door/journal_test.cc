/*
 * Checks the title comparison on its own and then the whole journal through JournalMenu. Each menu
 * test writes a ufo.jnl, queues the caller's keys with Type, runs the menu and looks in Sent for
 * texts and their order. The keys must match the prompts one for one, so a new prompt in the
 * journal means new keys here.
 */
#include "door/journal.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "door/test_board.h"

namespace kx {
namespace {

TEST(IsTitleLineForTest, CaseAndTrailingBlanksOnly) {
  struct Case {
    const char* line;
    const char* answer;
    bool match;
  } cases[] = {
      {"@Roswell", "roswell", true},
      {"@Roswell", "roswell ", true},   // the answer's trailing blank
      {"@Roswell   ", "ROSWELL", true},  // the line's trailing blanks
      {"@ Roswell", "roswell", false},  // a blank after the "@" is part of the title
      {"@ Roswell", " roswell", true},
      {"@Roswell Revisited", "roswell", false},
      {"Roswell", "roswell", false},  // not a title line
      {"!Roswell", "roswell", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTitleLineFor(c.line, c.answer), c.match) << '"' << c.line << "\" / \"" << c.answer << '"';
  }
}

using JournalTest = BoardTest;

TEST_F(JournalTest, AnArticleWithoutItsEndLineEndsAtTheEndOfTheFile) {
  ASSERT_TRUE(WriteFileBytes("ufo.jnl", "@First\r\nfirst text\r\n!\r\n@Last\r\nlast line one\r\nlast line two\r\n"));
  // 2 picks the article prompt, "last" and Enter name the article, and the last Enter answers the
  // pause after "End of Article."
  Type("2last\r\r");
  Run(JournalMenu);
  const std::string& sent = Sent();
  size_t two = sent.find("last line two");
  ASSERT_NE(two, std::string::npos) << sent;
  EXPECT_LT(two, sent.find("End of Article."));
  EXPECT_EQ(sent.find("first text"), std::string::npos);
}

TEST_F(JournalTest, QAtTheArticlesMoreGoesBackToTheJournalMenu) {
  std::string text = "@Long\r\n";
  for (int i = 1; i <= 20; ++i) text += "line " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(WriteFileBytes("ufo.jnl", text + "!\r\n"));
  Type("2long\rQ3");  // Q at More, then 3 at the journal menu
  Run(JournalMenu);
  // The menu heading is sent once at the start and once more after Q, which shows that Q did not
  // leave the journal.
  EXPECT_EQ(Occurrences(Sent(), "Online UFO Journal"), 2u) << Sent();
  EXPECT_NE(Sent().find("line 16"), std::string::npos);
  EXPECT_EQ(Sent().find("line 17"), std::string::npos);
  EXPECT_EQ(Sent().find("End of Article."), std::string::npos);
}

TEST_F(JournalTest, SixteenLinesThenTheEndLineOnAPageOfItsOwn) {
  std::string text = "@Even\r\n";
  for (int i = 1; i <= 16; ++i) text += "line " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(WriteFileBytes("ufo.jnl", text + "!the end\r\n"));
  Type("2even\rM\r");
  Run(JournalMenu);
  const std::string& sent = Sent();
  // The "^" marks around the key letters in the source text are not part of what is sent.
  size_t more = sent.find("[M]ore or [Q]uit :");
  ASSERT_NE(more, std::string::npos) << sent;
  EXPECT_LT(sent.find("line 16"), more);
  // The sixteenth text line fills the page, so the "!" line, although it is the next one, has to
  // wait until M is answered.
  EXPECT_LT(more, sent.find("!the end"));
  EXPECT_LT(sent.find("!the end"), sent.find("End of Article."));
}

TEST_F(JournalTest, UnknownTitleAndMissingJournal) {
  ASSERT_TRUE(WriteFileBytes("ufo.jnl", "@Roswell\r\ntext\r\n!\r\n"));
  // The search puts its own "@" in front of the answer, so this one is compared as "@@ ROSWELL"
  // and cannot match "@ROSWELL".
  Type("2@ roswell\r\r");
  Run(JournalMenu);
  EXPECT_NE(Sent().find("Article not found."), std::string::npos);
  ASSERT_TRUE(std::filesystem::remove("ufo.jnl"));
  Type("\r");
  Run(JournalMenu);
  EXPECT_NE(Sent().find(" No Journal Exists"), std::string::npos);
}

}  // namespace
}  // namespace kx
