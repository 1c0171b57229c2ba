/*
 * Starts the door with STATS and, on each pass, times a percentage search for an absent word and
 * then the year chart, both from the same area menu. Each time counts only if the output shows
 * that the work was done: 0 hits for the word, and the full number of sightings for the chart. The
 * medians are stored after the last pass, so a failure sets figure.error and leaves both numbers
 * as they were.
 */
#include "bench/stats_figure.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "bench/pty_line.h"
#include "bench/search_figures.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 120000;
constexpr const char* kHubLast = "Quit to Main Menu";
constexpr const char* kStatsMenuLast = "Quit to Fixed Form Menu";
constexpr const char* kPressEnter = ") to Continue";
constexpr const char* kWordPrompt = "Please Enter Your Global Search Word Below:";
constexpr const char* kPercentResult = "Percent of the Database Total Records.";
// A word in no generated record, so the search reads the whole file.
constexpr const char* kAbsentWord = "ZQXJ";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives index 2, so 3.
  return v.empty() ? -1 : v[v.size() / 2];
}

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

bool MeasureStatsFigure(const std::string& door, const std::string& board, int64_t records, int runs,
                        StatsFigure& figure) {
  // The leading blank keeps a longer number from matching: for 500 records, "1500 sightings in
  // all" does not hold " 500 sightings in all".
  const std::string counted = " " + std::to_string(records) + " sightings in all";
  PtyLine c(kWaitMs);
  auto fail = [&](const std::string& why) {
    figure.error = why + ":\n" + c.session().Caller().Dump();
    return false;
  };
  if (!c.Start({door, "door.cfg", "/FD", "STATS"}, board)) return fail("cannot start the door");
  if (!c.Await("to Continue")) return fail("no title screen");
  c.Send("\r");
  if (!c.Await("Node Number :")) return fail("no main menu");
  c.Send("2");
  if (!c.Await(kHubLast)) return fail("no fixed-form area menu");
  std::vector<double> charts, percents;
  for (int i = 0; i < runs; ++i) {
    c.Send("5");
    if (!c.Await(kWordPrompt)) return fail("no percentage prompt");
    c.session().Pump(50);
    const size_t from = c.session().Output().size();
    auto t0 = Clock::now();
    c.Send(std::string(kAbsentWord) + "\r");
    if (!c.Await(kPercentResult)) return fail("no percentage result");
    percents.push_back(Since(t0));
    // The search's work: the word in no record.
    if (ReportedHits(std::string_view(c.session().Output()).substr(from)) != 0)
      return fail("the percentage search did not report 0 records for " + std::string(kAbsentWord));
    c.Send("\r");
    if (!c.Await(kHubLast)) return fail("no area menu after the percentage");

    c.Send("8");
    if (!c.Await(kStatsMenuLast)) return fail("no statistics menu");
    c.session().Pump(50);
    // Await moves its own mark past what it finds, so the check of the total needs this separate
    // offset from before the chart was asked for.
    const size_t mark = c.session().Output().size();
    t0 = Clock::now();
    c.Send("1");
    // The order matters: the second wait looks only behind the total, so the clock stops at the
    // Enter prompt that follows the chart.
    if (!c.Await(" sightings in all") || !c.Await(kPressEnter)) return fail("no year chart");
    charts.push_back(Since(t0));
    // The chart's work: every record of the board counted.
    if (c.session().Output().find(counted, mark) == std::string::npos) return fail("the chart did not count" + counted);
    c.Send("\r");
    if (!c.Await(kStatsMenuLast)) return fail("no statistics menu after the chart");
    c.Send("6");
    if (!c.Await(kHubLast)) return fail("no area menu after the statistics");
  }
  // The figures are complete by now, so a door that is slow to leave does not fail the
  // measurement.
  c.Send("7");
  if (c.Await("Node Number :")) c.Send("7");
  c.session().WaitExit(kWaitMs);
  figure.chart = Median(charts);
  figure.percent = Median(percents);
  return true;
}

}  // namespace kx
