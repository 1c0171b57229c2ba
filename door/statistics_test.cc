#include "door/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/sighting.h"
#include "door/test_board.h"

namespace kx {
namespace {

TEST(FoldValueTest, TrimsCollapsesAndFoldsCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"Disc", "DISC"},
      {"DISC ", "DISC"},
      {"  disc  ", "DISC"},
      {"cigar   shaped  object", "CIGAR SHAPED OBJECT"},
      {" a b ", "A B"},
      {"", ""},
      {"     ", ""},
      {"\x87" "a\x84", "\x80" "A\x8E"},      // c-cedilla, a-umlaut
      {"\x80" "\x8E", "\x80" "\x8E"},        // already capitals
      {"\xE1" "x", "\xE1" "X"},              // a byte with no pair stays
      {"ce2\tx", "CE2\tX"},                  // only the space is a blank
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FoldValue(in), want) << '"' << in << '"';
}

TEST(YearOfDateTest, FourDigitYearsThenTwoDigitOnes) {
  struct Case {
    const char* date;
    int current_year;
    int year;
  };
  const Case cases[] = {
      {"07/02/1947", 2026, 1947},
      {"1947-07-02", 2026, 1947},
      {"JULY 1947", 2026, 1947},
      {"2099", 2026, 2099},
      {"1900", 2026, 1900},
      {"1952 OR 1953", 2026, 1953},  // the last one
      {"1952 12/08", 2026, 1952},    // a four-digit year wins over a later two-digit number
      {"01/02/93", 2026, 1993},
      {"03/01/91", 2026, 1991},
      {"1/5/05", 2026, 2005},
      {"12/25/26", 2026, 2026},  // not above this year's 26
      {"12/25/27", 2026, 1927},
      {"12/25/00", 2026, 2000},
      {"12/25/99", 2099, 2099},
      {"12/25/99", 2100, 1999},
      {"6/24/47", 2026, 1947},
      {"04/10/1897", 2026, 0},  // a four-digit number that is no year: no two-digit guess
      {"04/10/2150", 2026, 0},
      {"123", 2026, 0},
      {"6/24/947", 2026, 0},  // a three-digit number: no two-digit guess either
      {"19470", 2026, 0},
      {"1/2/3", 2026, 0},
      {"UNKNOWN", 2026, 0},
      {"", 2026, 0},
      {"          ", 2026, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(YearOfDate(c.date, c.current_year), c.year) << c.date << " in " << c.current_year;
}

TEST(ValueCounterTest, MostCommonFirstTiesInByteOrder) {
  ValueCounter c;
  for (const char* v : {"LIGHT", "DISC", "ORB", "DISC", "LIGHT", "CIGAR", "\x80" "A", "ORB", "ZED", "DISC", "A"})
    c.Add(v);
  const std::vector<ValueCount> want = {
      {"DISC", 3}, {"LIGHT", 2}, {"ORB", 2}, {"A", 1}, {"CIGAR", 1}, {"ZED", 1}, {"\x80" "A", 1},
  };
  EXPECT_EQ(c.Top(100), want);
  EXPECT_EQ(c.Top(3), std::vector<ValueCount>(want.begin(), want.begin() + 3));
  EXPECT_EQ(c.Top(0), std::vector<ValueCount>{});
  EXPECT_EQ(c.Distinct(), 7u);
  EXPECT_EQ(c.Other(), 0);
}

TEST(ValueCounterTest, ValuesAfterTheTableIsFullGoToOther) {
  ValueCounter c;
  for (size_t i = 0; i < kMaxDistinctValues; ++i) c.Add("V" + std::to_string(i));
  c.Add("V7");       // known: still counted exactly
  c.Add("NEW ONE");  // new once the table is full
  c.Add("NEW ONE");
  c.Add("V65535");
  EXPECT_EQ(c.Distinct(), kMaxDistinctValues);
  EXPECT_EQ(c.Other(), 2);
  const std::vector<ValueCount> want = {{"V65535", 2}, {"V7", 2}, {"V0", 1}};
  EXPECT_EQ(c.Top(3), want);
}

// Many stored spellings, met again and again and far apart (so fields seen
// before are counted from memory, and some of that memory is overwritten),
// come to the same counts as folding every field afresh.
TEST(SightingStatsAddTest, FieldsMetAgainCountAsWhenFirstMet) {
  SightingStats st;
  std::map<std::string, int64_t> shapes, classes;
  std::map<int, int64_t> years;
  std::vector<std::string> first_seen;  // shapes in the order they were first met
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 70000; ++i) {
      SightingRecord r;
      r.shape = ((i + round) % 2 ? " shape " : "SHAPE  ") + std::to_string(i);  // the other spelling the second time
      r.hynekClass = i % 3 ? "ce" + std::to_string(i % 7) : "CE" + std::to_string(i % 7);
      r.dateSighted = std::to_string(i % 12 + 1) + "/1/" + std::to_string(i % 100);
      const std::string bytes = PackSighting(r);
      st.Add(bytes, 2026);
      const std::string shape = FoldValue(r.shape);
      if (round == 0) first_seen.push_back(shape);
      ++shapes[shape];
      ++classes[FoldValue(r.hynekClass)];
      ++years[YearOfDate(r.dateSighted, 2026)];
    }
  }
  EXPECT_EQ(st.total, 140000);
  EXPECT_EQ(st.shapes.Distinct(), kMaxDistinctValues);
  EXPECT_EQ(st.shapes.Other(), 2 * static_cast<int64_t>(first_seen.size() - kMaxDistinctValues));
  for (const ValueCount& v : st.shapes.Top(kMaxDistinctValues)) EXPECT_EQ(v.count, shapes[v.value]) << v.value;
  EXPECT_EQ(st.shapes.Top(1), (std::vector<ValueCount>{{"SHAPE 0", 2}}));
  std::vector<ValueCount> want_classes;
  for (const auto& [value, n] : classes) want_classes.push_back({value, n});
  std::sort(want_classes.begin(), want_classes.end(),
            [](const ValueCount& a, const ValueCount& b) { return a.count != b.count ? a.count > b.count : a.value < b.value; });
  EXPECT_EQ(st.classes.Top(100), want_classes);
  for (const auto& [year, n] : years) {
    EXPECT_EQ(year == 0 ? st.unknownYear : st.perYear[static_cast<size_t>(year - kFirstYear)], n) << year;
  }
}

class SightingStatsTest : public BoardTest {};

TEST_F(SightingStatsTest, OnePassCountsEveryTableFolded) {
  WriteSightings({
      CountedSighting("Disc", "07/02/1947", "NM", "CE2"),
      CountedSighting("DISC ", "7/8/47", " nm", "ce2"),
      CountedSighting("  disc", "1952", "TX", "NL"),
      CountedSighting("cigar  shaped", "", "tx ", "DD"),
      CountedSighting("CIGAR SHAPED", "JUNE", "", ""),
  });
  SightingStats st;
  ASSERT_TRUE(CountSightingStats("ufo.dat", 2026, st));
  EXPECT_EQ(st.total, 5);
  EXPECT_EQ(st.perYear[1947 - kFirstYear], 2);
  EXPECT_EQ(st.perYear[1952 - kFirstYear], 1);
  EXPECT_EQ(st.unknownYear, 2);
  EXPECT_EQ(st.shapes.Top(5), (std::vector<ValueCount>{{"DISC", 3}, {"CIGAR SHAPED", 2}}));
  EXPECT_EQ(st.states.Top(5), (std::vector<ValueCount>{{"NM", 2}, {"TX", 2}, {"", 1}}));
  EXPECT_EQ(st.classes.Top(5), (std::vector<ValueCount>{{"CE2", 2}, {"", 1}, {"DD", 1}, {"NL", 1}}));
}

// A chart counts only its own table: the same numbers as a count of every
// table, the other tables left empty. There are more different dates than
// the count keeps in memory, each met twice far apart, so some are read again
// after their place was taken.
TEST_F(SightingStatsTest, ChosenTablesCountAsEveryTableDoes) {
  static const char* const kShapes[] = {"Disc", "ORB ", " light"};
  static const char* const kStates[] = {"NM", "tx", ""};
  static const char* const kClasses[] = {"CE2", "nl", "DD", "ce2"};
  std::map<int, int64_t> years;
  std::string bytes;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20000; ++i) {
      // Neighbours share their first eight bytes: "03/14/1947" and "03/14/19".
      const int k = i / 2;
      char date[16];
      std::snprintf(date, sizeof date, "%02d/%02d/19", k % 12 + 1, k / 12 % 28 + 1);
      if (i % 2 == 0) std::snprintf(date + 8, sizeof date - 8, "%02d", k / 336 % 100);
      if (i % 9 == 0) std::snprintf(date, sizeof date, "SPRING %d", i % 100);
      ++years[YearOfDate(date, 2026)];
      bytes += PackSighting(CountedSighting(kShapes[i % 3], date, kStates[i % 3 ? 0 : 1 + i % 2], kClasses[i % 4]));
    }
  }
  FILE* f = std::fopen("ufo.dat", "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  SightingStats every;
  ASSERT_TRUE(CountSightingStats("ufo.dat", 2026, every));
  EXPECT_EQ(every.total, 40000);
  for (const auto& [year, n] : years) {
    EXPECT_EQ(year ? every.perYear[static_cast<size_t>(year - kFirstYear)] : every.unknownYear, n) << year;
  }
  EXPECT_EQ(every.states.Top(5), (std::vector<ValueCount>{{"NM", 26666}, {"TX", 6668}, {"", 6666}}));

  const StatsTables choices[] = {kYearTable, kShapeTable, kStateTable, kClassTable, kYearTable | kClassTable};
  for (StatsTables t : choices) {
    SCOPED_TRACE(t);
    SightingStats st;
    ASSERT_TRUE(CountSightingStats("ufo.dat", 2026, st, t));
    EXPECT_EQ(st.total, every.total);
    const SightingStats none;
    EXPECT_EQ(st.perYear, (t & kYearTable ? every : none).perYear);
    EXPECT_EQ(st.unknownYear, (t & kYearTable ? every : none).unknownYear);
    EXPECT_EQ(st.shapes.Top(10), (t & kShapeTable ? every : none).shapes.Top(10));
    EXPECT_EQ(st.states.Top(10), (t & kStateTable ? every : none).states.Top(10));
    EXPECT_EQ(st.classes.Top(10), (t & kClassTable ? every : none).classes.Top(10));
  }
}

TEST_F(SightingStatsTest, ShortLastRecordCountsAndMissingFileIsEmpty) {
  SightingStats empty;
  ASSERT_TRUE(CountSightingStats("ufo.dat", 2026, empty));
  EXPECT_EQ(empty.total, 0);
  // A record cut after its state field still counts (more than half a record).
  std::string bytes = PackSighting(CountedSighting("ORB", "1/1/1999", "OH", "CE1")) +
                      PackSighting(CountedSighting("ORB", "1/1/2001", "OH", "CE1")).substr(0, 120);
  FILE* f = std::fopen("ufo.dat", "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  SightingStats st;
  ASSERT_TRUE(CountSightingStats("ufo.dat", 2026, st));
  EXPECT_EQ(st.total, 2);
  EXPECT_EQ(st.perYear[2001 - kFirstYear], 1);
  EXPECT_EQ(st.classes.Top(1), (std::vector<ValueCount>{{"CE1", 2}}));
}

}  // namespace
}  // namespace kx
