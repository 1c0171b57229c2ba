// End-to-end runs of the InterBBS query screens: replies waiting at start-up
// (a 40-line reply paged 16, 16 and 8; a reply for another caller left where
// it is) and the query screen with and without PHASE2.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr const char* kPressEnter = "Press (ENTER) to Continue";

// Counts matches that don't overlap, because each search resumes after the whole previous match:
// "aa" occurs once in "aaa". The needle must not be empty, or the position would never advance and
// the loop would not end.
size_t Occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

std::string ReplyLine(int n) { return "Reply text line " + std::to_string(n); }

// A reply of `count` lines for `caller`: the header of four lines, then text.
std::string ReplyText(const std::string& caller, int count) {
  std::string text = "From : KESTRIX Query @ 1:250/12.0\r\nDate : 03-14-1996 at 10:15:07\r\n" + caller +
                     "\r\n" + std::string(75, '-') + "\r\n";
  for (int n = 5; n <= count; ++n) text += ReplyLine(n) + "\r\n";
  return text;
}

// The names of the query files in dir.
std::vector<std::string> QueryFiles(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    // The length test keeps the substr in range and skips a file named just ".UQU". The match is
    // case-sensitive.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".UQU") names.push_back(name);
  }
  return names;
}

class QueryE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoorSys));
    // Written for every test, so only the PHASE words passed to Start differ. The values 1, 234,
    // 56 and 0 come back as the first four lines of the query file in the PHASE2 test.
    ASSERT_TRUE(dir_.Write("MAIL.CFG", "Test board\r\n1\r\n234\r\n56\r\n0\r\n/bbs\r\n/net\r\n/in\r\n"));
  }
  void Start(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"/FD"};
    args.insert(args.end(), words.begin(), words.end());
    ASSERT_TRUE(s_.Start(DoorOptions(dir_, args))) << s_.error();
  }
  void ToMainMenu() {
    ASSERT_TRUE(s_.WaitFor(kPressEnter, kWaitMs)) << s_.Caller().Dump();
    s_.Send("\r");
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
  }
  void QuitFromMainMenu() {
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
    s_.Send("7");
    EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  }

  // Declared before the session, so it is destroyed after it.
  TempDir dir_;
  Session s_;
};

TEST_F(QueryE2eTest, AFortyLineReplyIsPagedSixteenSixteenEight) {
  // The caller's name in lower case with trailing blanks still names the caller.
  ASSERT_TRUE(dir_.Write("07140710.UEP", ReplyText("jane observer   ", 40)));
  ASSERT_TRUE(dir_.Write("05160508.UEP", ReplyText("Someone Else", 10)));
  Start({});
  const int pages[][2] = {{1, 16}, {17, 32}, {33, 40}};
  for (int p = 0; p < 3; ++p) {
    // The prompt looks the same on every page, so the page's last line must be on screen too
    // before the page counts as drawn.
    ASSERT_TRUE(s_.WaitUntil([&] {
      return s_.Caller().Contains(ReplyLine(pages[p][1])) && s_.Caller().Contains(kPressEnter);
    }, kWaitMs)) << "page " << p + 1 << "\n" << s_.Caller().Dump();
    // Gives a surplus line time to arrive; otherwise the absence checks below could pass too
    // early.
    s_.Pump(100);
    const Terminal& t = s_.Caller();
    // Page 1 starts at 5 because its first four lines are the header, leaving 5 to 16 to check;
    // the later pages start at 17 and 33.
    for (int n = std::max(5, pages[p][0]); n <= pages[p][1]; ++n) {
      EXPECT_TRUE(t.Contains(ReplyLine(n))) << "line " << n << "\n" << t.Dump();
    }
    if (p == 0) {
      EXPECT_TRUE(t.Contains("jane observer")) << t.Dump();
    } else {
      EXPECT_FALSE(t.Contains(ReplyLine(pages[p][0] - 1))) << t.Dump();
    }
    EXPECT_FALSE(t.Contains(ReplyLine(pages[p][1] + 1))) << t.Dump();
    s_.Send("\r");
  }
  ASSERT_TRUE(s_.WaitFor("[D]ownload or [N]ext: ", kWaitMs)) << s_.Caller().Dump();
  s_.Send("N");
  ToMainMenu();
  EXPECT_FALSE(dir_.Exists("07140710.UEP"));
  EXPECT_EQ(Occurrences(s_.Output(), "ownload or "), 1u);  // the other caller's was not shown
  EXPECT_EQ(dir_.Read("05160508.UEP"), ReplyText("Someone Else", 10));
  QuitFromMainMenu();
}

TEST_F(QueryE2eTest, WithoutPhase2NothingIsWrittenEvenWithMailCfg) {
  Start({"PHASE1", "PHASE3"});
  ToMainMenu();
  s_.Send("5");
  ASSERT_TRUE(s_.WaitFor("This BBS isn't part of an KESTRIX InterBBS Network.", kWaitMs)) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains("Search and Query Other Databases"));
  s_.Send("\r");
  QuitFromMainMenu();
  // Looked at only after the door has exited, so a file written late would be found as well.
  EXPECT_TRUE(QueryFiles(dir_).empty());
}

TEST_F(QueryE2eTest, WithPhase2ALowerCaseWordIsSentInUpperCase) {
  Start({"phase2"});
  ToMainMenu();
  s_.Send("5");
  ASSERT_TRUE(s_.WaitFor("SEARCHWORD >", kWaitMs)) << s_.Caller().Dump();
  s_.Send("cigar\r");
  ASSERT_TRUE(s_.WaitFor(" Sent.", kWaitMs)) << s_.Caller().Dump();
  s_.Pump(100);
  EXPECT_TRUE(s_.Caller().Contains("From : JANE OBSERVER")) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains("Subject : CIGAR")) << s_.Caller().Dump();
  s_.Send("\r");
  QuitFromMainMenu();
  std::vector<std::string> files = QueryFiles(dir_);
  // Fatal on failure, since files[0] is read next.
  ASSERT_EQ(files.size(), 1u);
  std::vector<std::string> lines = SplitCrLf(dir_.Read(files[0]));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"1", "234", "56", "0", "JANE OBSERVER", "Kestrix Network"}));
  // The time stamp changes with each run, so only its separator is checked.
  EXPECT_NE(lines[6].find(" at "), std::string::npos);
  EXPECT_EQ(lines[7], "CIGAR");
  // Searches the whole raw output, as the screen has moved on to the menu by now.
  EXPECT_NE(s_.Output().find(files[0] + " Sent."), std::string::npos);
}

}  // namespace
}  // namespace kx
