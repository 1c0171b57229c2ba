// The statistics figure: the door's year chart over a big board, against the
// percentage search of the same door on the same board, both driven over a pty.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

// Median seconds of each; -1 when not measured.
struct StatsFigure {
  double chart = -1;    // from choosing the year chart to its Enter prompt
  double percent = -1;  // from the search word's Enter to the percentage result
  std::string error;    // why a figure is missing
};

// Runs the door (with STATS) in board, of `records` sightings, runs times for
// each figure; every chart must have counted them all. False with
// figure.error set when one could not be measured.
bool MeasureStatsFigure(const std::string& door, const std::string& board, int64_t records, int runs,
                        StatsFigure& figure);

}  // namespace kx
