/*
 * Checks the CP437 conversions against chosen table points, a round trip over all 256 codes, and
 * sample strings for the stream, UTF-8 and upper-case functions. The round trip reads the produced
 * UTF-8 with its own strict decoder, so an encoding error is not hidden by a matching error in the
 * library's decoder.
 */
#include "common/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

// Decodes one UTF-8 character at s[i], advancing i; -1 when the bytes are not valid UTF-8.
long DecodeUtf8(const std::string& s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  int extra = 0;
  long v = 0;
  if (b < 0x80) return b;
  if ((b & 0xE0) == 0xC0) { extra = 1; v = b & 0x1F; }
  else if ((b & 0xF0) == 0xE0) { extra = 2; v = b & 0x0F; }
  else if ((b & 0xF8) == 0xF0) { extra = 3; v = b & 0x07; }
  else return -1;
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return -1;
    const auto c = static_cast<unsigned char>(s[i++]);
    if ((c & 0xC0) != 0x80) return -1;
    v = (v << 6) | (c & 0x3F);
  }
  // Indexed by the number of continuation bytes: C1 81 decodes to 0x41, below the 0x80 a two-byte
  // form must reach, and is refused.
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (v < kMin[extra]) return -1;  // overlong
  return v;
}

TEST(Cp437Test, TablePoints) {
  struct Case { uint8_t code; char32_t want; };
  const Case cases[] = {
      {0x00, U' '}, {0x01, U'☺'}, {0x0F, U'☼'}, {0x1F, U'▼'}, {0x41, U'A'}, {0x7F, U'⌂'},
      {0x80, U'Ç'}, {0xB0, U'░'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE6, U'µ'},
      {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uint32_t(Cp437ToUnicode(c.code)), uint32_t(c.want)) << "code " << int(c.code);
  }
}

TEST(Cp437Test, EveryCodeIsValidUtf8AndMapsBack) {
  for (int code = 0; code < 256; ++code) {
    const std::string one(1, static_cast<char>(code));
    const std::string utf8 = Cp437ToUtf8(one);
    size_t i = 0;
    const long v = DecodeUtf8(utf8, i);
    // The decoder must end exactly at the end, which proves that one code gives one character.
    ASSERT_EQ(i, utf8.size()) << "code " << code;
    ASSERT_EQ(v, static_cast<long>(Cp437ToUnicode(static_cast<uint8_t>(code)))) << "code " << code;
    // Code 0 shows as a blank, and a blank maps back to 0x20, so it has no round trip.
    if (code != 0) {
      EXPECT_EQ(UnicodeToCp437(static_cast<char32_t>(v)), code) << "code " << code;
    }
  }
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
}

TEST(Cp437Test, StreamKeepsControlsAndConvertsTheRest) {
  // Holds escape, line and bell controls next to one high byte; only 0xDB may change.
  const std::string in = "\x1b[1;33mA\xDB\r\n\x08\x07\t\x0c\x01\x7f";
  EXPECT_EQ(Cp437StreamToUtf8(in), "\x1b[1;33mA█\r\n\x08\x07\t\x0c\x01\x7f");
  EXPECT_EQ(Cp437ToUtf8("\x01\x1b\x7f"), "☺←⌂");
}

TEST(Cp437Test, AppendUtf8ReplacesValuesThatAreNotCharacters) {
  std::string out;
  AppendUtf8(out, 0xD800);
  AppendUtf8(out, 0x110000);
  // Lies above U+FFFF, so it exercises the four-byte form.
  AppendUtf8(out, 0x1F600);
  EXPECT_EQ(out, "\uFFFD\uFFFD\U0001F600");
}

TEST(Cp437Test, UpperCaseTable) {
  // The letters with a capital in code page 437 fold; the rest stay put.
  struct Case { uint8_t in, want; };
  // The last row holds bytes that must stay put, among them accented small letters without a pair
  // in the table, such as 0x83 and 0xA0.
  const Case cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'0', '0'}, {'{', '{'},
      {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
      {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
      {0x80, 0x80}, {0x9A, 0x9A}, {0x83, 0x83}, {0xE1, 0xE1}, {0xA0, 0xA0}, {0xFF, 0xFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kCp437Upper[c.in], c.want) << "byte " << int(c.in);
  // U+00FC becomes 0x81, which the table raises to 0x9A.
  EXPECT_EQ(Cp437UpperString(Utf8ToCp437("Zürich")), "Z\x9ARICH");
}

}  // namespace
}  // namespace kx
