// The answering figures: kxanswer against one grep pass over every query's
// word, and with growing numbers of replies.
#include <unistd.h>

#include <algorithm>

#include "bench/answer_boards.h"
#include "bench/answer_scaling.h"
#include "bench/bench_suite.h"

namespace kx {

// Each board size is made twice: plain, with no key planted, and planted, with each key in three
// records. Two kxanswer times and one grep pass over the plain board then feed the rows of that
// size. A board that cannot be made in this loop ends the whole method, so the rows after it are
// missing too.
void Suite::Answer() {
  const std::string words = std::to_string(size.queries) + " words";
  const std::string peer = "one LC_ALL=C grep -c -i -F -f pass, " + words;
  if (!Built("kxanswer")) {
    rows.push_back({"kxanswer, " + std::to_string(size.queries) + " queries", peer});
    // PrintTable shows a kNote row as dashes and leaves its complete flag alone, so under --check
    // a missing kxanswer is not an unmeasured figure.
    rows.back().kind = Row::kNote, rows.back().note = "not built";
    return;
  }
  // grep at its best: ufo.dat one record a line, every query's word in one
  // pass, without regard to case as both of kxanswer's searches are.
  const int per_key = 3;
  const int64_t replies = per_key * size.queries;
  const std::string cores = std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
  // A negative result becomes CPU 0, as taskset takes numbers from 0 up.
  const std::string one_core = std::to_string(std::max(LastAllowedCpu(), 0));
  std::string why;
  for (const int64_t fixed : {size.answer_fixed, size.answer_big}) {
    const bool big = fixed == size.answer_big;
    Progress("making the answering boards of " + Count(fixed) + " records");
    const std::string plain = Dir("answer/" + std::to_string(fixed)), planted = plain + ".replies";
    if (!MakeAnswerBoard(plain, fixed, size.answer_free, size.queries, 0, why) ||
        !MakeAnswerBoard(planted, fixed, size.answer_free, size.queries, per_key, why)) {
      Error(why);
      return;
    }
    Progress("kxanswer against one grep pass (hyperfine)");
    const std::string name = "kxanswer, " + std::to_string(size.queries) + " queries, " + Count(fixed) + " + " +
                             Count(size.answer_free) + " records";
    // Both boards must be finished here, because GrepWordsCommand reads grep.expected while it is
    // being built. t[0] is the run without replies, t[1] the one with them, t[2] grep.
    const std::vector<double> t = Time({AnswerCommand(Bin("kxanswer"), plain, 0),
                                        AnswerCommand(Bin("kxanswer"), planted, replies), GrepWordsCommand(plain)},
                                       true);
    rows.push_back({name + ", no replies, " + cores, peer, t[0], t[2]});
    rows.back().target = 1.0;
    // Only the big board is held to the target; a reference row prints no verdict.
    rows.back().reference = !big;
    if (big) {
      const std::vector<double> one = Time(
          {AnswerCommand(Bin("kxanswer"), plain, 0, one_core), GrepWordsCommand(plain, one_core)}, true);
      rows.push_back({"  the same on 1 core (taskset)", peer + ", same core", one[0], one[1]});
      rows.back().target = 1.0;
    } else {
      // What every run pays whatever the databases hold: start-up, the store
      // of answered queries, reading the queries, the syncs.
      const std::string empty = Dir("answer/empty");
      if (!MakeAnswerBoard(empty, 0, 0, size.queries, 0, why)) {
        Error(why);
        return;
      }
      const std::vector<double> fixed_costs = Time({AnswerCommand(Bin("kxanswer"), empty, 0)}, false);
      // The peer is still grep over this size's plain board, not over the empty one.
      rows.push_back({"  its fixed costs: the same queries, empty databases", peer, fixed_costs[0], t[2]});
      rows.back().reference = true;
    }
    rows.push_back({"  with " + Count(replies) + " replies (the whole run)", peer, t[1], t[2]});
    rows.back().reference = true;
    // kOver prints the difference: 0.130 s against 0.100 s shows as +30.000 ms.
    rows.push_back({"  the " + Count(replies) + " replies' files", "the run with no replies", t[1], t[0], Row::kOver});
    rows.back().reference = true;
  }
  Progress("kxanswer with growing numbers of replies (hyperfine)");
  const AnswerScaling s = MeasureAnswerScaling(Bin("kxanswer"), Dir("replies"), size.replies, size.runs);
  if (!s.error.empty()) Error(s.error);
  for (size_t i = 1; i < size.replies.size(); ++i) {
    const double times = static_cast<double>(size.replies[i]) / static_cast<double>(size.replies[i - 1]);
    // A failed measurement leaves too few seconds, and -1 then prints as NOT MEASURED. Otherwise
    // the peer is the previous time scaled up: with 100 replies in 0.02 s and 1,000 in 0.25 s, the
    // peer is 10 x 0.02 = 0.2 s and the ratio 1.25, within the 1.5 target.
    const bool got = s.seconds.size() == size.replies.size();
    rows.push_back({"kxanswer, one query with " + Count(size.replies[i]) + " replies",
                    Count(static_cast<int64_t>(times)) + " x the same with " + Count(size.replies[i - 1]),
                    got ? s.seconds[i] : -1, got ? times * s.seconds[i - 1] : -1});
    rows.back().target = 1.5;
  }
}

}  // namespace kx
