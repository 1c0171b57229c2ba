// The Statistics choice of the Fixed Form UFO Database Area (with the STATS
// command-line word): charts of the sightings by year, shape, state or area
// and Hynek class, and QuickScan browsing of the sightings a few words pick.
#pragma once

#include "door/door_screen.h"
#include "door/statistics_chart.h"

namespace kx {

// The command-line word that turns the statistics on.
inline constexpr const char* kStatsWord = "STATS";

// The statistics menu; returns to the area menu when the caller picks 6.
void StatisticsMenu(Door& d);
// Shows a chart a page of kChartPage rows at a time (More between pages, N
// returns at once), its summary under the last page, and waits for Enter.
// ANSI callers get coloured block bars, plain callers "#" bars.
void ShowChart(Door& d, const Chart& chart);
// Asks for the browse words until they are understood (a time-out returns),
// then shows the QuickScan table of the sightings they pick.
void BrowseSightings(Door& d);

}  // namespace kx
