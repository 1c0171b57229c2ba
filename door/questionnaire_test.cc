/*
 * Checks the parser on lists of lines, the loader on files, and the block builder on ready-made
 * questions. The loader tests derive from BoardTest and write the questionnaire they load, apart
 * from the first step, which needs it missing. Whole lists are compared, so a lost or extra line
 * fails a case.
 */
#include "door/questionnaire.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "door/test_board.h"
#include "framework/errors.h"

namespace kx {
namespace {

TEST(ParseQuestionnaireTest, FreeTextAndMultipleChoiceQuestions) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Question> questions;
  } const kCases[] = {
      {"first line only", {"Our questionnaire"}, {}},
      {"free text", {"x", "What did you see?", "0"}, {{"What did you see?", {}}}},
      {"count without digits is free text", {"x", "Where?", "none"}, {{"Where?", {}}}},
      {"multiple choice, count with blanks and words",
       {"x", "^Shape^", " 2 choices", "[A] Disc", "[B] Cigar", "How long?", "0"},
       {{"^Shape^", {"[A] Disc", "[B] Cigar"}}, {"How long?", {}}}},
      {"choice lines are kept as written", {"x", "Q", "1", "  [Z]  "}, {{"Q", {"  [Z]  "}}}},
      {"negative count asks for free text", {"x", "Q", "-3", "next", "0"}, {{"Q", {}}, {"next", {}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<Question>> got = ParseQuestionnaire(c.lines);
    // This has to be an ASSERT: without a value, reading *got on the next line would be undefined.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.questions);
  }
}

// The count 99999999999 does not fit in the parser's int32_t, so that case also relies on
// NumericValue giving a positive number for it. A result of 0 or less would make a free-text
// question, and the parse would succeed.
TEST(ParseQuestionnaireTest, GroupCutShortIsAnError) {
  const std::vector<std::string> kCut[] = {
      {},                                           // not even the first line
      {"x", "What did you see?"},                  // no count line
      {"x", "Q1", "0", "Q2"},                      // the last question has no count
      {"x", "Shape", "3", "[A] Disc", "[B] Cigar"},  // one choice missing
      {"x", "Shape", "99999999999"},               // a count far beyond the file
  };
  for (const auto& lines : kCut) {
    SCOPED_TRACE(testing::PrintToString(lines));
    EXPECT_FALSE(ParseQuestionnaire(lines).has_value());
  }
}

class LoadQuestionnaireTest : public BoardTest {};

TEST_F(LoadQuestionnaireTest, MissingOrCutShortFileGoesToTheErrorTrap) {
  try {
    LoadQuestionnaire("ufo.que", 1701);
    ADD_FAILURE() << "no error for a missing file";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.number(), 53);
    EXPECT_EQ(e.location(), 1701);
  }
  // Written in upper case and loaded in lower case, so the name must also be found without regard
  // to case. The count 2 is followed by one choice line.
  ASSERT_TRUE(WriteFileBytes("UFO.QUE", "Questions\r\nShape\r\n2\r\n[A] Disc\r\n"));
  try {
    LoadQuestionnaire("ufo.que", 1701);
    ADD_FAILURE() << "no error for a cut-short file";
  } catch (const DoorError& e) {
    EXPECT_EQ(e.number(), kInputPastEnd);
    EXPECT_EQ(e.location(), 1701);
  }
}

// If the unfinished last line were dropped, the count 1 would find no choice line left and the
// load would throw.
TEST_F(LoadQuestionnaireTest, LastLineWithoutLineEndCounts) {
  ASSERT_TRUE(WriteFileBytes("ufo.que", "Questions\r\nShape\r\n1\r\n[A] Disc"));
  EXPECT_EQ(LoadQuestionnaire("ufo.que", 1), (std::vector<Question>{{"Shape", {"[A] Disc"}}}));
}

// The two kinds differ in the blank before the > of the answer tag, which free text has and
// multiple choice lacks.
TEST(QuestionBlockLinesTest, AnswerLineDiffersByKind) {
  EXPECT_EQ(QuestionBlockLines({"Where?", {}}, "mobile, al"),
            (std::vector<std::string>{"*", "Where?", "", "|ANSWER >| }MOBILE, AL}"}));
  // A letter that is not among the choices is stored as typed, upper-cased.
  EXPECT_EQ(QuestionBlockLines({"Shape", {"[A] Disc", "[B] Cigar"}}, "q"),
            (std::vector<std::string>{"*", "Shape", "[A] Disc", "[B] Cigar", "", "|ANSWER>| }Q}"}));
  // Accented letters through the CP437 case table, as in every entry field.
  EXPECT_EQ(QuestionBlockLines({"Where?", {}}, "over z\x81rich"),
            (std::vector<std::string>{"*", "Where?", "", "|ANSWER >| }OVER Z\x9ARICH}"}));
}

}  // namespace
}  // namespace kx
