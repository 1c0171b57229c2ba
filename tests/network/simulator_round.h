// A round of a simulated network's mail events with a skew between boards:
// each event starts at its own offset, and each is reaped with wait4 for what
// its process tree used.
#pragma once

#include <vector>

#include "tests/network/deployed_network.h"

namespace kx {

// One mail event: its outcome and what its process tree used.
struct EventCost {
  int board = 0, round = 0;
  double cpu = 0;       // user + system seconds of the event and everything it waited for
  long max_rss_kb = 0;  // the largest resident set among them
};

// Starts each board's event `offset` ms after the round begins and waits for
// all, each reaped with wait4 for what its tree used; an event past limit_ms
// is killed with its children (code -1).
std::vector<EventRun> RunSkewedRound(Network& net, int round, const std::vector<bool>& skip,
                                     const std::vector<int>& offset_ms, int limit_ms, std::vector<EventCost>* costs);

}  // namespace kx
