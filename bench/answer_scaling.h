// How kxanswer's cost grows with the replies it writes: one query answered
// with each of several numbers of matches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

struct AnswerScaling {
  std::vector<double> seconds;  // the median of each number of replies, in their order
  std::string error;            // why the figures are missing
};

// Makes a board under work for each number of replies (that many fixed
// records, all matching one inbound query) and times the kxanswer binary on
// each with hyperfine, `runs` times, each run checked for its replies.
AnswerScaling MeasureAnswerScaling(const std::string& kxanswer, const std::string& work,
                                   const std::vector<int64_t>& replies, int runs);

}  // namespace kx
