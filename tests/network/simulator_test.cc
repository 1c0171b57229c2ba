// The network simulator on a small FidoNet zone: two nets, each with a host,
// one hub and four nodes (12 boards), with a hub down, two links cut, binkd
// killed mid-session and a board that joins late. After the clean rounds
// every invariant of the deployed network holds, and the report says what it
// cost. The same test runs the 100-board zone under `make network`:
// KX_SIM_NETS, KX_SIM_HUBS, KX_SIM_NODES size the zone and KX_SIM_MESH=1
// meshes its hubs and hosts; KX_SIM_SEED repeats a run; KX_SIM_ROUNDS, KX_SIM_CLEAN, KX_SIM_EXTRA, KX_SIM_SIGHTINGS,
// KX_SIM_QUERIES, KX_SIM_KILLS, KX_SIM_SKEW_MS, KX_SIM_EVENT_SECONDS size the
// rounds; KX_SIM_FAULTS=0 runs it without faults; KX_SIM_REPORT names the
// report's file. The boards get namespaces where the run can make them
// (KX_SIM_NETNS=1 insists, 0 keeps them on loopback addresses); each link is
// delayed KX_SIM_DELAY_MS +- KX_SIM_JITTER_MS each way (2 +- 1), and each
// board's clock is off by up to KX_SIM_CLOCK_S seconds (120). With
// KX_SIM_KEEP_FAILED=1 a run that breaks an invariant keeps its boards.
#include "tests/network/simulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <iostream>

#include "common/files.h"
#include "common/process.h"
#include "tests/network/network_fixture.h"
#include "tests/network/simulator_places.h"

namespace kx {
namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(SimulatorTest, AHubTreeShapeHasItsLinksAndDiameter) {
  const ZoneShape z = FidoZone(4, 3, 7);
  ASSERT_EQ(z.topology.boards.size(), 100u);
  EXPECT_EQ(z.diameter, 6);  // node, hub, host, zone host, host, hub, node
  for (size_t i = 0; i < z.role.size(); ++i) {
    const size_t links = z.topology.RelayTo(static_cast<int>(i)).size();
    if (z.role[i] == "node") {
      EXPECT_EQ(links, 1u) << z.topology.boards[i].name;  // its hub alone
    } else if (z.role[i] == "hub") {
      EXPECT_EQ(links, 8u) << z.topology.boards[i].name;  // its host and 7 nodes
    }
    EXPECT_EQ(z.topology.EchoLinks(static_cast<int>(i)).size(), links);
  }
  EXPECT_EQ(z.hosts.size(), 100u);
  EXPECT_EQ(z.hosts[0], "127.0.10.2");
  // Meshed: each hub also links to the 2 other hubs of its net, each host to 3 hosts.
  const ZoneShape m = FidoZone(4, 3, 7, true);
  EXPECT_EQ(m.topology.RelayTo(1).size(), 10u);  // hub B11
  EXPECT_EQ(m.topology.RelayTo(0).size(), 6u);   // host H1: 3 hubs, 3 hosts
  EXPECT_EQ(m.diameter, 5);
}

TEST(SimulatorTest, ReceivedBytesAreCountedByRoad) {
  TempDir dir;
  const std::string log = dir.File("binkd.log");
  ASSERT_TRUE(WriteFileBytes(log,
                             "  04 Jan 15:26:33 [1] rcvd: 0A1B2C3D.UFO (1200, 600.00 CPS, 2:1/100@fidonet)\n"
                             "  04 Jan 15:26:33 [1] rcvd: 00000001.MO0 (300, 150.00 CPS, 2:1/100@fidonet)\n"
                             "  04 Jan 15:26:33 [1] rcvd: 1234abcd.pkt (50, 25.00 CPS, 2:1/100@fidonet)\n"
                             "  04 Jan 15:26:33 [1] rcvd: 0A1B2C3E.UEP (70, 35.00 CPS, 2:1/100@fidonet)\n"
                             "  04 Jan 15:26:33 [1] sent: /x/0A1B2C3F.UFO (999, 1.00 CPS, 2:1/100@fidonet)\n"));
  const WireBytes w = ReceivedBytes(log);
  EXPECT_EQ(w.relay, 1200);
  EXPECT_EQ(w.echo, 350);
  EXPECT_EQ(w.query, 70);
  EXPECT_EQ(w.other, 0);
}

// cron runs the event with a bare environment: the board's clock must reach
// the programs through it, and the event's first dated line shows it.
TEST(SimulatorTest, ABoardsClockReachesTheEventsBareEnvironment) {
  EXPECT_EQ(FirstLogTime("no date here\n"), -1);
  EXPECT_EQ(FirstLogTime("2027-01-04 17:00:00 other: x\n"), -1);
  const std::string lib = FakeTimeLibrary();
  if (lib.empty()) GTEST_SKIP() << "no libfaketime (scripts/install-deps.sh installs it)";
  TempDir dir;
  for (int offset : {-3600, 0, 250}) {
    const std::string out = dir.File("event." + std::to_string(offset) + ".log");
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ProcessOptions o;
    o.stdoutFd = fd;
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin"};
    for (const std::string& e : ClockEnvironment(lib, offset)) argv.push_back(e);
    argv.insert(argv.end(), {"date", "+%Y-%m-%d %H:%M:%S mail-event: started"});
    const long long before = time(nullptr);
    ASSERT_TRUE(RunProcess(argv, o).Ok());
    const long long after = time(nullptr);
    close(fd);
    const long long seen = FirstLogTime("the tosser's line first\n" + ReadFileBytes(out).value_or(""));
    EXPECT_GE(seen, before + offset) << offset;
    EXPECT_LE(seen, after + offset) << offset;
  }
}

TEST(SimulatorTest, AZoneOfBoardsKeepsEveryInvariantThroughLinkFaults) {
  for (const char* p : {"binkd", "crashmail", "zip", "unzip", "cmake"})
    if (!Have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
  SimConfig c;
  c.nets = std::max(1, EnvInt("KX_SIM_NETS", 2));
  c.hubs = std::max(1, EnvInt("KX_SIM_HUBS", 1));
  c.nodes_per_hub = std::max(1, EnvInt("KX_SIM_NODES", 4));
  c.mesh = EnvInt("KX_SIM_MESH", 0) != 0;
  if (const char* v = std::getenv("KX_SIM_SEED"); v && *v) c.seed = std::strtoull(v, nullptr, 10);
  else c.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u;
  c.rounds = std::max(1, EnvInt("KX_SIM_ROUNDS", 3));
  c.clean = std::max(1, EnvInt("KX_SIM_CLEAN", 6));
  c.max_extra = std::max(0, EnvInt("KX_SIM_EXTRA", 0));
  c.sightings = std::max(1, EnvInt("KX_SIM_SIGHTINGS", 1));
  c.queries = std::max(0, EnvInt("KX_SIM_QUERIES", 1));
  c.faults = EnvInt("KX_SIM_FAULTS", 1) != 0;
  c.kills = std::max(0, EnvInt("KX_SIM_KILLS", 2));
  c.skew_ms = std::max(0, EnvInt("KX_SIM_SKEW_MS", 1000));
  c.event_seconds = std::max(5, EnvInt("KX_SIM_EVENT_SECONDS", 60));
  if (const char* v = std::getenv("KX_SIM_NETNS"); v && *v && std::string(v) != "auto") c.netns = std::atoi(v) != 0;
  c.delay_ms = std::max(0, EnvInt("KX_SIM_DELAY_MS", 2));
  c.jitter_ms = std::max(0, EnvInt("KX_SIM_JITTER_MS", 1));
  c.clock_s = std::max(0, EnvInt("KX_SIM_CLOCK_S", 120));
  c.keep_failed = EnvInt("KX_SIM_KEEP_FAILED", 0) != 0;
  if (const char* v = std::getenv("KX_SIM_REPORT"); v && *v) c.report = v;
  const SimResult r = RunSimulation(c);
  std::cout << r.text;
  for (const std::string& p : r.problems) ADD_FAILURE() << "seed " << c.seed << ": " << p;
}

}  // namespace
}  // namespace kx
