#include "door/show_sighting.h"

#include <gtest/gtest.h>

#include "framework/fake_platform.h"

namespace kx {
namespace {

std::string LocalText(const FakeDoor& d, int row, int col, int len) {
  std::string out;
  for (int c = col; c < col + len; ++c) out += static_cast<char>(d.local.GetCell(row, c).ch);
  return out;
}

uint8_t Attr(const FakeDoor& d, int row, int col) { return d.local.GetCell(row, col).attr; }

TEST(ShowSightingTest, BoxLabelsAndFullWidthFields) {
  FakeDoor fake;
  Door door{fake.s, {}};
  SightingRecord r;
  for (const auto& f : kSightingFields) r.*f.member = f.label;  // each field holds its own label
  ShowSighting(door, FittedSighting(r));

  // Single-line frame in light magenta, "UFO DATA" in dark grey on cyan.
  EXPECT_EQ(fake.local.GetCell(3, 1).ch, 0xDA);
  EXPECT_EQ(Attr(fake, 3, 1), 0x0D);
  EXPECT_EQ(fake.local.GetCell(17, 79).ch, 0xD9);
  int title = 0;
  for (int c = 1; c <= 72 && !title; ++c)
    if (LocalText(fake, 3, c, 8) == "UFO DATA") title = c;
  ASSERT_GT(title, 0);
  EXPECT_EQ(Attr(fake, 3, title), 0x38);

  // Each label in light cyan at column 2, then a blank and the field in light red,
  // trailing blanks included.
  int row = 5;
  for (const auto& f : kSightingFields) {
    std::string label = std::string(f.label) + " :";
    SCOPED_TRACE(label);
    int len = static_cast<int>(label.size());
    EXPECT_EQ(LocalText(fake, row, 2, len), label);
    EXPECT_EQ(Attr(fake, row, 2), 0x0B);
    EXPECT_EQ(Attr(fake, row, 1 + len), 0x0B);
    int value_row = row, value_col = 2 + len + 1;
    if (f.member == &SightingRecord::comments) value_row = ++row, value_col = 2;
    else EXPECT_EQ(Attr(fake, row, 2 + len), 0x0C);
    int width = static_cast<int>(f.width);
    EXPECT_EQ(LocalText(fake, value_row, value_col, width), FitField(f.label, f.width));
    EXPECT_EQ(Attr(fake, value_row, value_col + width - 1), 0x0C) << "the last blank of the field is shown";
    ++row;
  }
  EXPECT_EQ(row, 16);
}

}  // namespace
}  // namespace kx
