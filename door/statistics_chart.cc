/*
 * Turns counted sightings into charts, and charts into coloured lines of text. YearChart reads the
 * per-year counts itself, while the shape, state and class charts share ValueChart, which asks a
 * ValueCounter for its top values. Each maker returns a title, rows and a summary; DrawChartRows
 * then scales the rows without knowing what was counted. Nothing here reads a file or writes to a
 * screen.
 */
#include "door/statistics_chart.h"

#include <algorithm>

#include "common/text.h"

namespace kx {
namespace {

// Bars never grow past this many columns, however wide the screen leaves them.
constexpr size_t kLongestBar = 50;
// Label of a counted value that was all blanks.
constexpr const char* kBlankLabel = "(blank)";

std::string Plural(int64_t n, const char* one, const char* many) { return NumberText(n) + " " + (n == 1 ? one : many); }

// kind and kinds name one value and several ("shape", "shapes").
Chart ValueChart(const ValueCounter& values, size_t top, int64_t total, const char* title, const char* kind,
                 const char* kinds) {
  Chart c;
  c.title = title;
  // Values ranked below top get no row, so the rows may add up to less than total.
  for (ValueCount& v : values.Top(top)) c.rows.push_back({v.value.empty() ? kBlankLabel : std::move(v.value), v.count});
  if (values.Other() > 0) c.rows.push_back({"other", values.Other(), true});
  // Once values have gone to "other" the true number of different ones is unknown, hence "or more"
  // and the plural.
  const int64_t distinct = static_cast<int64_t>(values.Distinct());
  c.summary = " " + Plural(total, "sighting", "sightings") + " in all, " + NumberText(distinct) +
              (values.Other() > 0 ? " or more" : "") + " different " +
              (distinct == 1 && values.Other() == 0 ? kind : kinds);
  return c;
}

}  // namespace

Chart YearChart(const SightingStats& st) {
  Chart c;
  c.title = " *-- UFO Sightings by Year";
  int first = 0, last = 0;
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    if (st.perYear[static_cast<size_t>(y - kFirstYear)] == 0) continue;
    if (!first) first = y;
    last = y;
  }
  // The unknown row takes a place on the page: 1980 to 1999 alone is 20 bars, with unknown 21,
  // which switches to five-year bars.
  const size_t aside = st.unknownYear > 0 ? 1 : 0;
  const bool by_five = first && static_cast<size_t>(last - first + 1) + aside > kChartPage;
  if (first) {
    const int step = by_five ? 5 : 1;
    // 1947 goes back to 1945; kFirstYear is itself a multiple of five, so the start never falls
    // below it.
    if (by_five) first -= first % 5;
    for (int y = first; y <= last; y += step) {
      int64_t n = 0;
      for (int k = y; k < y + step && k <= kLastYear; ++k) n += st.perYear[static_cast<size_t>(k - kFirstYear)];
      c.rows.push_back({by_five ? NumberText(y) + "-" + NumberText(y + 4) : NumberText(y), n});
    }
  }
  if (st.unknownYear > 0) c.rows.push_back({"unknown", st.unknownYear, true});
  c.summary = " " + Plural(st.total, "sighting", "sightings") + " in all" + (by_five ? ", five years to a bar" : "");
  return c;
}

// The title spells out the 15, so it must change together with kTopShapes.
Chart ShapeChart(const SightingStats& st) {
  return ValueChart(st.shapes, kTopShapes, st.total, " *-- UFO Sightings by Shape: the 15 most common", "shape", "shapes");
}

Chart StateChart(const SightingStats& st) {
  return ValueChart(st.states, kTopStates, st.total, " *-- UFO Sightings by State or Area: the 20 most common",
                    "state or area", "states or areas");
}

Chart ClassChart(const SightingStats& st) {
  return ValueChart(st.classes, kTopClasses, st.total, " *-- UFO Sightings by Hynek Classification", "class", "classes");
}

std::vector<ChartLine> DrawChartRows(const Chart& chart, BarStyle style) {
  size_t label_width = 4, count_width = 1;
  int64_t most = 0;
  std::vector<std::string> labels;
  for (const ChartRow& r : chart.rows) {
    labels.push_back(MarkControlBytes(r.label));
    label_width = std::max(label_width, labels.back().size());
    count_width = std::max(count_width, NumberText(r.count).size());
    // Rows set aside count too, so a large "unknown" shortens the other bars.
    most = std::max(most, r.count);
  }
  // " label bar count" with one blank before each part stays inside the columns.
  const size_t room = kChartColumns - 1 - (1 + label_width + 1 + 1 + count_width);
  // A 7-column label and a 3-column count leave 65 columns, so the cap of 50 decides; 25 and 7
  // leave 43.
  const int64_t width = static_cast<int64_t>(std::min(kLongestBar, room));
  std::vector<ChartLine> lines;
  for (size_t i = 0; i < chart.rows.size(); ++i) {
    const ChartRow& r = chart.rows[i];
    std::string bar;
    if (r.count > 0 && most > 0) {
      if (style == BarStyle::kBlocks) {
        // Half a column is the smallest step: full blocks and a left half block.
        const int64_t halves = std::max<int64_t>(1, (r.count * width * 2 + most / 2) / most);
        // 3 of 100 at width 50 is (300 + 50) / 100 = 3 halves: one full block and a half one.
        bar.assign(static_cast<size_t>(halves / 2), '\xDB');
        if (halves % 2) bar += '\xDD';
      } else {
        // The same 3 of 100 gives (150 + 50) / 100 = 2 marks; a count above 0 gets at least one.
        bar.assign(static_cast<size_t>(std::max<int64_t>(1, (r.count * width + most / 2) / most)), '#');
      }
    }
    std::string label = " " + labels[i];
    label.resize(1 + label_width, ' ');
    lines.push_back({{label, kLabelColour},
                     {" " + bar, r.aside ? kAsideColour : kBarColour},
                     {" " + NumberText(r.count), kCountColour}});
  }
  return lines;
}

}  // namespace kx
