/*
 * Checks the charts' rows, summaries and drawn text on statistics filled by hand, with no database
 * and no door. The year cases set perYear directly, the value cases feed ValueCounter text that is
 * already folded, and the drawing cases build a Chart themselves. Text joins the pieces of a drawn
 * line so that a whole row can be compared at once.
 */
#include "door/statistics_chart.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// Keeps total equal to the dated and undated sightings together, as a real count would. List each
// year once: a repeated year would overwrite its count but still add to total.
SightingStats WithYears(std::initializer_list<std::pair<int, int64_t>> years, int64_t unknown) {
  SightingStats st;
  for (const auto& [year, n] : years) {
    st.perYear[static_cast<size_t>(year - kFirstYear)] = n;
    st.total += n;
  }
  st.unknownYear = unknown;
  st.total += unknown;
  return st;
}

TEST(YearChartTest, OneBarPerYearWhileTheyFitThenFiveYearsToABar) {
  struct Case {
    const char* name;
    SightingStats st;
    std::vector<ChartRow> rows;
  };
  // The second case has 20 years plus unknown, 21 rows against a page of 20. In the third, 1947
  // and 1948 fall into 1945-1949 as 1 + 2 = 3.
  const Case cases[] = {
      {"gaps get empty bars, unknown last",
       WithYears({{1952, 2}, {1947, 3}, {1950, 1}}, 4),
       {{"1947", 3}, {"1948", 0}, {"1949", 0}, {"1950", 1}, {"1951", 0}, {"1952", 2}, {"unknown", 4, true}}},
      {"twenty years and unknown do not",
       WithYears({{1980, 1}, {1999, 2}}, 1),
       {{"1980-1984", 1}, {"1985-1989", 0}, {"1990-1994", 0}, {"1995-1999", 2}, {"unknown", 1, true}}},
      {"bins start on a multiple of five",
       WithYears({{1947, 1}, {1948, 2}, {1996, 3}, {2001, 5}}, 0),
       {{"1945-1949", 3}, {"1950-1954", 0}, {"1955-1959", 0}, {"1960-1964", 0}, {"1965-1969", 0},
        {"1970-1974", 0}, {"1975-1979", 0}, {"1980-1984", 0}, {"1985-1989", 0}, {"1990-1994", 0},
        {"1995-1999", 3}, {"2000-2004", 5}}},
      {"no year at all", WithYears({}, 3), {{"unknown", 3, true}}},
      {"nothing", WithYears({}, 0), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YearChart(c.st).rows, c.rows) << c.name;
  }
  // Twenty years fill a page one by one; the whole range takes forty bars.
  const struct {
    SightingStats st;
    size_t rows;
    ChartRow first, last;
  } spans[] = {
      {WithYears({{1980, 1}, {1999, 1}}, 0), 20, {"1980", 1}, {"1999", 1}},
      {WithYears({{1900, 1}, {2099, 1}}, 0), 40, {"1900-1904", 1}, {"2095-2099", 1}},
  };
  for (const auto& span : spans) {
    const Chart chart = YearChart(span.st);
    // Stops the test on a wrong size, because front and back need at least one row.
    ASSERT_EQ(chart.rows.size(), span.rows);
    EXPECT_EQ(chart.rows.front(), span.first);
    EXPECT_EQ(chart.rows.back(), span.last);
  }
}

TEST(ValueChartTest, TopValuesThenOtherWithBlankLabelled) {
  SightingStats st;
  for (const char* shape : {"DISC", "", "ORB", "DISC", "ORB", "LIGHT", "DISC"}) {
    st.shapes.Add(shape);
    ++st.total;
  }
  Chart c = ShapeChart(st);
  // The blank value and LIGHT tie at 1; their order comes from the counted text, before the label
  // is put in.
  EXPECT_EQ(c.rows, (std::vector<ChartRow>{{"DISC", 3}, {"ORB", 2}, {"(blank)", 1}, {"LIGHT", 1}}));
  EXPECT_EQ(c.summary, " 7 sightings in all, 4 different shapes");
  // One value of each table is named in the singular.
  SightingStats one;
  // Adding to a counter directly leaves total alone, so it is set by hand for the summary.
  one.total = 1;
  one.shapes.Add("DISC");
  one.states.Add("TX");
  one.classes.Add("CE2");
  EXPECT_EQ(ShapeChart(one).summary, " 1 sighting in all, 1 different shape");
  EXPECT_EQ(StateChart(one).summary, " 1 sighting in all, 1 different state or area");
  EXPECT_EQ(ClassChart(one).summary, " 1 sighting in all, 1 different class");

  // S0 to S65535 fill the table and the last 30 values go to "other". The total is not raised
  // here, so only the end of the summary is checked.
  for (size_t i = 0; i < kMaxDistinctValues + 30; ++i) st.states.Add("S" + std::to_string(i));
  c = StateChart(st);
  EXPECT_NE(c.summary.find(" or more different states or areas"), std::string::npos) << c.summary;
  ASSERT_EQ(c.rows.size(), kTopStates + 1);
  EXPECT_EQ(c.rows.back(), (ChartRow{"other", 30, true}));
  EXPECT_EQ(c.rows.front(), (ChartRow{"S0", 1}));  // ties in byte order: S0, S1, S10, S100, ...
  EXPECT_EQ(c.rows[2], (ChartRow{"S10", 1}));
}

// Bars are single CP437 bytes, so the length of this text is also its width in columns.
std::string Text(const ChartLine& line) {
  std::string t;
  for (const ChartPiece& p : line) t += p.text;
  return t;
}

TEST(DrawChartRowsTest, BarsScaleToTheLargestCountInsideTheColumns) {
  Chart c;
  c.rows = {{"1947", 100}, {"1948", 50}, {"1949", 1}, {"1950", 0}, {"unknown", 3, true}};
  const auto blocks = DrawChartRows(c, BarStyle::kBlocks);
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(Text(blocks[0]), " 1947    " + std::string(50, '\xDB') + " 100");
  // 50 of 100 is 50 halves, so 25 full blocks and no half block.
  EXPECT_EQ(Text(blocks[1]), " 1948    " + std::string(25, '\xDB') + " 50");
  EXPECT_EQ(Text(blocks[2]), " 1949    \xDD 1");  // never less than half a column
  // A count of 0 draws no bar; the blanks before the bar and before the count remain.
  EXPECT_EQ(Text(blocks[3]), " 1950     0");
  EXPECT_EQ(Text(blocks[4]), " unknown \xDB\xDD 3");
  EXPECT_EQ(blocks[0][0], (ChartPiece{" 1947   ", kLabelColour}));
  EXPECT_EQ(blocks[0][2], (ChartPiece{" 100", kCountColour}));
  EXPECT_EQ(blocks[0][1].colour, kBarColour);
  EXPECT_EQ(blocks[4][1].colour, kAsideColour);

  const auto hashes = DrawChartRows(c, BarStyle::kHashes);
  EXPECT_EQ(Text(hashes[0]), " 1947    " + std::string(50, '#') + " 100");
  EXPECT_EQ(Text(hashes[2]), " 1949    # 1");
  // Hash bars have no half step: 3 of 100 rounds from 1.5 columns up to 2.
  EXPECT_EQ(Text(hashes[4]), " unknown ## 3");

  // The widest labels and counts leave the bars less room, never past the columns.
  Chart wide;
  // A 25-column label leaves the bars fewer than 50 columns, so the room and not the cap sets
  // their width. The second label holds a clear-screen sequence.
  wide.rows = {{std::string(25, 'W'), 1234567}, {"SHORT\x1b[2J", 1}};
  for (BarStyle style : {BarStyle::kBlocks, BarStyle::kHashes}) {
    const auto lines = DrawChartRows(wide, style);
    for (const ChartLine& line : lines) EXPECT_LT(Text(line).size(), kChartColumns) << Text(line);
    // The 27 columns are the leading blank, the label padded to 25 and the blank before the bar.
    EXPECT_EQ(Text(lines[1]).substr(0, 27), " SHORT\xFA[2J" + std::string(17, ' '));  // ESC shown as a dot
  }
}

}  // namespace
}  // namespace kx
