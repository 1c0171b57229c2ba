/*
 * Drives one door session over a pty through its menus and times the percentage search for each
 * key, alternating with grep over the same records. The expected counts are worked out before a
 * key's first run: FieldWiseHits for the door and LinesHolding for grep. ReportedHits then reads
 * the door's answer back out of the raw terminal output. Each pass starts and ends at the area
 * menu, so a wait that fails or a count that differs stops the whole measurement.
 */
#include "bench/search_figures.h"

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "bench/bench_tools.h"
#include "bench/pty_line.h"
#include "common/sighting.h"
#include "common/sighting_search.h"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHubLast = "Quit to Main Menu";
constexpr const char* kWordPrompt = "Please Enter Your Global Search Word Below:";
constexpr const char* kPercentResult = "Percent of the Database Total Records.";

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The text without its ANSI sequences (ESC [ ... final byte).
std::string WithoutAnsi(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      // Ends on the final byte, which the loop's own ++i then steps over: in ESC[31mA, i goes from
      // 0 to 2, stops at the m (4), and the A at 5 is copied next. A sequence cut off by the end
      // of the text is dropped.
      i += 2;
      while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Runs the kx_bench process, and so the door and grep it starts, on one core
// while it lives (LastAllowedCpu).
class OneCore {
 public:
  OneCore() {
    const int last = LastAllowedCpu();
    if (last < 0 || sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    // Remembered so that the destructor restores the old mask only if it was really replaced.
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneCore() {
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

}  // namespace

int64_t ReportedHits(std::string_view output) {
  const std::string text = WithoutAnsi(output);
  const size_t times = text.rfind("Times in");
  if (times == std::string::npos) return -1;
  // Searching backwards from the last "Times in" pairs it with the nearest "Was Found" before it.
  const size_t found = text.rfind("Was Found", times);
  if (found == std::string::npos) return -1;
  int64_t n = -1;
  // The 9 skips "Was Found" itself. Blanks and commas are passed over, so " 1,234 " builds 1, 12,
  // 123, 1234; without a digit n stays -1, and any other character gives -1.
  for (size_t i = found + 9; i < times; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') n = (n < 0 ? 0 : n * 10) + (c - '0');
    else if (c != ' ' && c != ',') return -1;
  }
  return n;
}

int64_t FieldWiseHits(const std::string& path, std::string_view key) {
  int64_t hits = 0;
  const bool ok = ForEachSighting(path, [&](int64_t, std::string_view record) {
    hits += SearchTextHolds(record, key) ? 1 : 0;
    return true;
  });
  return ok ? hits : -1;
}

bool MeasureSearchPairs(const SearchBench& b, const std::vector<std::string>& keys, std::vector<SearchPair>& pairs,
                        std::string& error) {
  pairs.clear();
  // Pinned before the door starts, because child processes inherit the mask. Being declared before
  // line, it is also destroyed after it.
  const OneCore core;
  setenv("LC_ALL", "C", 1);
  PtyLine line;
  auto fail = [&](const std::string& why) {
    error = why + ":\n" + line.session().Caller().Dump();
    return false;
  };
  if (!line.Start({b.door, "door.cfg", "/FD"}, b.board)) return fail("cannot start the door");
  if (!line.session().WaitFor("to Continue", 120000)) return fail("no title screen");
  line.Send("\r");
  if (!line.session().WaitFor("Node Number :", 120000)) return fail("no main menu");
  line.Send("2");
  if (!line.Await(kHubLast)) return fail("no fixed-form area menu");
  const std::string grep_out = b.scratch + "/grep.count";
  for (const std::string& key : keys) {
    SearchPair p;
    p.key = key;
    p.hits = FieldWiseHits(b.board + "/ufo.dat", key);
    if (p.hits < 0) return fail("cannot read " + b.board + "/ufo.dat");
    // The door counts by the field-wise rule and grep counts lines, so each side is held to its
    // own expected number.
    const int64_t lines = LinesHolding(b.lines, {key}, true);
    if (lines < 0) return fail("cannot read " + b.lines);
    std::vector<double> ours, peer;
    for (int r = 0; r < b.runs; ++r) {
      line.Send("5");
      if (!line.Await(kWordPrompt)) return fail("no percentage prompt");
      line.session().Pump(50);
      // Taken before the key is sent, so ReportedHits cannot pick up the count of an earlier run.
      const size_t from = line.session().Output().size();
      auto t0 = Clock::now();
      line.Send(key + "\r");
      if (!line.Await(kPercentResult)) return fail("no percentage result for \"" + key + "\"");
      ours.push_back(Since(t0));
      // The run just timed counted what the rule counts, or the row fails.
      const int64_t said = ReportedHits(std::string_view(line.session().Output()).substr(from));
      if (said != p.hits)
        return fail("the door found \"" + key + "\" in " + std::to_string(said) + " records, not " +
                    std::to_string(p.hits));
      line.Send("\r");
      if (!line.Await(kHubLast)) return fail("no area menu after the percentage");
      t0 = Clock::now();
      const int rc = RunProgram({"grep", "-c", "-i", "-F", "--", key, b.lines}, "", grep_out);
      peer.push_back(Since(t0));
      // And so did grep: the lines that hold the key.
      const std::string count = ReadFile(grep_out);
      // grep exits with 1 when no line matches, which is a valid result here as long as it printed
      // 0; higher codes are errors.
      if ((rc != 0 && rc != 1) || count != std::to_string(lines) + "\n")
        return fail("grep counted \"" + key + "\" in " + count + " lines, not " + std::to_string(lines));
    }
    p.ours = Median(ours);
    p.peer = Median(peer);
    // Added only once all runs of the key have passed, so after a failure pairs holds just the
    // keys completed before it.
    pairs.push_back(p);
  }
  line.Send("7");
  if (line.session().WaitFor("Node Number :", 120000)) line.Send("7");
  line.session().WaitExit(120000);
  return true;
}

}  // namespace kx
