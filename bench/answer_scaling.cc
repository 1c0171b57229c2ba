#include "bench/answer_scaling.h"

#include <filesystem>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_tools.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// A board in dir whose `records` fixed records all match the one query waiting
// in dir/queries; false when it cannot be written.
bool MakeBoard(const std::string& dir, int64_t records) {
  std::error_code ec;
  fs::create_directories(dir + "/data", ec);
  fs::create_directories(dir + "/queries", ec);
  return !ec && WriteSightings(dir + "/data/ufo.dat", records, [](int64_t) { return QueryKey(0); }) &&
         WriteFile(dir + "/data/fufo.dat", "") && WriteMailConfig(dir + "/data", dir + "/net", dir + "/in") &&
         WriteQueries(dir + "/queries", 1);
}

}  // namespace

AnswerScaling MeasureAnswerScaling(const std::string& kxanswer, const std::string& work, int64_t replies, int runs) {
  AnswerScaling out;
  const std::string big = work + "/big", small = work + "/small";
  if (!MakeBoard(big, replies) || !MakeBoard(small, replies / 10)) {
    out.error = "cannot write the reply boards in " + work;
    return out;
  }
  // Each run starts from a fresh copy of the board with the query alone: no
  // replies, messages or store of answered queries from the run before.
  for (const std::string& dir : {big, small})
    if (RunProgram({"cp", "-a", dir, dir + ".pristine"}, "") != 0) {
      out.error = "cannot copy the reply board " + dir;
      return out;
    }
  // Each run must write one reply a matching record.
  auto command = [&](const std::string& dir, int64_t matches) {
    const std::string q = ShellQuote(dir);
    return TimedCommand{"cd " + q + "/data && " + ShellQuote(kxanswer),
                        FreshCopy(dir + ".pristine", dir) + " && cd " + q +
                            " && rm -rf net in && mkdir net in && cp queries/* in/",
                        EntriesAre(dir + "/net", matches)};
  };
  const std::vector<double> t =
      HyperfineMedians({command(big, replies), command(small, replies / 10)}, runs, work, out.error, false);
  if (t.size() != 2) return out;
  out.big = t[0];
  out.small = t[1];
  return out;
}

}  // namespace kx
