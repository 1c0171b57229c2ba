#include "bench/answer_boards.h"

#include <filesystem>
#include <vector>

#include "bench/bench_data.h"

namespace kx {

bool MakeAnswerBoard(const std::string& dir, int64_t fixed, int64_t free, int queries, int per_key,
                     std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string data = dir + "/data";
  for (const char* sub : {"data", "queries", "in", "net"}) fs::create_directories(dir + "/" + sub, ec);
  // Key i in per_key records spread over the file.
  std::vector<std::vector<int>> planted(static_cast<size_t>(fixed));
  for (int i = 0; i < queries && fixed > 0; ++i)
    for (int j = 0; j < per_key; ++j)
      planted[static_cast<size_t>((i * 7919 + j * (fixed / per_key) + 1) % fixed)].push_back(i);
  auto words = [&](int64_t n) {
    std::string s;
    for (int k : planted[static_cast<size_t>(n)]) s += (s.empty() ? "" : " ") + QueryKey(k);
    return s;
  };
  std::string keys;
  for (int i = 0; i < queries; ++i) keys += QueryKey(i) + "\n";
  if (ec || !WriteSightings(data + "/ufo.dat", fixed, words) || !WriteSightingLines(data + "/ufo.dat", dir + "/ufo.lines") ||
      !WriteFreeForm(data + "/fufo.dat", free) || !WriteMailConfig(data, dir + "/net", dir + "/in") ||
      !WriteQueries(dir + "/queries", queries) || !WriteFile(dir + "/words", keys)) {
    error = "cannot write the answering board in " + dir;
    return false;
  }
  // What the grep peer must print for this board.
  std::vector<std::string> key_list;
  for (int i = 0; i < queries; ++i) key_list.push_back(QueryKey(i));
  std::string counts;
  for (const std::string& file : {dir + "/ufo.lines", data + "/fufo.dat"}) {
    const int64_t n = LinesHolding(file, key_list, true);
    if (n < 0) {
      error = "cannot read " + file;
      return false;
    }
    counts += (counts.empty() ? "" : "\n") + file + ":" + std::to_string(n);
  }
  if (!WriteFile(dir + "/grep.expected", counts)) {
    error = "cannot write the answering board in " + dir;
    return false;
  }
  fs::remove_all(data + ".pristine", ec);
  if (RunProgram({"cp", "-a", data, data + ".pristine"}, "") != 0) {
    error = "cannot copy the answering board in " + dir;
    return false;
  }
  // Warm the page cache so neither side pays for the disk.
  RunProgram({"cat", data + "/ufo.dat", data + "/fufo.dat", dir + "/ufo.lines"}, "");
  return true;
}

namespace {

std::string HeldTo(const std::string& cpus) { return cpus.empty() ? "" : "taskset -c " + cpus + " "; }

}  // namespace

TimedCommand AnswerCommand(const std::string& kxanswer, const std::string& dir, int64_t replies,
                           const std::string& cpus) {
  const std::string q = ShellQuote(dir);
  // Each run gets a fresh data directory (new directories: see FreshCopy) of
  // links to the pristine files, which kxanswer only reads: a copy of
  // ufo.dat would leave its bytes waiting to be written during the run.
  return {"cd " + q + "/data && " + HeldTo(cpus) + ShellQuote(kxanswer),
          "cd " + q + " && rm -rf data net in && cp -al data.pristine data && mkdir net in && cp queries/* in/",
          EntriesAre(dir + "/in", 0) + " && " + EntriesAre(dir + "/net", replies)};
}

TimedCommand GrepWordsCommand(const std::string& dir, const std::string& cpus) {
  const std::string q = ShellQuote(dir);
  // Each run must print the counts MakeAnswerBoard worked out.
  return {"LC_ALL=C " + HeldTo(cpus) + "grep -c -i -F -f " + q + "/words " + q + "/ufo.lines " + q +
              "/data/fufo.dat >" + q + "/grep.count",
          "", TextIs(dir + "/grep.count", ReadFile(dir + "/grep.expected"))};
}

}  // namespace kx
