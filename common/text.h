// Text helpers shared by all programs: the single-byte text rules of the
// door and the batch programs (trimming, case, numbers as BASIC reads them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// Blanks removed at both ends (only the space character counts as a blank).
std::string Trim(std::string_view s);
// Leading blanks removed.
std::string TrimLeft(std::string_view s);
// Trailing blanks removed.
std::string TrimRight(std::string_view s);
// Letters a-z upper-cased; every other byte unchanged.
std::string Upper(std::string_view s);
// Letters A-Z lower-cased; every other byte unchanged.
std::string Lower(std::string_view s);
// True when a and b are equal ignoring the case of a-z.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The number at the start of the text: blanks ignored, optional sign, digits,
// optional fraction; 0 when there is none.
double LeadingNumber(std::string_view s);
// LeadingNumber rounded to the nearest integer, a half to the even neighbour,
// clamped to the int32 range.
int32_t NumericValue(std::string_view s);
// The value of the leading digits only (no sign, no blanks); 0 when none.
int32_t LeadingDigits(std::string_view s);

// Decimal digits with a leading "-" when negative: "45", "-3".
std::string NumberText(int64_t n);
// The same with one leading blank for values of 0 and more: " 45", "-3".
std::string BlankNumber(int64_t n);

// The text without its terminal controls: bytes below 0x20 other than CR,
// and DEL, are dropped; CP437 characters above 127 are kept. For text from
// another board (a lone CR is part of some records' text).
std::string DropControlBytes(std::string_view s);
// The text with each terminal control (a byte below 0x20, or DEL) shown as
// kControlMark, so that texts differing in one still look different.
std::string MarkControlBytes(std::string_view s);
// The CP437 middle dot.
inline constexpr char kControlMark = '\xFA';
// Whether DropControlBytes would drop anything from s.
bool HasControlBytes(std::string_view s);
// The same, but a first byte that is one of leaders (a record mark) is kept.
std::string DropControlBytes(std::string_view s, std::string_view leaders);

// Decimal digits grouped by threes with commas: "1,234", "-12,345", "999".
std::string ThousandsText(int64_t n);

// Two digits with a leading zero.
std::string TwoDigits(int n);

// A single-precision number as BASIC's STR prints it: the shortest text of at
// most 7 significant digits that reads back as the value (else the value rounded
// to 7 digits), with a leading blank or "-"; no leading zero before the point
// (" .5"); E notation (" 1E+07", " 1.5E-08") when the plain form would need more
// than 7 digit places.
std::string BasicFloatText(float value);

}  // namespace kx
