// The words a caller types to browse a part of the sightings: ST=TX, SH=DISC,
// CL=CE2 and YR=1947-1952 (or YR=1947), blank-separated, in any case. A value
// may run over several words (SH=CIGAR SHAPED). Words with the same key offer
// alternatives; different keys must all hold.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

struct BrowseFilter {
  std::vector<std::string> states, shapes, classes;  // folded values
  std::vector<std::pair<int, int>> years;             // first and last year, both included
  bool operator==(const BrowseFilter&) const = default;
};

// Reads the caller's words into filter (blank words: no filter). False when a
// word is not understood; bad_word then holds it as typed.
bool ParseBrowseFilter(std::string_view answer, BrowseFilter& filter, std::string& bad_word);

// True when the 207-byte record passes the filter: its folded state, shape and
// class equal one of the filter's values of that kind, and the year of its
// date (see YearOfDate) falls in one of the ranges; an empty kind lets any pass.
bool BrowseMatches(const BrowseFilter& filter, std::string_view record, int current_year);

}  // namespace kx
