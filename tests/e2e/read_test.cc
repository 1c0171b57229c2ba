// End-to-end runs of the reading screens of the fixed-form area: a caller on a
// pty quick-scans forty sightings, reads them backwards and forwards to both
// ends, searches them for N, and ranks the share of saucers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sighting.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr const char* kHubLast = "Quit to Main Menu";
constexpr const char* kMore = "More : [Y]es or [N]o -";
constexpr const char* kPressEnter = "to Continue";

// Forty sightings: shape SAUCER for every fourth (1, 5, ..., 37), LIGHT otherwise;
// state STn, except 7, 21 and 30, the only ones with an N in a searched field.
SightingRecord Sighting(int n) {
  SightingRecord r;
  r.shape = (n % 4 == 1 ? "SAUCER " : "LIGHT ") + std::to_string(n);
  r.dateSighted = "01/02/93";
  r.cityCounty = "NORTHFIELD";  // not searched
  r.state = n == 7 ? "MN" : n == 21 ? "NV" : n == 30 ? "NE" : "ST" + std::to_string(n);
  r.timeSighted = "2:03AM";
  r.hynekClass = "CE3";
  r.comments = "COMMENT NUMBER " + std::to_string(n);
  return r;
}

// The QuickScan row of sighting n as the caller's screen shows it.
std::string ScanRow(int n) {
  SightingRecord r = FittedSighting(Sighting(n));
  return "    " + r.state + "   " + r.dateSighted + "      " + r.hynekClass + "        " + r.shape;
}

size_t Occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// A board whose ufo.dat holds sightings 1..count.
class ReadBoardTest : public testing::Test {
 protected:
  void MakeBoardWith(int count) {
    ASSERT_TRUE(MakeBoard(dir_, DropKind::kDoorSys));
    std::string bytes;
    for (int n = 1; n <= count; ++n) bytes += PackSighting(Sighting(n));
    ASSERT_TRUE(dir_.Write("ufo.dat", bytes));
  }
  // Starts the door and walks into the fixed-form hub.
  void EnterHub() {
    ASSERT_TRUE(s_.Start(DoorOptions(dir_, {"/FD"}))) << s_.error();
    ASSERT_TRUE(s_.WaitFor("Press (ENTER) to Continue", kWaitMs)) << s_.Caller().Dump();
    s_.Send("\r");
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
    s_.Send("2");
    ASSERT_TRUE(WaitCount(kHubLast, 1)) << s_.Caller().Dump();
  }
  // Pumps until the raw output holds text at least n times.
  bool WaitCount(const std::string& text, size_t n) {
    return s_.WaitUntil([&] { return Occurrences(s_.Output(), text) >= n; }, kWaitMs);
  }
  // Waits until the screen shows every text of `texts`.
  bool WaitScreen(const std::vector<std::string>& texts) {
    return s_.WaitUntil(
        [&] {
          for (const std::string& t : texts)
            if (!s_.Caller().Contains(t)) return false;
          return true;
        },
        kWaitMs);
  }
  // Back at the hub for the n-th time, then out of the door.
  void LeaveFromHub(size_t hub_shown) {
    ASSERT_TRUE(WaitCount(kHubLast, hub_shown)) << s_.Caller().Dump();
    s_.Send("7");
    ASSERT_TRUE(s_.WaitFor("Node Number :", kWaitMs)) << s_.Caller().Dump();
    s_.Send("7");
    EXPECT_EQ(s_.WaitExit(kWaitMs), 0);
  }

  TempDir dir_;
  Session s_;
};

TEST_F(ReadBoardTest, QuickScanOfFortyIsPagedSixteenSixteenEight) {
  MakeBoardWith(40);
  EnterHub();
  s_.Send("2");
  const int pages[][2] = {{1, 16}, {17, 32}, {33, 40}};
  for (int p = 0; p < 3; ++p) {
    const int first = pages[p][0], last = pages[p][1];
    const char* prompt = p < 2 ? kMore : kPressEnter;
    ASSERT_TRUE(WaitScreen({ScanRow(last), prompt})) << "page " << p + 1 << "\n" << s_.Caller().Dump();
    s_.Pump(100);
    const Terminal& t = s_.Caller();
    EXPECT_TRUE(t.Contains("*-- QuickScan UFO Database."));
    EXPECT_TRUE(t.Contains("   STATE           DATE        CLASS.      SHAPE OF UFO"));
    for (int n = first; n <= last; ++n) EXPECT_TRUE(t.Contains(ScanRow(n))) << "row " << n << "\n" << t.Dump();
    if (first > 1) {
      EXPECT_FALSE(t.Contains(ScanRow(first - 1))) << t.Dump();
    }
    EXPECT_FALSE(t.Contains(ScanRow(last + 1))) << t.Dump();
    EXPECT_EQ(Occurrences(s_.Output(), "More : "), static_cast<size_t>(p < 2 ? p + 1 : 2));
    s_.Send(p < 2 ? "Y" : "\r");
  }
  LeaveFromHub(2);
}

TEST_F(ReadBoardTest, ReverseAndForwardReadingStopAtBothEnds) {
  MakeBoardWith(5);
  EnterHub();
  struct Reading {
    const char* choice;
    const char* prompt;
    const char* start;
    std::vector<int> shown;
  };
  const Reading readings[] = {
      {"1", "Input Record Number To Start Reading in REVERSE Order :", "1", {1}},
      {"2", "Input UFO Sighting Number To Start Reading in FORWARD Order :", "5", {5}},
      {"1", "Input Record Number To Start Reading in REVERSE Order :", "2", {2, 1}},
      {"2", "Input UFO Sighting Number To Start Reading in FORWARD Order :", "4", {4, 5}},
  };
  s_.Send("3");
  size_t ends = 0;
  for (size_t i = 0; i < std::size(readings); ++i) {
    const Reading& r = readings[i];
    SCOPED_TRACE(i);
    ASSERT_TRUE(WaitCount("Selection >", i + 1)) << s_.Caller().Dump();
    s_.Send(r.choice);
    ASSERT_TRUE(WaitScreen({r.prompt, "UFO Sightings range from 1 to  5"})) << s_.Caller().Dump();
    s_.Send(std::string(r.start) + "\r");
    for (int n : r.shown) {
      const std::string record = "Record #  " + std::to_string(n);
      ASSERT_TRUE(WaitScreen({record, "MORE : [Y/N] :", "UFO Shape : " + FittedSighting(Sighting(n)).shape}))
          << s_.Caller().Dump();
      EXPECT_TRUE(s_.Caller().Contains("COMMENT NUMBER " + std::to_string(n)));
      EXPECT_EQ(Occurrences(s_.Output(), "End Of UFO Sightings"), ends);
      s_.Send("Y");
    }
    ASSERT_TRUE(WaitCount("End Of UFO Sightings", ++ends)) << s_.Caller().Dump();
    ASSERT_TRUE(WaitScreen({kPressEnter})) << s_.Caller().Dump();
    s_.Send("\r");
  }
  ASSERT_TRUE(WaitCount("Selection >", std::size(readings) + 1)) << s_.Caller().Dump();
  s_.Send("4");  // back to the area menu, not the main menu
  LeaveFromHub(2);
  EXPECT_EQ(Occurrences(s_.Output(), "Record #  3"), 0u);
}

TEST_F(ReadBoardTest, GlobalSearchForNEndsOnlyAtAnAnsweredN) {
  MakeBoardWith(40);
  EnterHub();
  s_.Send("4");
  ASSERT_TRUE(WaitScreen({"*-- GLOBAL SEARCH of Database", "Please Enter Your Global Search Word Below:"}))
      << s_.Caller().Dump();
  s_.Send("N\r");  // the word N is searched for like any other
  ASSERT_TRUE(WaitScreen({"Record #  7", "Continue Search: [Y]es or [N]o-", "State : MN"})) << s_.Caller().Dump();
  s_.Send("Y");
  ASSERT_TRUE(WaitScreen({"Record #  21", "State : NV"})) << s_.Caller().Dump();
  s_.Send("N");
  LeaveFromHub(2);
  EXPECT_EQ(Occurrences(s_.Output(), "Continue Search:"), 2u);
  EXPECT_EQ(s_.Output().find("Record #  30"), std::string::npos);
}

TEST_F(ReadBoardTest, PercentageOfTenInFortyIsTwentyFive) {
  MakeBoardWith(40);
  EnterHub();
  s_.Send("5");
  ASSERT_TRUE(WaitScreen({"*-- Percent Calculation of UFO Sightings"})) << s_.Caller().Dump();
  s_.Send("saucer\r");
  ASSERT_TRUE(WaitScreen({"*-- Statistical Results", kPressEnter})) << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains(" SAUCER Was Found  10 Times in  40 Total Records in Database."))
      << s_.Caller().Dump();
  EXPECT_TRUE(s_.Caller().Contains(" SAUCER Was Found in  25 Percent of the Database Total Records."))
      << s_.Caller().Dump();
  s_.Send("\r");
  LeaveFromHub(2);
}

}  // namespace
}  // namespace kx
