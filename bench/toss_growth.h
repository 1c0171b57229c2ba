// A toss of a small bundle by kxrelay onto ufo.dat of growing sizes, against
// unzip + cat >> + sync of the same bundle onto the same file in the same run:
// a toss costs what it adds, so the time stays flat as the database grows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// One database size: the records in ufo.dat before the toss, and the medians.
struct TossGrowthFigure {
  int64_t databaseRecords = 0;
  double ours = -1, peer = -1;  // seconds
};

// Makes a relay board in dir (ufo.dat as large as the largest size) and a
// bundle of `records` records, then times kxrelay (the binary at kxrelay) and
// the peer at each size, `runs` times each. Empty with error set on failure.
std::vector<TossGrowthFigure> MeasureTossGrowth(const std::string& dir, const std::string& kxrelay,
                                                const std::vector<int64_t>& database_records, int64_t records,
                                                int runs, std::string& error);

}  // namespace kx
