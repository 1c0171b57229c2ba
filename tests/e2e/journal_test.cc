// End-to-end runs of the Online UFO Journal: a caller on a pty pages through
// an index of twenty titles (16, then 4), selects one by typing its title in
// lower case, and reads it to its end line.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;

std::string Title(int n) { return "Sighting Report Number " + std::to_string(n); }

class JournalE2eTest : public testing::Test {
 protected:
  // A board whose journal holds `count` articles of three text lines each.
  void MakeBoardWith(int count) {
    ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoorSys));
    std::string jnl;
    for (int n = 1; n <= count; ++n) {
      jnl += "@" + Title(n) + "\r\n";
      for (int line = 1; line <= 3; ++line) {
        jnl += "Article " + std::to_string(n) + " line " + std::to_string(line) + "\r\n";
      }
      jnl += "!End of report " + std::to_string(n) + "\r\n";
    }
    ASSERT_TRUE(dir_.Write("ufo.jnl", jnl));
  }
  void StartAtMainMenu() {
    ASSERT_TRUE(s_.Start(DoorOptions(dir_, {"/FD"}))) << s_.error();
    ASSERT_TRUE(s_.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s_.Caller().Dump();
    s_.Send("\r");
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
  }
  void QuitFromMainMenu() {
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
    s_.Send("7");
    EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  }

  TempDir dir_;
  Session s_;
};

TEST_F(JournalE2eTest, TwentyTitlesArePagedSixteenAndFour) {
  MakeBoardWith(20);
  StartAtMainMenu();
  s_.Send("1");
  ASSERT_TRUE(s_.WaitFor("Index of Articles and Subjects & Select", kWaitMs)) << s_.Caller().Dump();
  s_.Send("1");
  ASSERT_TRUE(s_.WaitFor("[S]elect [M]ore or [Q]uit : ", kWaitMs)) << s_.Caller().Dump();
  s_.Pump(100);
  const Terminal& t = s_.Caller();
  EXPECT_TRUE(t.Contains("Kestrix UFO Journal Index"));
  for (int n = 1; n <= 16; ++n) EXPECT_TRUE(t.Contains(Title(n))) << n << "\n" << t.Dump();
  EXPECT_FALSE(t.Contains(Title(17))) << t.Dump();

  s_.Send("M");
  ASSERT_TRUE(s_.WaitFor("[S]elect or [Q]uit : ", kWaitMs)) << s_.Caller().Dump();
  s_.Pump(100);
  for (int n = 17; n <= 20; ++n) EXPECT_TRUE(t.Contains(Title(n))) << n << "\n" << t.Dump();
  EXPECT_FALSE(t.Contains(Title(16) + " ")) << t.Dump();
  EXPECT_FALSE(t.Contains("[S]elect [M]ore")) << t.Dump();

  // Selected from the index: the title in lower case with a trailing blank.
  s_.Send("S");
  ASSERT_TRUE(s_.WaitFor("Enter ARTICLE NAME to read or Q to Quit : ", kWaitMs)) << s_.Caller().Dump();
  s_.Send("sighting report number 18 \r");
  ASSERT_TRUE(s_.WaitFor("End of Article.", kWaitMs)) << s_.Caller().Dump();
  s_.Pump(100);
  EXPECT_TRUE(t.Contains("SIGHTING REPORT NUMBER 18")) << t.Dump();  // the heading is the caller's answer
  for (int line = 1; line <= 3; ++line) {
    EXPECT_TRUE(t.Contains("Article 18 line " + std::to_string(line))) << t.Dump();
  }
  EXPECT_TRUE(t.Contains("!End of report 18")) << t.Dump();
  EXPECT_FALSE(t.Contains("Article 19")) << t.Dump();
  s_.Send("\r");
  QuitFromMainMenu();
}

TEST_F(JournalE2eTest, NoJournalSaysSo) {
  ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoorSys));
  StartAtMainMenu();
  s_.Send("1");
  ASSERT_TRUE(s_.WaitFor("No Journal Exists", kWaitMs)) << s_.Caller().Dump();
  s_.Send("\r");
  QuitFromMainMenu();
}

}  // namespace
}  // namespace kx
