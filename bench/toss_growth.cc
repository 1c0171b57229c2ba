/*
 * Builds one relay board and one bundle, then has hyperfine time kxrelay and the unzip and cat
 * pipeline at each database size. Both commands append to the same data/ufo.dat, which the
 * preparation cuts back before each run.
 */
#include "bench/toss_growth.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "bench/bench_data.h"
#include "bench/bench_tools.h"
#include "common/sighting.h"

namespace kx {

std::vector<TossGrowthFigure> MeasureTossGrowth(const std::string& dir, const std::string& kxrelay,
                                                const std::vector<int64_t>& database_records, int64_t records,
                                                int runs, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const char* sub : {"data", "in", "net", "peer"}) fs::create_directories(dir + "/" + sub, ec);
  const std::string q = ShellQuote(dir), data = dir + "/data";
  // database_records must hold at least one size, since the result of max_element is dereferenced.
  const int64_t largest = *std::max_element(database_records.begin(), database_records.end());
  // node.dat names only the sender, so nothing is sent on.
  if (!WriteMailConfig(data, dir + "/net", dir + "/in") || !WriteSightings(data + "/ufo.dat", largest) ||
      !WriteFile(dir + "/SEENBY.DAT", "1\r\n234\r\n57\r\n0\r\n") || !WriteSightings(dir + "/UFO.TMP", records) ||
      RunProgram({"zip", "-q", "03140700.UFO", "SEENBY.DAT", "UFO.TMP"}, dir) != 0) {
    error = "cannot write the toss board in " + dir;
    return {};
  }
  std::vector<TossGrowthFigure> out;
  // Larger sizes first: each is ufo.dat cut back to it, the records before
  // staying as they were written.
  std::vector<int64_t> sizes = database_records;
  // Descending, because truncate can only shorten to real records; growing the file would fill it
  // with zero bytes. With 1000 and 5000, the file is cut to 5000 first and to 1000 later.
  std::sort(sizes.rbegin(), sizes.rend());
  for (int64_t n : sizes) {
    const std::string cut = "truncate -s " + std::to_string(n * static_cast<int64_t>(kSightingSize)) + " data/ufo.dat";
    // Each run, kxrelay's or its peer's, must add the bundle's records.
    const std::string grew = SizeIs(data + "/ufo.dat", (n + records) * static_cast<int64_t>(kSightingSize));
    // The preparation also removes kxstore.dat, which would otherwise remember the bundle's
    // records from the run before, and puts back the bundle that the toss took.
    std::vector<double> t = HyperfineMedians(
        {{"cd " + q + "/data && " + ShellQuote(kxrelay),
          "cd " + q + " && " + cut + " && rm -rf data/.kxrelay data/kxstore.dat net/* && cp 03140700.UFO in/ && sync",
          grew + " && [ ! -e " + ShellQuote(dir + "/in/03140700.UFO") + " ]"},
         {"cd " + q + "/peer && unzip -q -o ../03140700.UFO && cat UFO.TMP >> ../data/ufo.dat && sync",
          "cd " + q + " && " + cut + " && rm -rf peer/* && sync", grew}},
        runs, dir, error, false);
    // One failed size discards the sizes already measured as well.
    if (t.size() != 2) return {};
    out.push_back({n, t[0], t[1]});
  }
  // Smallest size first again, as Suite::Relay compares back() with front().
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace kx
