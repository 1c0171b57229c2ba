// The door's percentage search for keys of every kind, each against grep on
// the same records one a line: every run of the door is followed by a run of
// grep, both on the same core, and each run's count is checked right after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct SearchBench {
  std::string door;   // the kestrix binary
  std::string board;  // a board directory with door.cfg and ufo.dat
  std::string lines;  // the board's ufo.dat one record a line
  std::string scratch;
  int runs = 5;  // pairs of runs per key
};

// One key's medians in seconds (-1: not measured).
struct SearchPair {
  std::string key;
  double ours = -1, peer = -1;
  int64_t hits = -1;  // the records the door found, as the field-wise rule counts them
};

// Times the percentage search for each key in pairs with
// `LC_ALL=C grep -c -i -F key lines`; false with error set when a run could not
// be made or a door run did not count what the field-wise rule counts.
bool MeasureSearchPairs(const SearchBench& bench, const std::vector<std::string>& keys,
                        std::vector<SearchPair>& pairs, std::string& error);

// The hits a percentage search reported in the door's output ("<key> Was Found
// <n> Times in <total> Total Records", colours and all), or -1 when there is
// no such line.
int64_t ReportedHits(std::string_view output);

// How many records of ufo.dat (path) hold key by the field-wise rule
// (SearchTextHolds), or -1 when it cannot be read.
int64_t FieldWiseHits(const std::string& path, std::string_view key);

}  // namespace kx
