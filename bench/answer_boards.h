// The answering boards of the benchmark suite, and the commands that time
// kxanswer on them and its peer: one grep pass over every query's word.
#pragma once

#include <cstdint>
#include <string>

#include "bench/bench_tools.h"

namespace kx {

// An answering board in dir: data/ (ufo.dat of `fixed` records, fufo.dat of
// `free` ones, MAIL.CFG and node.dat) and data.pristine/ (the same, for fresh
// copies), `queries` waiting queries in queries/ (QueryKey 0, 1, ...),
// ufo.lines (ufo.dat one record a line), words (the keys, one a line) and
// grep.expected (what the grep peer prints for them).
// Each key is planted in `per_key` fixed records, so a run writes
// per_key x queries replies. False with error set when it cannot be written.
bool MakeAnswerBoard(const std::string& dir, int64_t fixed, int64_t free, int queries, int per_key,
                     std::string& error);

// kxanswer on the board made in dir, on a fresh copy of its data each run,
// checked to have taken every query and written `replies` replies; cpus ("":
// any) is a taskset list the run is held to.
TimedCommand AnswerCommand(const std::string& kxanswer, const std::string& dir, int64_t replies,
                           const std::string& cpus = "");
// One `LC_ALL=C grep -c -i -F -f words` pass over the board's ufo.lines and
// fufo.dat, held to cpus as AnswerCommand; each run is checked against
// grep.expected.
TimedCommand GrepWordsCommand(const std::string& dir, const std::string& cpus = "");

}  // namespace kx
