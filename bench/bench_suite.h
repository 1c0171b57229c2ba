// The benchmark suite's table and its groups of figures (kx_bench): what
// each group adds to the table, and the tools the groups share.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_tools.h"
#include "tests/e2e/harness.h"

namespace kx {

constexpr int64_t kOneMiB = 1 << 20;
// A toss is flat in the database size when onto the large database it takes at
// most this many times what it takes onto the smaller one.
constexpr double kFlat = 1.2;

// How big the boards are.
struct Sizes {
  int64_t search = 1000000;     // fixed records for the two searches
  int search_pairs = 11;        // paired runs of the percentage search and grep, per key
  int64_t quickscan = 100000;   // fixed records for QuickScan
  int64_t freeform = 100000;    // free-form records for the keyword search
  int64_t packet = 100000;      // messages in the harvested packet
  int64_t long_packet = 300000; // messages in the packet whose memory is measured
  int64_t answer_fixed = 100000, answer_big = 1000000, answer_free = 10000;
  int queries = 100;
  std::vector<int64_t> replies = {1000, 10000, 30000};  // replies to one query, for the linear figures
  int64_t rss_big = 1024 * kOneMiB;  // bytes of the large ufo.dat
  // Records in ufo.dat under a 100-record toss: about 1 MiB, 1,000,000, about 1 GiB.
  std::vector<int64_t> toss_onto = {5066, 1000000, 5187000};
  int64_t toss_base = 1000000;       // fixed records the tosses start from
  int64_t toss_big = 1024 * kOneMiB; // bytes of the large database the tosses start from
  int runs = 5;
  int keystrokes = 200;
  int idle_ms = 30000;
};

// The boards of --small: a few thousand records.
Sizes SmallSizes();

// One line of the table. ours and peer are seconds (or KiB for memory); a
// negative value was not measured.
struct Row {
  enum Kind { kRatio, kOver, kShare, kMemory, kNote, kBytes, kCeiling };
  Row(std::string f, std::string p, double o = -1, double pv = -1, Kind k = kRatio, double t = 0)
      : figure(std::move(f)), peer_name(std::move(p)), ours(o), peer(pv), kind(k), target(t) {}
  std::string figure, peer_name;
  double ours, peer;
  Kind kind;
  double target;           // the highest ratio, the most seconds (or KiB) over, the highest share
  bool reference = false;  // shown for comparison, no target
  std::string note;        // shown instead of the numbers
};

// Seconds, KiB and counts as the table shows them.
std::string Seconds(double s);
std::string Kib(double k);
std::string Count(int64_t n);
// A line on standard error about what the suite is doing.
void Progress(const std::string& what);

// A bundle from board 1:234/57 holding `records` fixed records, as kxrelay
// finds it in its inbound directory; true on success.
bool WriteRelayBundle(const std::string& dir, const std::string& name, int64_t records);

struct Suite {
  Sizes size;
  std::string bin;  // the built programs
  TempDir root;
  std::vector<Row> rows;  // the timed figures
  std::vector<Row> tail;  // start-up, latency and idle, shown after the batch programs
  std::string errors;

  std::string Bin(const std::string& name) const { return bin + "/" + name; }
  bool Built(const std::string& name) const { return access(Bin(name).c_str(), X_OK) == 0; }
  std::string Dir(const std::string& name) const {
    const std::string d = root.File(name);
    std::filesystem::create_directories(d);
    return d;
  }
  void Error(const std::string& e) {
    errors += e + "\n";
    Progress("error: " + e);
  }
  // hyperfine medians of the commands, or -1s (with the error kept).
  std::vector<double> Time(const std::vector<TimedCommand>& commands, bool ignore_failure) {
    std::string error;
    std::vector<double> m = HyperfineMedians(commands, size.runs, root.path(), error, ignore_failure);
    if (m.empty()) {
      Error(error);
      m.assign(commands.size(), -1);
    }
    return m;
  }

  void DoorAndSearches();
  void Harvest();
  void Answer();
  void Relay();
  void Memory();
  void Publish();
};

}  // namespace kx
