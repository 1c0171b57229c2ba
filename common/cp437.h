// Code page 437, the PC's character set, and its mapping to Unicode and UTF-8.
#pragma once

#include <array>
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

// The board's one case table: a-z and the letter pairs code page 437 has
// (c/u/e/a/a-ring/ae/o/n with their accents) map to their capitals; every other
// byte maps to itself. Entry fields and the case-blind searches both use it.
inline constexpr std::array<uint8_t, 256> kCp437Upper = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 'A');
  constexpr uint8_t kPairs[][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
                                   {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
  for (const auto& p : kPairs) t[p[0]] = p[1];
  return t;
}();

// One CP437 byte upper-cased through kCp437Upper.
inline char Cp437Upper(char c) { return static_cast<char>(kCp437Upper[static_cast<uint8_t>(c)]); }

// A CP437 text upper-cased byte by byte through kCp437Upper.
std::string Cp437UpperString(std::string_view text);

}  // namespace kx
