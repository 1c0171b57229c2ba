/*
 * Runs the reply check and the query prompt against files in the current directory. A test writes
 * the files, queues the caller's keys with Type, runs the screen function, then looks at the text
 * sent and the files left. Keys are queued before the run, in the order the prompts use them.
 */
#include "door/queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/files.h"
#include "door/test_board.h"
#include "interbbs/exchange.h"
#include "interbbs/exchange_names.h"

namespace kx {
namespace {

class QueriesTest : public BoardTest {
 protected:
  // Mixed case here, while the replies say SYSOP or "sysop" with trailing blanks, so the name
  // match has to ignore both.
  QueriesTest() { fake_.s.caller.userName = "SysOp"; }
  static void WriteReply(const std::string& name, const std::string& caller) {
    ASSERT_TRUE(WriteFileBytes(name, FixedReplyText("1:2/3.0", "01-02-1996 at 03:04:05", caller, {})));
  }
  static void WriteMailConfig() { ASSERT_TRUE(WriteFileBytes("MAIL.CFG", "board\r\n1\r\n234\r\n56\r\n0\r\n")); }
};

TEST_F(QueriesTest, MoreThan204RepliesAreAllShownAndDeleted) {
  constexpr int kReplies = 210;
  for (int i = 0; i < kReplies; ++i) WriteReply("R" + std::to_string(i) + ".uep", i % 2 ? "sysop  " : "SYSOP");
  WriteReply("OTHER.UEP", "Jane Caller");
  std::string keys;
  // Each reply takes two keys: Enter at the pause after its lines, N at the download question. The
  // reply for the other caller is not shown and takes none.
  for (int i = 0; i < kReplies; ++i) keys += "\rN";
  Type(keys);
  Run(CheckIncomingReplies);
  EXPECT_EQ(Occurrences(Sent(), "[D]ownload or [N]ext: "), static_cast<size_t>(kReplies));
  EXPECT_EQ(ReplyFileNames(), std::vector<std::string>{"OTHER.UEP"});
}

TEST_F(QueriesTest, DRunsTheListingDownloadAndTheReplyIsDeletedEitherWay) {
  WriteReply("ONE.UEP", "SYSOP");
  Type("\rDN");  // Enter after the reply, D, then N at the listing's question
  Run(CheckIncomingReplies);
  EXPECT_NE(Sent().find("*-- Download Database Sightings"), std::string::npos) << Sent();
  EXPECT_TRUE(ReplyFileNames().empty());
}

TEST_F(QueriesTest, AShortReplyIsSetAsideAndTheOthersStillShown) {
  // Two lines only, so there is no third line to name a caller and the file cannot be parsed.
  ASSERT_TRUE(WriteFileBytes("BAD.UEP", "From : x\r\nDate : y\r\n"));
  // Occupies the first choice of name, which pushes the broken reply to BAD1.BAD.
  ASSERT_TRUE(WriteFileBytes("BAD.BAD", "an older one"));
  WriteReply("GOOD.UEP", "SYSOP");
  Type("\rN");
  Run(CheckIncomingReplies);
  EXPECT_EQ(Occurrences(Sent(), "[D]ownload or [N]ext: "), 1u);
  EXPECT_TRUE(ReplyFileNames().empty());
  // Set aside under a free name, never over the older file; logged at exit.
  EXPECT_EQ(ReadFileBytes("BAD.BAD").value_or(""), "an older one");
  EXPECT_EQ(ReadFileBytes("BAD1.BAD").value_or(""), "From : x\r\nDate : y\r\n");
  EXPECT_EQ(fake_.s.con.lastErrorCode, 62);
  EXPECT_EQ(fake_.s.con.lastErrorLocation, kReplyLocation);
}

// Each query gets the board's tag and its next counter value, whatever the
// clock says.
TEST_F(QueriesTest, TwoQueriesInTheSameSecondBothStay) {
  WriteMailConfig();
  fake_.s.commandLine = "door.cfg phase2";
  // The first Enter ends the search word, the second leaves the pause after the Sent line.
  Type("lights\r\r");
  Run(QueryOtherBoards);
  Type("saucer\r\r");
  Run(QueryOtherBoards);  // the fake clock has not moved on
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().extension() == ".UQU") names.push_back(e.path().filename());
  // The counter value is part of the name, so sorting puts the first query, LIGHTS, in front.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& n : names) EXPECT_EQ(n.substr(0, 4), BoardTag({"1", "234", "56", "0"})) << n;
  EXPECT_EQ(ReadFileBytes(names[0]).value_or(""),
            "1\r\n234\r\n56\r\n0\r\nSYSOP\r\nKestrix Network\r\n12-21-1995 at 11:05:19\r\nLIGHTS\r\n");
  auto second = ParseQueryFile(ReadFileBytes(names[1]).value_or(""));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->subject, "SAUCER");
  EXPECT_NE(Sent().find(names[1] + " Sent."), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(kNameCounterFile));
}

TEST_F(QueriesTest, AnEmptyWordSendsNothingAndAMissingMailCfgIsAnError) {
  WriteMailConfig();
  fake_.s.commandLine = "door.cfg PHASE2";
  Type("\r");
  Run(QueryOtherBoards);
  EXPECT_EQ(Sent().find("Sending Query"), std::string::npos);
  ASSERT_TRUE(std::filesystem::remove("MAIL.CFG"));
  // mail.cfg is read before the prompt, so this call needs no keys.
  EXPECT_THROW(QueryOtherBoards(door_), DoorError);
}

TEST_F(QueriesTest, ASearchwordPromptLeftAloneWritesNoQuery) {
  WriteMailConfig();
  fake_.s.commandLine = "door.cfg PHASE2";
  Run(QueryOtherBoards);
  // With no keys queued the wait runs on the fake clock, past three minutes, until the prompt
  // gives up.
  EXPECT_GT(fake_.clock.MonotonicMs(), 180000);
  EXPECT_EQ(Sent().find("Sending Query"), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(".")) EXPECT_NE(e.path().extension(), ".UQU");
}

}  // namespace
}  // namespace kx
