// 8x8 block letters for large banners drawn in character cells.
#pragma once

#include <cstdint>

namespace kx {

// Height and width of a glyph in pixels.
inline constexpr int kBigGlyphRows = 8;
inline constexpr int kBigGlyphCols = 8;

// The 8 rows of the glyph for ch (bit 7 is the leftmost pixel, the rightmost
// column is always blank), or nullptr when there is none. Covers A-Z (lower case
// draws as upper case), 0-9, space and ! ? . , : - #.
const uint8_t* BigGlyph(uint8_t ch);

}  // namespace kx
