/*
 * Runs tables of typed answers through the parser and then through the matcher. The first test
 * compares the parsed filter or the refused word; the second parses each answer and applies it to
 * three packed sightings, so it relies on the parser as well.
 */
#include "door/browse_filter.h"

#include <gtest/gtest.h>

#include "common/sighting.h"
#include "door/test_board.h"

namespace kx {
namespace {

TEST(ParseBrowseFilterTest, WordsInAnyCaseOrTheWordNotUnderstood) {
  struct Case {
    const char* answer;
    BrowseFilter filter;
    const char* bad;  // nullptr: understood
  };
  // Filters are listed as states, shapes, classes and years. For a refused answer the filter
  // column is not compared, only the bad word.
  const Case cases[] = {
      {"", {}, nullptr},
      {"   ", {}, nullptr},
      {"ST=TX", {{"TX"}, {}, {}, {}}, nullptr},
      {"st=tx sh=Disc cl=ce2 yr=1947-1952", {{"TX"}, {"DISC"}, {"CE2"}, {{1947, 1952}}}, nullptr},
      {"  YR=1952-1947  ", {{}, {}, {}, {{1947, 1952}}}, nullptr},
      {"YR=1966", {{}, {}, {}, {{1966, 1966}}}, nullptr},
      {"SH=cigar  shaped ST=NM", {{"NM"}, {"CIGAR SHAPED"}, {}, {}}, nullptr},
      {"ST=TX ST=NM", {{"TX", "NM"}, {}, {}, {}}, nullptr},
      {"TX", {}, "TX"},
      {"ST=TX YR=1947 NM", {}, "NM"},  // a plain word after a year goes on no value
      {"ST=", {}, "ST="},
      {"=TX", {}, "=TX"},
      {"XX=1", {}, "XX=1"},
      {"ST=TX SHAPE=DISC", {}, "SHAPE=DISC"},
      {"ST=A=B", {}, "ST=A=B"},
      {"YR=47", {}, "YR=47"},
      {"YR=1947-", {}, "YR=1947-"},
      {"YR=1947-52", {}, "YR=1947-52"},
      {"YR=ABCD", {}, "YR=ABCD"},
      {"-1", {}, "-1"},
  };
  for (const Case& c : cases) {
    BrowseFilter f;
    // A marker value, to show that bad_word is left alone when every word is understood.
    std::string bad = "untouched";
    const bool ok = ParseBrowseFilter(c.answer, f, bad);
    EXPECT_EQ(ok, c.bad == nullptr) << c.answer;
    if (ok) {
      EXPECT_EQ(f, c.filter) << c.answer;
      EXPECT_EQ(bad, "untouched") << c.answer;
    } else {
      EXPECT_EQ(bad, c.bad) << c.answer;
    }
  }
}

TEST(BrowseMatchesTest, FoldedFieldsEqualAndYearInRange) {
  // The fields differ from the typed words in case, trailing blanks and inner blanks, so a match
  // depends on both sides being folded alike.
  const std::string disc_tx = PackSighting(CountedSighting("Disc ", "07/02/1947", "tx", "CE2"));
  const std::string orb_nm = PackSighting(CountedSighting("ORB", "3/1/91", "NM", "NL"));
  // "JUNE" holds no year, so this record passes only while no YR= word is given.
  const std::string no_year = PackSighting(CountedSighting("CIGAR  SHAPED", "JUNE", "NM", ""));
  struct Case {
    const char* answer;
    bool disc_tx, orb_nm, no_year;
  };
  // Repeating a key widens the choice, as SH=DISC SH=ORB takes two records, while SH=DISC ST=NM
  // takes none because no single record has both.
  const Case cases[] = {
      {"", true, true, true},
      {"ST=TX", true, false, false},
      {"st=nm", false, true, true},
      {"ST=T", false, false, false},  // whole values, not parts
      {"SH=DISC ST=NM", false, false, false},
      {"SH=DISC SH=ORB", true, true, false},
      {"SH=CIGAR SHAPED", false, false, true},
      {"YR=1947", true, false, false},
      {"YR=1990-1999", false, true, false},
      {"YR=1900-2099", true, true, false},  // no year is in no range
      {"CL=ce2 YR=1940-1950", true, false, false},
      {"YR=1950-1960 YR=1991", false, true, false},
  };
  for (const Case& c : cases) {
    BrowseFilter f;
    std::string bad;
    // Stops the test here if an answer is refused, since the matches below would then use a
    // half-filled filter.
    ASSERT_TRUE(ParseBrowseFilter(c.answer, f, bad)) << c.answer;
    // A fixed current year keeps the result for the two-digit date 3/1/91 independent of the day
    // the test runs.
    EXPECT_EQ(BrowseMatches(f, disc_tx, 2026), c.disc_tx) << c.answer;
    EXPECT_EQ(BrowseMatches(f, orb_nm, 2026), c.orb_nm) << c.answer;
    EXPECT_EQ(BrowseMatches(f, no_year, 2026), c.no_year) << c.answer;
  }
}

}  // namespace
}  // namespace kx
