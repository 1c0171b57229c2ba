// The statistics charts: which rows each chart has (years, the most common
// shapes, states and classes) and how a row is drawn as a horizontal bar with
// its count at the end. The door's screens and `kestrix --stats` both draw them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/statistics.h"

namespace kx {

// How many of the most common values the value charts show.
inline constexpr size_t kTopShapes = 15;
inline constexpr size_t kTopStates = 20;
inline constexpr size_t kTopClasses = 20;
// Chart rows that fit on one screen under the title, with the summary and the
// pause prompt (23 rows in all); the year chart shows one bar per year
// when they fit in this many rows, and one per five years when not.
inline constexpr size_t kChartPage = 20;
// Columns a drawn row never reaches (so no terminal wraps it).
inline constexpr size_t kChartColumns = 79;

// One bar: its label and count. Rows set aside ("unknown", "other") are drawn
// in a quieter colour after the others.
struct ChartRow {
  std::string label;
  int64_t count = 0;
  bool aside = false;
  bool operator==(const ChartRow&) const = default;
};

struct Chart {
  std::string title;    // the heading line
  std::vector<ChartRow> rows;
  std::string summary;  // the line under the bars
};

// Sightings per year from the first year to the last with a sighting (years
// between with none get an empty bar), or per five years when that needs
// more than a page; "unknown" last.
Chart YearChart(const SightingStats& st);
// The most common shapes, states or areas, and classes, each followed by
// "other" when the table was full.
Chart ShapeChart(const SightingStats& st);
Chart StateChart(const SightingStats& st);
Chart ClassChart(const SightingStats& st);

// The glyphs of the bars: CP437 full and half blocks (ANSI callers), or "#"
// (plain callers and text files).
enum class BarStyle { kBlocks, kHashes };

// A run of text in one colour.
struct ChartPiece {
  std::string text;
  int colour = 7;
  bool operator==(const ChartPiece&) const = default;
};
using ChartLine = std::vector<ChartPiece>;

// Colours of the pieces.
inline constexpr int kLabelColour = 14, kBarColour = 11, kAsideColour = 7, kCountColour = 15;
inline constexpr int kTitleColour = 13, kSummaryColour = 2;

// Each row as one line of label, bar and count: the labels padded to one
// width, the longest bar for the largest count, every line shorter than
// kChartColumns. A label's terminal control bytes show as kControlMark.
std::vector<ChartLine> DrawChartRows(const Chart& chart, BarStyle style);

}  // namespace kx
