// Counting the fixed-form sightings for the statistics charts: sightings per
// year of the free-text date, and per shape, state and Hynek class with their
// texts folded (blanks trimmed and collapsed, CP437 case folded). One pass over
// ufo.dat in its block reads, filling only the tables asked for; memory stays
// flat however large the file is, because each table keeps at most
// kMaxDistinctValues different values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Different values a table counts exactly; a value first seen after the table
// holds this many is counted under "other".
inline constexpr size_t kMaxDistinctValues = 65536;

// The text as the tables count it: blanks trimmed at both ends, each inner run
// of blanks made one blank, upper-cased through the CP437 case table.
std::string FoldValue(std::string_view text);
// FoldValue into out, which has room for text.size() bytes; returns the length.
size_t FoldValueInto(std::string_view text, char* out);

// The years the year table covers; a date outside them has no year.
inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 2099;

// The year of a free-text date: the last run of exactly four digits from 1900
// to 2099; when there is none, and no other run of three or more digits
// either, the last run of exactly two digits n gives 1900 + n when n is above
// the last two digits of current_year, else 2000 + n. 0 when the date has no year.
int YearOfDate(std::string_view date, int current_year);

// One counted value and how many sightings have it.
struct ValueCount {
  std::string value;
  int64_t count = 0;
  bool operator==(const ValueCount&) const = default;
};

// Counts folded values: up to kMaxDistinctValues different ones exactly, the
// rest as one "other" count.
class ValueCounter {
 public:
  ValueCounter();
  ~ValueCounter();
  ValueCounter(ValueCounter&&) noexcept;
  ValueCounter& operator=(ValueCounter&&) noexcept;

  // Counts one sighting with this (already folded) value.
  void Add(std::string_view folded);
  // Add that also says where the value was counted: its place in the table,
  // or kOther; AddAt then counts one more sighting of that place.
  static constexpr uint32_t kOther = UINT32_MAX;
  uint32_t AddAndPlace(std::string_view folded);
  void AddAt(uint32_t place);
  // The n most common values, most common first; equal counts in the byte
  // order of their text.
  std::vector<ValueCount> Top(size_t n) const;
  // Different values counted exactly.
  size_t Distinct() const;
  // Sightings whose value came after the table was full.
  int64_t Other() const;

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

// The tables a count fills, as a set of bits; the total is always counted, and
// a table left out stays empty.
using StatsTables = unsigned;
inline constexpr StatsTables kYearTable = 1, kShapeTable = 2, kStateTable = 4, kClassTable = 8;
inline constexpr StatsTables kEveryTable = kYearTable | kShapeTable | kStateTable | kClassTable;

// Everything the charts show, from one pass over the records.
struct SightingStats {
  SightingStats();
  ~SightingStats();
  SightingStats(SightingStats&&) noexcept;
  SightingStats& operator=(SightingStats&&) noexcept;

  int64_t total = 0;                                           // records counted
  std::array<int64_t, kLastYear - kFirstYear + 1> perYear{};  // index year - kFirstYear
  int64_t unknownYear = 0;                                     // dates with no year
  ValueCounter shapes, states, classes;

  // Counts one 207-byte record (missing bytes read as blanks) in every table;
  // current_year must be the same for every record of one count.
  void Add(std::string_view record, int current_year);
  // Counts whole 207-byte records (a partial record at the end is not counted)
  // in the tables asked for, as Add of each would in those tables.
  void AddRecords(std::string_view records, int current_year, StatsTables tables);

 private:
  // Fields as stored and what they were counted as, so that a field seen
  // before is counted without folding or reading it again; a fixed size.
  struct Recent;
  std::unique_ptr<Recent> recent_;
};

// Counts every record of a sighting file in one streamed pass, in the tables
// asked for. False with errno set when the file cannot be read (a missing file
// is created empty, as every opening of it does).
bool CountSightingStats(const std::string& path, int current_year, SightingStats& stats,
                        StatsTables tables = kEveryTable);

}  // namespace kx
