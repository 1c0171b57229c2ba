#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace kx {
namespace {

struct FloatCase {
  float value;
  const char* text;
};

TEST(BasicFloatTextTest, PrintsAsStrDoes) {
  const FloatCase cases[] = {
      {100.0f / 3.0f, " 33.33333"},   // rounded to 7 digits: no shorter text reads back
      {33.333336f, " 33.33334"},      // the next float up rounds the other way
      {66.666672f, " 66.66667"},
      {200.0f / 3.0f, " 66.66666"},   // 66.666664
      {25.0f, " 25"},
      {12.5f, " 12.5"},
      {100.0f, " 100"},
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {25.0000019f, " 25"},           // 10 of 40 with the single-precision 0.01
      {100.0000076f, " 100"},         // 40 of 40 likewise
      {0.5f, " .5"},                  // no zero before the point
      {0.1f, " .1"},                  // shortest text that reads back, not .1000000015
      {-2.5f, "-2.5"},
      {1234567.0f, " 1234567"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {1e20f, " 1E+20"},
      {1e-7f, " .0000001"},           // seven digit places still fit
      {1.5e-7f, " 1.5E-07"},
      {1e-8f, " 1E-08"},
      {0.000015f, " .000015"},
      {9.9999999e6f, " 1E+07"},       // rounding carries into the next power
      {3.4028235e38f, " 3.402823E+38"},
  };
  for (const FloatCase& c : cases) EXPECT_EQ(BasicFloatText(c.value), c.text) << c.text;
}

TEST(BasicFloatTextTest, TextReadsBackWithinSevenDigits) {
  // Every output parses back to the value, or to within half a unit in the 7th digit.
  for (uint32_t bits = 0x3f800000u; bits < 0x42c80000u; bits += 7919u) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    std::string t = BasicFloatText(v);
    ASSERT_EQ(t[0], ' ');
    ASSERT_LE(t.size(), 9u) << t;  // blank, 7 digits and the point
    double back = std::strtod(t.c_str(), nullptr);
    EXPECT_NEAR(back, v, v * 5.1e-7) << t;
  }
}

struct NumberCase {
  const char* text;
  int32_t value;
};

TEST(NumericValueTest, ReadsTheLeadingNumberRoundedHalfToEven) {
  const NumberCase cases[] = {
      {" 12", 12},
      {"12abc", 12},
      {"+7x", 7},
      {"-3.5", -4},  // a half goes to the even neighbour, on both sides of 0
      {"-2.5", -2},
      {"2.5", 2},
      {"3.5", 4},
      {"0.5", 0},
      {".5", 0},
      {"2.51", 3},
      {"1 2", 12},   // blanks inside the number are ignored
      {"- 5", -5},
      {"1 . 5", 2},
      {"abc", 0},
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {".", 0},
      {"1.2.3", 1},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},  // too large: clamped, not wrapped
      {"-99999999999", -2147483647 - 1},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(NumericValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumericValueTest, HundredsOfDigitsClampWithoutOverflow) {
  EXPECT_EQ(NumericValue(std::string(400, '9')), 2147483647);
  EXPECT_EQ(NumericValue("-" + std::string(400, '9')), -2147483647 - 1);
}

TEST(LeadingDigitsTest, DigitsOnlyFromTheFirstCharacter) {
  const NumberCase cases[] = {
      {"7", 7}, {"12abc", 12}, {" 12", 0}, {"-3", 0}, {"+3", 0}, {"", 0}, {"x1", 0}, {"99999999999", 2147483647},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(LeadingDigits(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextCaseTest, OnlyBlanksAndAsciiLettersAreTouched) {
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\ta\t"), "\ta\t");            // a tab is not a blank
  EXPECT_EQ(Upper("az{\x82\xe9"), "AZ{\x82\xe9");  // CP437 letters keep their codes
  EXPECT_EQ(Lower("AZ@[\x90"), "az@[\x90");
}

TEST(ThousandsTextTest, GroupsDigitsByThrees) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {-123, "-123"}, {-1234, "-1,234"},
      {12345, "12,345"}, {1234567, "1,234,567"}, {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(ThousandsText(n), text) << n;
}

}  // namespace
}  // namespace kx
