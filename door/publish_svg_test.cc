#include "door/publish_svg.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(PublishSvg, RowsCarryTheirCountsAndEscapedLabels) {
  Chart c;
  c.title = " *-- UFO Sightings by Shape";
  c.rows = {{"DISC", 24}, {"<B>", 12}, {"other", 3, true}};
  c.summary = " 39 sightings in all";
  const std::string svg = ChartSvg(c);
  EXPECT_NE(svg.find("<h2>UFO Sightings by Shape</h2>"), std::string::npos);
  EXPECT_NE(svg.find("data-label=\"DISC\" data-count=\"24\""), std::string::npos);
  EXPECT_NE(svg.find("data-label=\"&lt;B&gt;\" data-count=\"12\""), std::string::npos);
  EXPECT_EQ(svg.find("<B>"), std::string::npos);
  // The longest bar for the largest count, half of it for half the count, the aside row quieter.
  EXPECT_NE(svg.find("class=\"bar\" x=\"170\" y=\"4\" width=\"400\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"bar\" x=\"170\" y=\"24\" width=\"200\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"aside\""), std::string::npos);
  EXPECT_NE(svg.find("<figcaption class=\"muted\">39 sightings in all</figcaption>"), std::string::npos);
}

}  // namespace
}  // namespace kx
