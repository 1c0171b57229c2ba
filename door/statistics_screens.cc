/*
 * Runs the statistics menu, the paged chart display and the browse prompt for one caller. A chart
 * choice goes through CountAndShow, which counts the file, has the chart made and passes it to
 * ShowChart; browsing parses the answer into a filter and hands QuickScanWhere a test for each
 * record. The functions share the door's screen fields, such as keepLineOpen and answerMaxLength,
 * which are set just before the print or read they are meant for.
 */
#include "door/statistics_screens.h"

#include "door/browse_filter.h"
#include "door/read_sightings.h"
#include "door/search.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/input.h"

namespace kx {
namespace {

// Longest answer to the browse prompt.
constexpr int kBrowseAnswerLength = 60;

// Taken from the door's clock, so a test that sets the clock also settles how two-digit years are
// read.
int CurrentYear(Door& d) { return d.s.clock->Now().year; }

// Counts only the table the chart shows, then shows it.
void CountAndShow(Door& d, Chart (*make)(const SightingStats&), StatsTables table) {
  ClearScreen(d.s, 0);
  PrintLine(d, " Counting UFO Sightings....", 12);
  FlushCaller(d.s);  // shown while the file is read
  // Starts empty on each call, so a second pick counts the file again and adds nothing to earlier
  // counts. The table must be the one make reads, since the others stay empty.
  SightingStats st;
  if (!CountSightingStats(kSightingDatabase, CurrentYear(d), st, table)) ThrowFileError(kStatisticsLocation);
  ShowChart(d, make(st));
}

}  // namespace

void ShowChart(Door& d, const Chart& chart) {
  const bool ansi = d.s.caller.ansiTerminal == -1;
  const std::vector<ChartLine> lines = DrawChartRows(chart, ansi ? BarStyle::kBlocks : BarStyle::kHashes);
  ClearScreen(d.s, 0);
  PrintLine(d, chart.title, kTitleColour);
  size_t on_page = 0;
  for (const ChartLine& line : lines) {
    // Tested before a row is drawn, not after, so a chart of exactly 20 rows gets no More prompt;
    // 45 rows ask after 20 and after 40.
    if (on_page == kChartPage) {
      d.screen.keepLineOpen = 0;
      PrintLine(d, " More : [^Y^]es or [^N^]o - ", 8);
      d.screen.answerMaxLength = 1;
      ReadAnswer(d);
      // Leaves without the summary or the pause; an answer other than N goes on to the next page.
      if (Answer(d) == "N") return;
      ClearScreen(d.s, 0);
      PrintLine(d, chart.title, kTitleColour);
      on_page = 0;
    }
    // Labels are the records' own text: shown as they are, never as colour codes.
    for (size_t i = 0; i < line.size(); ++i)
      DisplayText(d.s, line[i].text, line[i].colour, 0, 0, 0, 0, 0, i + 1 == line.size(), 0, 0, 0);
    ++on_page;
  }
  // Happens when a chart has no rows at all, as with an empty file; the summary and the pause
  // still follow.
  if (lines.empty()) PrintLine(d, " There are no UFO Sightings to count.", 12);
  // The summary's line is left open: the pause prompt takes the row under it
  // (row 23 after a full page), so the title stays on a 23-row screen.
  d.screen.keepLineOpen = 0;
  PrintLine(d, chart.summary, kSummaryColour);
  PressEnter(d.s);
}

void BrowseSightings(Door& d) {
  ClearScreen(d.s, 0);
  PrintLine(d, " *-- Browse UFO Sightings", kTitleColour);
  NewLines(d.s, 1);
  d.screen.lineColour = 3;
  for (const char* text : {" Pick the sightings with one or more of these words, separated by blanks:",
                           "   ^ST=^state or area   ^SH=^shape   ^CL=^Hynek class   ^YR=^year or years",
                            " For example ^ST=TX SH=DISC^ or ^CL=CE2 YR=1947-1952^.  Enter alone shows all."}) {
    d.screen.lineText = text;
    PrintLine(d);
  }
  NewLines(d.s, 1);
  BrowseFilter filter;
  for (;;) {
    d.screen.keepLineOpen = 0;
    PrintLine(d, " Browse :", 9);
    d.screen.answerMaxLength = kBrowseAnswerLength;
    ReadAnswer(d);
    const std::string& answer = d.s.con.inputText;
    // Must come before the parsing: an empty answer is a valid one that picks all sightings.
    if (AnswerTimedOut(d) || answer == "\x1b") return;  // the prompt timed out, or a sysop key
    std::string bad;
    if (ParseBrowseFilter(answer, filter, bad)) break;
    DisplayText(d.s, " Not understood: ", 12, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The caller's own word goes through DisplayText, like the chart labels, so that a ^ in it
    // stays text. This second piece ends the line.
    DisplayText(d.s, bad, 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  }
  // Read once before the scan, so that all records are matched against the same year even if the
  // clock passes New Year.
  const int year = CurrentYear(d);
  const QuickScanEnd end =
      QuickScanWhere(d, kBrowseLocation, [&](std::string_view record) { return BrowseMatches(filter, record, year); },
                     /*markControls=*/true);
  // A stopped scan returns straight away, with neither the no-match line nor the pause.
  if (end.stopped) return;
  if (end.shown == 0) PrintLine(d, " No UFO Sightings match.", 12);
  PressEnter(d.s);
}

void StatisticsMenu(Door& d) {
  Session& s = d.s;
  for (;;) {
    ClearScreen(s, 0);
    DrawBar(d);
    ShowHeading(d, "UFO Sighting Statistics");
    NewLines(s, 3);
    static constexpr const char* kItems[] = {
        "[}1}] @Sightings by Year@",           "[}2}] @Sightings by Shape@",
        "[}3}] @Sightings by State or Area@",  "[}4}] @Sightings by Hynek Class@",
        "[}5}] @Browse by State, Shape, Class or Year@", "[}6}] @Quit to Fixed Form Menu@"};
    ReadMenuChoice(d, 8, kItems);
    const std::string a = Answer(d);
    // Other answers, including ones that match no item, come back round and draw the menu again.
    if (a == "6") return;
    if (a == "1") CountAndShow(d, YearChart, kYearTable);
    else if (a == "2") CountAndShow(d, ShapeChart, kShapeTable);
    else if (a == "3") CountAndShow(d, StateChart, kStateTable);
    else if (a == "4") CountAndShow(d, ClassChart, kClassTable);
    else if (a == "5") BrowseSightings(d);
  }
}

}  // namespace kx
