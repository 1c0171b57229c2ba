/*
 * Turns the caller's typed words into lists of wanted values and year ranges, then tests records
 * against them. Typed values and record fields both go through the same folding, so matching is a
 * plain comparison of whole values. ParseBrowseFilter must succeed before its filter is used: on a
 * bad word it stops and leaves the words read so far in place.
 */
#include "door/browse_filter.h"

#include <algorithm>

#include "common/text.h"
#include "door/statistics.h"

namespace kx {
namespace {

// A year as typed in YR=: exactly four digits.
bool ParseYear(std::string_view s, int& year) {
  if (s.size() != 4 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  year = LeadingDigits(s);
  return true;
}

// Takes "1947" as the range 1947 to 1947 and puts a reversed range in order. Both sides of a dash
// need four digits, so "1947-" and "1947-52" fail.
bool ParseYears(std::string_view s, std::pair<int, int>& range) {
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) {
    if (!ParseYear(s, range.first)) return false;
    range.second = range.first;
    return true;
  }
  if (!ParseYear(s.substr(0, dash), range.first) || !ParseYear(s.substr(dash + 1), range.second)) return false;
  if (range.first > range.second) std::swap(range.first, range.second);
  return true;
}

// An empty list sets no condition. The widths passed in are at most 25, within the 32 bytes of
// buf.
bool OneOf(const std::vector<std::string>& values, std::string_view record, size_t at, size_t width) {
  if (values.empty()) return true;
  char buf[32];
  // substr throws when its start lies past the end, so a record too short for the field gives an
  // empty view instead.
  const std::string_view field = at < record.size() ? record.substr(at, width) : std::string_view();
  const std::string_view folded(buf, FoldValueInto(field, buf));
  return std::find(values.begin(), values.end(), folded) != values.end();
}

}  // namespace

bool ParseBrowseFilter(std::string_view answer, BrowseFilter& filter, std::string& bad_word) {
  // Clears what an earlier call left, since words are only added below.
  filter = {};
  auto bad = [&](std::string_view word) {
    bad_word.assign(word);
    return false;
  };
  std::string* open_value = nullptr;  // the value later plain words go on
  size_t at = 0;
  while (at < answer.size()) {
    if (answer[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = answer.find(' ', at);
    if (end == std::string_view::npos) end = answer.size();
    const std::string_view word = answer.substr(at, end - at);
    at = end;
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos) {
      // A plain word goes on the value before it: SH=CIGAR SHAPED.
      if (!open_value) return bad(word);
      *open_value += " " + FoldValue(word);
      continue;
    }
    const std::string key = Upper(word.substr(0, eq));
    const std::string_view value = word.substr(eq + 1);
    // Each word with a key closes the value before it. This also drops the pointer before
    // push_back can move the strings it points into.
    open_value = nullptr;
    std::vector<std::string>* values = key == "ST" ? &filter.states
                                       : key == "SH" ? &filter.shapes
                                       : key == "CL" ? &filter.classes
                                                     : nullptr;
    // An empty value or a second "=" falls through to the bad-word return, so "ST=" and "ST=A=B"
    // are refused.
    if (values && !value.empty() && value.find('=') == std::string_view::npos) {
      values->push_back(FoldValue(value));
      // Lets later plain words extend this value: "SH=CIGAR" followed by "SHAPED" becomes "CIGAR
      // SHAPED".
      open_value = &values->back();
      continue;
    }
    std::pair<int, int> range;
    if (key == "YR" && ParseYears(value, range)) {
      filter.years.push_back(range);
      continue;
    }
    return bad(word);
  }
  return true;
}

bool BrowseMatches(const BrowseFilter& filter, std::string_view record, int current_year) {
  if (!OneOf(filter.states, record, 60, 10) || !OneOf(filter.shapes, record, 0, 25) ||
      !OneOf(filter.classes, record, 80, 5))
    return false;
  // The date is read only when a year was asked for and the other kinds have passed.
  if (filter.years.empty()) return true;
  const std::string_view date = record.size() > 25 ? record.substr(25, 10) : std::string_view();
  // A year of 0 fits no range, not even one typed as 0000-1999; the test on year below sees to
  // that.
  const int year = YearOfDate(date, current_year);
  return std::any_of(filter.years.begin(), filter.years.end(),
                     [&](const std::pair<int, int>& r) { return year && year >= r.first && year <= r.second; });
}

}  // namespace kx
