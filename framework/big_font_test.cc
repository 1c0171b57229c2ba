/*
 * Checks BigGlyph one character at a time: which characters have a glyph, that no two drawings are
 * alike and that the right column stays blank.
 */
#include "framework/big_font.h"

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kx {
namespace {

constexpr char kCovered[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !?.,:-#";

TEST(BigFontTest, CoversTheSetWithDistinctGlyphsAndABlankRightColumn) {
  std::set<std::string> seen;
  for (const char* p = kCovered; *p; ++p) {
    const uint8_t* g = BigGlyph(static_cast<uint8_t>(*p));
    ASSERT_NE(g, nullptr) << *p;
    std::string rows(reinterpret_cast<const char*>(g), kBigGlyphRows);
    EXPECT_TRUE(seen.insert(rows).second) << "same drawing as another glyph: " << *p;
    uint8_t any = 0;
    // Merges the eight rows into one byte, so bit 0 is set if any row uses the right column, and a
    // result of 0 means an empty drawing, allowed for the space alone.
    for (int r = 0; r < kBigGlyphRows; ++r) any |= g[r];
    EXPECT_EQ(any & 0x01, 0) << *p;
    EXPECT_EQ(any != 0, *p != ' ') << *p;
  }
}

TEST(BigFontTest, LowerCaseDrawsAsUpperAndOthersHaveNone) {
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_EQ(BigGlyph(c), BigGlyph(c - 'a' + 'A')) << c;
  for (uint8_t c : {uint8_t{'@'}, uint8_t{'*'}, uint8_t{0}, uint8_t{0xDB}, uint8_t{'\n'}}) {
    EXPECT_EQ(BigGlyph(c), nullptr) << int{c};
  }
}

}  // namespace
}  // namespace kx
