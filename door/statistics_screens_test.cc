/*
 * Runs the statistics screens on a test board and checks what the caller was sent. A test writes
 * its sightings, types all the keys ahead, runs one door function and then searches the sent text,
 * either as raw bytes or as whole lines from SentLines. Sent text piles up between runs, so tests
 * that loop over cases clear it before each one. The typed keys must match the prompts exactly,
 * including the Enter that answers the pause after a chart or a scan.
 */
#include "door/statistics_screens.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "door/read_sightings.h"
#include "door/run_door.h"
#include "door/test_board.h"

namespace kx {
namespace {

class StatisticsScreenTest : public BoardTest {
 protected:
  // Two-digit years are read against the door's clock: 47 is 1947 in 2026.
  StatisticsScreenTest() { fake_.clock.Set({2026, 6, 1, 12, 0, 0}); }
  // Lines of what the caller was sent (a plain caller: CR LF line ends, a
  // form feed for each cleared screen).
  std::vector<std::string> SentLines() const {
    std::vector<std::string> lines;
    size_t at = 0;
    // Moves past both bytes of the line end. Text after the last CR LF, such as an open prompt, is
    // not returned.
    for (size_t end; (end = Sent().find("\r\n", at)) != std::string::npos; at = end + 2) {
      lines.push_back(Sent().substr(at, end - at));
      // Without this, the first line after a cleared screen would not compare equal to its plain
      // text.
      if (!lines.back().empty() && lines.back()[0] == '\f') lines.back().erase(0, 1);
    }
    return lines;
  }
};

TEST_F(StatisticsScreenTest, ChoiceEightOnlyWithTheStatsWord) {
  WriteSightings({CountedSighting("DISC", "1947", "NM", "CE2")});
  for (const char* command_line : {"door.cfg /FD", "door.cfg /FD STATS"}) {
    const bool on = std::string(command_line).find("STATS") != std::string::npos;
    fake_.line.sent.clear();
    fake_.s.commandLine = command_line;
    // With the word, 8 opens the statistics, 6 leaves them and 7 leaves the area menu. Without it,
    // 8 only brings the area menu back, so both runs draw that menu twice.
    Type(on ? "8" "6" "7" : "8" "7");
    Run(FixedFormMenu);
    EXPECT_EQ(Occurrences(Sent(), "[8] Statistics"), on ? 2u : 0u) << command_line;
    EXPECT_EQ(Occurrences(Sent(), "UFO Sighting Statistics"), on ? 1u : 0u) << command_line;
    EXPECT_EQ(Occurrences(Sent(), "[7] Quit to Main Menu"), 2u) << command_line;
  }
}

TEST_F(StatisticsScreenTest, PlainCallerGetsHashBarsAndEachChartItsCounts) {
  // Folding makes one shape of Disc, "DISC " and disc, and one state of NM and nm. The year 47 is
  // above 26, so 7/8/47 joins 1947, and SPRING has no year.
  WriteSightings({
      CountedSighting("Disc", "07/02/1947", "NM", "CE2"),
      CountedSighting("DISC ", "7/8/47", "nm", "CE2"),
      CountedSighting("^RED^ ORB", "1949", "TX", "NL"),
      CountedSighting("disc", "SPRING", "TX", "NL"),
  });
  // In each pair the digit picks a chart and the Enter answers its pause; 6 then leaves the menu.
  Type("1\r" "2\r" "3\r" "6");
  Run(StatisticsMenu);
  const std::vector<std::string> lines = SentLines();
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has(" *-- UFO Sightings by Year")) << Sent();
  EXPECT_TRUE(has(" 1947    " + std::string(50, '#') + " 2")) << Sent();
  EXPECT_TRUE(has(" 1948     0")) << Sent();
  // The largest count is 2, so a count of 1 gets (50 + 1) / 2 = 25 marks.
  EXPECT_TRUE(has(" 1949    " + std::string(25, '#') + " 1")) << Sent();
  EXPECT_TRUE(has(" unknown " + std::string(25, '#') + " 1")) << Sent();
  EXPECT_TRUE(has(" 4 sightings in all")) << Sent();
  // The record's own ^ marks are text, not colour codes.
  EXPECT_TRUE(has(" DISC      " + std::string(50, '#') + " 3")) << Sent();
  // 1 of 3 gives (50 + 1) / 3 = 17 marks.
  EXPECT_TRUE(has(" ^RED^ ORB " + std::string(17, '#') + " 1")) << Sent();
  EXPECT_TRUE(has(" 4 sightings in all, 2 different shapes")) << Sent();
  // Labels are padded to at least four columns, so NM is followed by two blanks of padding and the
  // one before the bar.
  EXPECT_TRUE(has(" NM   " + std::string(50, '#') + " 2")) << Sent();
  EXPECT_TRUE(has(" TX   " + std::string(50, '#') + " 2")) << Sent();
  EXPECT_TRUE(has(" 4 sightings in all, 2 different states or areas")) << Sent();
  // A plain caller must get neither escape sequences nor block glyphs.
  EXPECT_EQ(Sent().find('\x1b'), std::string::npos);
  EXPECT_EQ(Sent().find('\xDB'), std::string::npos);
}

TEST_F(StatisticsScreenTest, AnsiCallerGetsColouredBlockBars) {
  fake_.s.caller.ansiTerminal = -1;
  fake_.s.caller.colorGraphics = -1;
  WriteSightings({CountedSighting("DISC", "1947", "NM", "CE2"), CountedSighting("DISC", "1948", "NM", "CE2")});
  // Both records share one class, so the chart has a single row with count 2 and a bar of the full
  // 50 columns.
  Type("4\r" "6");
  Run(StatisticsMenu);
  // Light cyan full blocks, the count in white after them.
  EXPECT_NE(Sent().find("\x1b[1;36;40m " + std::string(50, '\xDB') + "\x1b[0m"), std::string::npos) << Sent();
  EXPECT_NE(Sent().find("\x1b[1;37;40m 2\x1b[0m"), std::string::npos) << Sent();
  // The label's colour 14 is sent as bright yellow, 1;33, and the codes stand directly before the
  // blank that starts the label.
  EXPECT_NE(Sent().find("\x1b[1;33;40m CE2"), std::string::npos) << Sent();
}

TEST_F(StatisticsScreenTest, LongChartsArePagedAndNStops) {
  Chart chart;
  chart.title = " *-- T";
  chart.summary = " S";
  for (int i = 0; i < 45; ++i) chart.rows.push_back({"R" + std::to_string(i), i + 1});
  struct Case {
    const char* keys;
    size_t mores, titles, last_row;
    bool summary;
  };
  // The 45 rows make pages of 20, 20 and 5. Going on twice shows the title three times and ends at
  // R44, while N ends at the last row of its page, R19 or R39. Only the first case needs an Enter,
  // because N skips the pause.
  const Case cases[] = {
      {"YY\r", 2, 3, 44, true},
      {"N", 1, 1, 19, false},
      {"YN", 2, 2, 39, false},
  };
  for (const Case& c : cases) {
    fake_.line.sent.clear();
    Type(c.keys);
    Run([&](Door& d) { ShowChart(d, chart); });
    EXPECT_EQ(Occurrences(Sent(), "More : [Y]es or [N]o - "), c.mores) << c.keys;
    EXPECT_EQ(Occurrences(Sent(), " *-- T\r\n"), c.titles) << c.keys;
    // The blank after the number keeps R4 from matching R44.
    EXPECT_NE(Sent().find(" R" + std::to_string(c.last_row) + " "), std::string::npos) << c.keys;
    EXPECT_EQ(Sent().find(" R" + std::to_string(c.last_row + 1) + " "), std::string::npos) << c.keys;
    EXPECT_EQ(Sent().find(" S\r\n") != std::string::npos, c.summary) << c.keys;
  }
}

// A full page (20 bars) keeps its title on the 23 rows of the sysop's screen,
// with the summary and the pause prompt under the bars.
TEST_F(StatisticsScreenTest, FullPageKeepsItsTitleOnTheLocalScreen) {
  fake_.s.caller.ansiTerminal = -1;
  fake_.s.caller.colorGraphics = -1;
  Chart chart;
  chart.title = " *-- T";
  chart.summary = " S";
  for (int i = 0; i < 20; ++i) chart.rows.push_back({"R" + std::to_string(i), i + 1});
  Type("\r");
  Run([&](Door& d) { ShowChart(d, chart); });
  // Rows and columns of the local screen count from 1, and all 80 cells are read.
  auto row = [&](int r) {
    std::string text;
    for (int c = 1; c <= 80; ++c) text += static_cast<char>(fake_.local.GetCell(r, c).ch);
    return text;
  };
  EXPECT_EQ(row(1).rfind(" *-- T", 0), 0u) << row(1);
  EXPECT_EQ(row(2).rfind(" R0 ", 0), 0u) << row(2);
  // The title is on row 1, so the 20 bars take rows 2 to 21 and the summary row 22, which leaves
  // row 23 for the pause.
  EXPECT_EQ(row(21).rfind(" R19 ", 0), 0u) << row(21);
  EXPECT_EQ(row(22).rfind(" S ", 0), 0u) << row(22);
  EXPECT_EQ(Occurrences(Sent(), "More"), 0u);
}

TEST_F(StatisticsScreenTest, BrowseAsksAgainNamingTheWordThenScansWhatItPicks) {
  WriteSightings({
      CountedSighting("DISC", "07/02/1947", "TX", "CE2"),
      CountedSighting("ORB", "1950", "TX", "NL"),
      CountedSighting("disc", "1952", "NM", "CE2"),
  });
  // The first answer is turned down as a whole although ST=TX is a valid word. The second is in
  // lower case and still matches; the last Enter answers the pause.
  Type("ST=TX COLOUR=RED\r" "sh=disc yr=1940-1950\r\r");
  Run(BrowseSightings);
  EXPECT_NE(Sent().find(" Not understood: COLOUR=RED\r\n"), std::string::npos) << Sent();
  EXPECT_EQ(Occurrences(Sent(), " Browse :"), 2u);
  EXPECT_NE(Sent().find(QuickScanRow(PackSighting(CountedSighting("DISC", "07/02/1947", "TX", "CE2")))), std::string::npos);
  EXPECT_EQ(Sent().find("ORB"), std::string::npos);
  // This record has the right shape, but 1952 lies outside 1940-1950.
  EXPECT_EQ(Sent().find(QuickScanRow(PackSighting(CountedSighting("disc", "1952", "NM", "CE2")))), std::string::npos);
  EXPECT_NE(Sent().find("Press (ENTER) to Continue"), std::string::npos);
}

TEST_F(StatisticsScreenTest, BrowseWithNoAnswerShowsAllAndNoMatchSaysSo) {
  WriteSightings({CountedSighting("DISC", "1947", "TX", "CE2"), CountedSighting("ORB", "1950", "NM", "NL")});
  // In both cases the first Enter ends the browse answer and the second answers the pause.
  const struct {
    const char* keys;
    size_t rows;
    bool none;
  } cases[] = {{"\r\r", 2, false}, {"ST=ZZ\r\r", 0, true}};
  for (const auto& c : cases) {
    fake_.line.sent.clear();
    Type(c.keys);
    Run(BrowseSightings);
    // Each record has a date of its own, so counting the dates counts the rows shown.
    EXPECT_EQ(Occurrences(Sent(), "  1947 ") + Occurrences(Sent(), "  1950 "), c.rows) << c.keys;
    EXPECT_EQ(Sent().find(" No UFO Sightings match.") != std::string::npos, c.none) << c.keys;
  }
}

// A state with a tab in it is counted apart and shown with a mark, in the chart
// and in the browse rows; QuickScan's rows keep the record's bytes.
TEST_F(StatisticsScreenTest, ControlBytesInFieldsShowAsAMark) {
  WriteSightings({CountedSighting("DISC", "1947", "TX", "CE2"), CountedSighting("DISC", "1947", "TX\t", "CE2")});
  // Picks the state chart, then browses with an empty answer so that both records are listed, then
  // quits.
  Type("3\r" "5\r\r" "6");
  Run(StatisticsMenu);
  const std::vector<std::string> lines = SentLines();
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has(" TX   " + std::string(50, '#') + " 1")) << Sent();
  // The mark takes one column of the padding, so the bars still line up; each state counts 1 and
  // both bars are full.
  EXPECT_TRUE(has(" TX\xFA  " + std::string(50, '#') + " 1")) << Sent();
  EXPECT_NE(Sent().find("    TX\xFA"), std::string::npos) << Sent();
  EXPECT_EQ(Sent().find('\t'), std::string::npos) << Sent();

  fake_.line.sent.clear();
  Type("\r");
  // Runs the ordinary scan on the same records to show that the marking belongs to browsing alone.
  Run(QuickScan);
  EXPECT_NE(Sent().find("    TX\t"), std::string::npos) << Sent();
}

TEST_F(StatisticsScreenTest, BrowsePromptThatTimesOutReturns) {
  WriteSightings({CountedSighting("DISC", "1947", "TX", "CE2")});
  Run(BrowseSightings);  // no keys: the prompt gives up after three minutes
  EXPECT_EQ(Occurrences(Sent(), " Browse :"), 1u);
  // A time-out counts neither as a word not understood nor as the empty answer that would list
  // everything.
  EXPECT_EQ(Sent().find("Not understood"), std::string::npos);
  EXPECT_EQ(Sent().find("QuickScan UFO Database"), std::string::npos);
}

TEST_F(StatisticsScreenTest, AnUnreadableDatabaseGoesToTheErrorTrap) {
  // A directory under the database's name makes reading fail. Leaving the file out would not do,
  // since a missing one is created empty.
  std::filesystem::create_directory("ufo.dat");
  const struct {
    const char* keys;
    int location;
  } cases[] = {{"1", 1503}, {"4", 1503}, {"5\r", 1504}};
  // Both charts report the same location because they share CountAndShow; browsing has its own.
  // The Enter after 5 is a valid empty answer, so that error comes from the scan and not from the
  // prompt.
  for (const auto& c : cases) {
    Type(c.keys);
    try {
      StatisticsMenu(door_);
      ADD_FAILURE() << c.keys << ": no error";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.location(), c.location) << c.keys;
    }
  }
}

}  // namespace
}  // namespace kx
