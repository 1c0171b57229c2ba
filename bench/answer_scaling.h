// How kxanswer's cost grows with the replies it writes: one query answered
// with many matches, against the same board with a tenth of them.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct AnswerScaling {
  double big = -1;    // seconds for `replies` replies (median)
  double small = -1;  // seconds for replies / 10 replies (median)
  std::string error;  // why a figure is missing
};

// Makes two boards under work (each with `replies` or replies / 10 fixed
// records that match one inbound query) and times the kxanswer binary on
// each with hyperfine, `runs` times.
AnswerScaling MeasureAnswerScaling(const std::string& kxanswer, const std::string& work, int64_t replies, int runs);

}  // namespace kx
