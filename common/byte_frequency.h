// How common each byte is in the text of sighting records, for the searches
// that pick the rarest bytes of their keys to look for first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kx {

// The bytes of records' text from the most common down, as a board's records
// hold them (upper-cased): the blanks that fill the fields, the digits and
// slashes of dates, then letters by how often shapes, classes, states and
// comments use them.
inline constexpr char kByCommonness[] = " 1/90E2A8R73N6O45LTISCDHMUGPBFWYVK-.,XJQZ";

inline constexpr std::array<uint8_t, 256> kSightingByteFrequency = [] {
  std::array<uint8_t, 256> t{};
  constexpr size_t n = sizeof kByCommonness - 1;
  for (size_t i = 0; i < n; ++i) t[static_cast<uint8_t>(kByCommonness[i])] = static_cast<uint8_t>(n - i);
  return t;
}();

// How common a byte (upper-cased) is: higher is more common; the letters
// outside the table and every other byte are 0.
inline uint8_t SightingByteFrequency(uint8_t upper) { return kSightingByteFrequency[upper]; }

}  // namespace kx
