// Code page 437, the PC's character set, and its mapping to Unicode and UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// The Unicode character a PC shows for a CP437 code; codes 0x01-0x1F and 0x7F are
// their screen glyphs (smileys, arrows, house), and 0x00 is a space.
char32_t Cp437ToUnicode(uint8_t code);

// The CP437 code for a Unicode character, or -1 when code page 437 has none.
// ASCII maps to itself; U+0000 maps to 0x00.
int UnicodeToCp437(char32_t ch);

// Appends ch to out in UTF-8 and returns out. Values above U+10FFFF and surrogates
// are written as U+FFFD.
std::string& AppendUtf8(std::string& out, char32_t ch);

// Every byte to the UTF-8 of its screen glyph, control codes included (cell rendering).
std::string Cp437ToUtf8(std::string_view text);

// A terminal stream to UTF-8: bytes below 0x20 and 0x7F pass through unchanged (so
// escape sequences and line controls keep working), every other byte becomes its glyph.
std::string Cp437StreamToUtf8(std::string_view text);

// UTF-8 text to CP437; characters code page 437 lacks become "?".
std::string Utf8ToCp437(std::string_view text);

}  // namespace kx
