/*
 * Builds every board first, then times them all in one hyperfine call, so the medians line up with
 * the reply counts.
 */
#include "bench/answer_scaling.h"

#include "bench/answer_boards.h"
#include "bench/bench_tools.h"

namespace kx {

AnswerScaling MeasureAnswerScaling(const std::string& kxanswer, const std::string& work,
                                   const std::vector<int64_t>& replies, int runs) {
  AnswerScaling out;
  std::vector<TimedCommand> commands;
  for (const int64_t n : replies) {
    const std::string dir = work + "/" + std::to_string(n);
    // Asking for n copies in n records makes MakeAnswerBoard's step 1, so key 0 lands once in each
    // record.
    if (!MakeAnswerBoard(dir, n, 0, 1, static_cast<int>(n), out.error)) return out;
    commands.push_back(AnswerCommand(kxanswer, dir, n));
  }
  out.seconds = HyperfineMedians(commands, runs, work, out.error, false);
  return out;
}

}  // namespace kx
