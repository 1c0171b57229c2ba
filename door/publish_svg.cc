/*
 * Draws one statistics chart as an HTML figure: a first pass finds the largest count, a second
 * writes each row's label, bar and count at a running height.
 */
#include "door/publish_svg.h"

#include <algorithm>

#include "common/text.h"
#include "door/publish_html.h"

namespace kx {
namespace {

constexpr int kRowHeight = 20, kWidth = 640, kLabelWidth = 170, kCountWidth = 70;

std::string Num(int64_t n) { return std::to_string(n); }

}  // namespace

std::string ChartSvg(const Chart& chart) {
  int64_t most = 1;
  for (const ChartRow& r : chart.rows) most = std::max(most, r.count);
  const std::string title = HtmlText(Trim(chart.title.substr(chart.title.find_first_not_of(" *-"))));
  // The extra 4 units leave 2 above the first row, where y starts, and 2 below the last.
  const int height = static_cast<int>(chart.rows.size()) * kRowHeight + 4;
  std::string out = "<figure>\n<h2>" + title + "</h2>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    Num(kWidth) + " " + Num(height) + "\" role=\"img\" aria-label=\"" + title + "\">\n";
  const int span = kWidth - kLabelWidth - kCountWidth;
  int y = 2;
  for (const ChartRow& r : chart.rows) {
    const std::string label = HtmlText(Trim(r.label));
    // Bars share 640 - 170 - 70 = 400 units, which the largest count fills: with a largest of 24,
    // 12 gives 12 * 400 / 24 = 200. A small count that would round down to 0 still gets 1.
    const int64_t w = r.count > 0 ? std::max<int64_t>(1, r.count * span / most) : 0;
    out += "<g data-label=\"" + label + "\" data-count=\"" + Num(r.count) + "\"><text x=\"0\" y=\"" +
           Num(y + 14) + "\">" + label + "</text><rect class=\"" + (r.aside ? "aside" : "bar") + "\" x=\"" +
           Num(kLabelWidth) + "\" y=\"" + Num(y + 2) + "\" width=\"" + Num(w) + "\" height=\"" +
           Num(kRowHeight - 5) + "\"/><text x=\"" + Num(kLabelWidth + w + 6) + "\" y=\"" + Num(y + 14) + "\">" +
           ThousandsText(r.count) + "</text></g>\n";
    y += kRowHeight;
  }
  out += "</svg>\n<figcaption class=\"muted\">" + HtmlText(Trim(chart.summary)) + "</figcaption>\n</figure>\n";
  return out;
}

}  // namespace kx
