/*
 * Pins down the little-endian readers, writers and text fields at the edges of small buffers: what
 * they return or store inside, and that a refused access yields the fallback or leaves the buffer
 * as it was.
 */
#include "common/le.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kx {
namespace {

// The explicit length keeps the zero byte at index 4 from ending the string.
const std::string kBytes("\x01\x80\xff\x7f\x00\x12\x34\x56", 8);

struct ReadCase {
  const char* name;
  size_t offset;
  int64_t u8, u16, i16, i32;  // -999 where the read does not fit
};

TEST(LittleEndianTest, ReadsInsideAndOutsideTheBuffer) {
  // At offset 1 the bytes 80 FF make 0xFF80, which is -128 when signed. In the "wraps" case,
  // adding the width 2 to SIZE_MAX - 1 would give 0 and seem to fit.
  const ReadCase cases[] = {
      {"start", 0, 0x01, 0x8001, -32767, static_cast<int32_t>(0x7fff8001u)},
      {"sign bit", 1, 0x80, 0xff80, -128, 0x007fff80},
      {"last int32", 4, 0x00, 0x1200, 0x1200, 0x56341200},
      {"last int16", 6, 0x34, 0x5634, 0x5634, -999},
      {"last byte", 7, 0x56, -999, -999, -999},
      {"end", 8, -999, -999, -999, -999},
      {"far away", SIZE_MAX, -999, -999, -999, -999},
      {"wraps", SIZE_MAX - 1, -999, -999, -999, -999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set to true before each read, since the readers only ever clear it.
    bool ok = true;
    EXPECT_EQ(LeU8(kBytes, c.offset, 0xAA, &ok), c.u8 == -999 ? 0xAA : c.u8);
    EXPECT_EQ(ok, c.u8 != -999);
    ok = true;
    EXPECT_EQ(LeU16(kBytes, c.offset, 0xBEEF, &ok), c.u16 == -999 ? 0xBEEF : c.u16);
    EXPECT_EQ(ok, c.u16 != -999);
    ok = true;
    EXPECT_EQ(LeI16(kBytes, c.offset, -7, &ok), c.i16 == -999 ? -7 : c.i16);
    EXPECT_EQ(ok, c.i16 != -999);
    ok = true;
    EXPECT_EQ(LeI32(kBytes, c.offset, -9, &ok), c.i32 == -999 ? -9 : c.i32);
    EXPECT_EQ(ok, c.i32 != -999);
  }
}

TEST(LittleEndianTest, WritesOnlyWholeFieldsInsideTheBuffer) {
  std::string b(6, '.');
  EXPECT_TRUE(PutLeI16(b, 0, -2));
  EXPECT_TRUE(PutLeI32(b, 2, 0x01020304));
  EXPECT_EQ(b, std::string("\xfe\xff\x04\x03\x02\x01", 6));

  // Apart from the SIZE_MAX offset, each of these fields ends one byte past the six, such as 3 + 4
  // = 7. Not even the bytes that would fit may be written.
  const std::string before = b;
  EXPECT_FALSE(PutLeI32(b, 3, -1));
  EXPECT_FALSE(PutLeU16(b, 5, 0xFFFF));
  EXPECT_FALSE(PutLeU8(b, 6, 1));
  EXPECT_FALSE(PutLeU16(b, SIZE_MAX, 1));
  EXPECT_FALSE(PutFieldText(b, 4, 3, "abc"));
  EXPECT_EQ(b, before);

  EXPECT_TRUE(PutLeU8(b, 5, 0x99));
  EXPECT_TRUE(PutLeU16(b, 0, 0x8616));
  EXPECT_EQ(b, std::string("\x16\x86\x04\x03\x02\x99", 6));
}

TEST(LittleEndianTest, TextFieldsAreCutOrPadded) {
  std::string b(8, '#');
  EXPECT_TRUE(PutFieldText(b, 1, 4, "ab"));
  // The text is longer than the field, so it is cut to "xy" and the pad byte goes unused.
  EXPECT_TRUE(PutFieldText(b, 5, 2, "xyz", '\0'));
  EXPECT_EQ(b, std::string("#ab  xy#"));
  EXPECT_TRUE(PutFieldText(b, 0, 3, "", '\0'));
  EXPECT_EQ(b, std::string("\0\0\0  xy#", 8));

  EXPECT_EQ(FieldText("abcdef", 2, 3), "cde");
  // Only two of the five bytes asked for exist, and a read is cut where a write would be refused.
  EXPECT_EQ(FieldText("abcdef", 4, 5), "ef");
  EXPECT_EQ(FieldText("abcdef", 6, 1), "");
  EXPECT_EQ(FieldText("abcdef", SIZE_MAX, SIZE_MAX), "");
}

}  // namespace
}  // namespace kx
