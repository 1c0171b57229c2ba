// A FidoNet zone of deployed boards, simulated with the real programs: the
// shape is nets, each with a host, hubs under the host and nodes under each
// hub, every board linked only to its own uplink and downlinks (node.dat,
// crashmail's NODE and EXPORT lines, binkd's node lines), the hosts linked to
// the first net's host. Each board has its own address (binkd listens on it
// and calls from it): in a network namespace of its own on one bridge where
// the run can make them (root), with every link delayed and jittered by a
// wirefilter; else on a loopback address of its own. So link faults can name
// two boards: partitions are nftables rules between two addresses, a hub goes
// down for some rounds, binkd's sessions are killed mid-transfer, a board
// joins late with an empty database, each board's clock is off by its own
// offset (libfaketime in its binkd and mail event), and the mail events start
// with a skew between boards. The simulator measures what the exchange costs
// and how long it takes, and checks the deployed network's invariants.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/network/deployed_network.h"

namespace kx {

// The zone's shape: which board is which, and its links.
struct ZoneShape {
  Topology topology;          // relay and echo both along the tree's links, both ways
  std::vector<std::string> hosts;  // board i's loopback address, 127.0.x.y
  std::vector<std::string> role;   // "host", "hub" or "node"
  int diameter = 0;                // the most links between two boards
};

// nets nets of one zone (2), each with a host (net/1), hubs hub (net/100h)
// and nodes_per_hub nodes under each hub (net/100h+k). The hosts of nets 2..
// link to the host of net 1. With mesh, also every two hubs of a net and
// every two hosts are linked (more roads than a tree needs).
ZoneShape FidoZone(int nets, int hubs, int nodes_per_hub, bool mesh = false);

// What one run does.
struct SimConfig {
  int nets = 2, hubs = 1, nodes_per_hub = 4;
  bool mesh = false;     // FidoZone's mesh
  uint64_t seed = 1;
  int rounds = 4;        // rounds in which callers type and faults strike
  int clean = 8;         // rounds at the end without faults
  int max_extra = 0;     // clean rounds added while mail is still moving
  int sightings = 2;     // callers who type a sighting (fixed + free-form) per typing round
  int queries = 1;       // queries per typing round
  bool faults = true;    // partitions, a hub down, kills, a late board
  int kills = 3;         // binkd processes killed during the faulty rounds
  int skew_ms = 1500;    // each board's event starts up to this late in a round
  int netns = -1;        // boards in namespaces: 1 must, 0 never, -1 where they can be made
  int delay_ms = 0;      // each board's link delayed this much each way (namespaces only)
  int jitter_ms = 0;     // ... give or take this much
  int clock_s = 0;       // each board's clock off by up to this many seconds either way
  bool keep_failed = false;  // a run that breaks an invariant keeps its boards for tracing
  int event_seconds = 60;
  std::string report;    // the report is also written here ("" for no file)
};

// What a run found; the report's text in `text`.
struct SimResult {
  std::vector<std::string> problems;  // every invariant that did not hold
  std::string text;
  double seconds = 0;
};

// Builds the zone, runs the rounds and checks the invariants.
SimResult RunSimulation(const SimConfig& c);

// Received bytes in a binkd log, by the road the file belongs to.
struct WireBytes {
  int64_t relay = 0;   // relay bundles (*.UFO)
  int64_t echo = 0;    // packets and echomail bundles (also the relay's netmail)
  int64_t query = 0;   // queries and replies (*.UQU, *.UEP)
  int64_t other = 0;
};
WireBytes ReceivedBytes(const std::string& binkd_log);

}  // namespace kx
