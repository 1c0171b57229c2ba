// Where a simulated zone's boards live and what clock each runs on: a
// network namespace each (with delayed links) where the run can make them,
// else a loopback address each; and each board's clock off by its own
// offset through libfaketime, checked in every event's log.
#pragma once

#include <string>
#include <vector>

#include "tests/network/deployed_network.h"
#include "tests/network/simulator.h"
#include "tests/network/simulator_netns.h"

namespace kx {

// The preload library that gives programs a clock of their own (libfaketime), or "".
std::string FakeTimeLibrary();
// The environment that sets a program's clock off by offset_s seconds.
std::vector<std::string> ClockEnvironment(const std::string& library, int offset_s);
// The clock of the first dated line of a mail event's log ("YYYY-MM-DD
// HH:MM:SS mail-event: ...", local time), as seconds since the epoch, or -1.
long long FirstLogTime(const std::string& event_log);

// The boards' addresses and clocks for one run.
struct BoardPlaces {
  bool in_ns = false;
  std::vector<std::string> hosts;  // board i's address
  std::string faketime;            // the preload library, "" for no clocks of their own
  std::vector<int> clock_off;      // board i's clock, seconds off the real one
  std::string report;              // the report's lines on links and clocks
  std::string problem;             // why the run cannot go on ("" when it can)

  // What board i's programs run under (DeployedBoard::set_place).
  std::vector<std::string> Wrap(const BoardNamespaces& ns, int i) const;
  std::vector<std::string> Env(int i) const { return ClockEnvironment(faketime, clock_off[i]); }
};

// Decides where c's boards live (making ns's namespaces when they can and
// should be) and draws their clocks from the seed.
BoardPlaces PlaceBoards(const SimConfig& c, const ZoneShape& zone, BoardNamespaces& ns);

// In namespaces, every board connects to its first peer's binkd at once: the
// report's line on the round trip; a board that cannot reach it goes to *problems.
std::string MeasureLinks(const BoardNamespaces& ns, Network& net, const BoardPlaces& places,
                         std::vector<std::string>* problems);

// The clocks the events ran on, from their logs' first dated lines.
class ClockWatch {
 public:
  explicit ClockWatch(const BoardPlaces& places) : places_(places) {}
  // A round's runs, started at round_at (seconds since the epoch), each
  // offset_ms[board] later; at: the round's words for a problem.
  void Check(Network& net, const std::vector<EventRun>& runs, double round_at, const std::vector<int>& offset_ms,
             const std::string& at);
  // The report's line.
  std::string Say() const;
  // The events whose clock was not their board's.
  const std::vector<std::string>& wrong() const { return wrong_; }

 private:
  const BoardPlaces& places_;
  double low_ = 1e9, high_ = -1e9, err_sum_ = 0, err_most_ = 0;
  int events_ = 0;
  std::vector<std::string> wrong_;
};

}  // namespace kx
