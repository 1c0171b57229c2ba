// The statistics charts of the published archive as inline SVG: the rows the
// door's charts have (door/statistics_chart.h), so the web and `kestrix --stats`
// show the same counts, drawn as horizontal bars with labels and counts.
#pragma once

#include <string>

#include "door/statistics_chart.h"

namespace kx {

// The chart as a <figure> holding its heading, an <svg> with one bar a row
// (each row's <g> carries data-label and data-count) and its summary line.
// Labels are CP437 text, escaped; a row set aside is drawn in the quieter colour.
std::string ChartSvg(const Chart& chart);

}  // namespace kx
