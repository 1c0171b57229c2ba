/*
 * Simulates a zone of deployed boards round by round and reports how far mail spread, what it cost
 * in bytes, time and CPU, and which invariants broke. RunSimulation lays out the zone, gives the
 * boards their addresses, sets up the network, and in each round lets callers type, applies the
 * faults, runs the mail events and reads the boards' databases to see what arrived. A ledger of
 * what was seeded, typed and asked is filled on the way and handed to the closing checks. The
 * helpers before it read and edit the boards' files directly. Random choices made here share one
 * generator, so adding or moving a draw changes the later ones for the same seed.
 */
#include "tests/network/simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "common/files.h"
#include "common/freeform.h"
#include "common/process.h"
#include "common/sighting.h"
#include "common/text.h"
#include "interbbs/mail_config.h"
#include "tests/network/deployed_checks.h"
#include "tests/network/deployed_faults.h"
#include "tests/network/network_fixture.h"
#include "tests/network/simulator_netns.h"
#include "tests/network/simulator_places.h"
#include "tests/network/simulator_partitions.h"
#include "tests/network/simulator_round.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The guide's crontab runs the mail event every 15 minutes.
constexpr int kCronSeconds = 15 * 60;

std::string Str(long long n) { return std::to_string(n); }

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A 6-character tag of the checks' form, unique for n < 26000.
std::string Tag(const char* kind, int n) {
  char buf[16];
  // The letter counts thousands and the digits the rest: "FX" with 1234 gives FXB234. At 26000 the
  // letter is back at A and tags repeat.
  snprintf(buf, sizeof buf, "%s%c%03d", kind, 'A' + (n / 1000) % 26, n % 1000);
  return buf;
}

// The board's binkd.cfg made to listen on its own address (and on 127.0.0.1
// for the harness's readiness check), to call from it, and to call each
// peer at the peer's address.
bool UseOwnAddress(const DeployedBoard& b, const std::map<int, std::string>& host_of_port, const std::string& host) {
  const std::string cfg = b.Mail("binkd.cfg");
  // An unreadable file and an empty one are refused alike, before anything is written back.
  std::vector<std::string> lines = ReadTextLines(cfg).value_or(std::vector<std::string>{});
  if (lines.empty()) return false;
  std::string out;
  for (std::string l : lines) {
    if (l.rfind("node ", 0) == 0) {
      const size_t at = l.find("127.0.0.1:");
      if (at != std::string::npos) {
        const int port = std::atoi(l.c_str() + at + 10);
        auto h = host_of_port.find(port);
        // Only the 9 characters of the address are replaced, so the colon and port stay. A port
        // that is not in the map leaves its line as it was.
        if (h != host_of_port.end()) l.replace(at, 9, h->second);
      }
    }
    out += l + "\n";
    // The new lines go right behind the iport line, so a config without one gets no listen
    // address. This is meant for a freshly built file: a second pass would add the same lines
    // again.
    if (l.rfind("iport ", 0) == 0) {
      const std::string port = Str(b.port());
      out += "listen " + host + ":" + port + "\nlisten 127.0.0.1:" + port + "\nbindaddr " + host + "\n";
    }
  }
  return WriteFileBytes(cfg, out);
}

// The ledger's tags a board holds, with how many copies (both databases).
std::map<std::string, int> TagsOn(const DeployedBoard& b) {
  // Both databases count into one map. The simulator's fixed records are tagged FX or SX and its
  // free-form ones FF, so the two kinds do not share a key, and a value of 2 means a doubled
  // record.
  std::map<std::string, int> out;
  ForEachSighting(b.Data("ufo.dat"), [&](int64_t, std::string_view bytes) {
    ++out[TagIn(NormalFixed(bytes))];
    return true;
  });
  ForEachFreeForm(b.Data("fufo.dat"), [&](int64_t, const std::vector<std::string>& lines) {
    ++out[TagIn(NormalFreeForm(lines))];
    return true;
  });
  return out;
}

// Replies in a board's data directory for a caller.
int RepliesFor(const DeployedBoard& b, const std::string& caller) {
  int n = 0;
  for (const std::string& name : ListFiles(b.Data(), "*.UEP")) {
    std::vector<std::string> lines = SplitLines(ReadFileBytes(b.Data(name)).value_or(""));
    // The name on the third line is trimmed and put in upper case, but caller is compared as
    // given, so it must be passed in upper case already. A file with fewer than three lines counts
    // for nothing.
    if (lines.size() >= 3 && Upper(Trim(lines[2])) == caller) ++n;
  }
  return n;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  // A missing file has size 0, so a store that does not exist yet can be measured like one that
  // does.
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The most links between two boards (breadth-first from each).
int Diameter(const Topology& t) {
  int most = 0;
  for (size_t s = 0; s < t.boards.size(); ++s) {
    // -1 marks a board not reached yet, which lets each board into the queue once. A board that
    // cannot be reached adds nothing to the result.
    std::vector<int> dist(t.boards.size(), -1);
    std::vector<int> queue = {static_cast<int>(s)};
    dist[s] = 0;
    // The queue grows while it is walked, so the loop uses an index and reads the size again at
    // each step; an iterator would be invalidated by push_back.
    for (size_t i = 0; i < queue.size(); ++i)
      for (int p : t.Peers(queue[i]))
        if (dist[p] < 0) {
          dist[p] = dist[queue[i]] + 1;
          most = std::max(most, dist[p]);
          queue.push_back(p);
        }
  }
  return most;
}

// Keeps a running sum, maximum and count. The maximum starts at 0, so it is right only for values
// that are not negative.
struct Stat {
  double sum = 0, most = 0;
  int n = 0;
  void Add(double v) {
    sum += v;
    most = std::max(most, v);
    ++n;
  }
  std::string Say(int precision = 2) const {
    char buf[96];
    // With nothing added this prints a mean of 0 instead of dividing by zero; the number in
    // brackets is the count of values.
    snprintf(buf, sizeof buf, "mean %.*f, max %.*f (%d)", precision, n ? sum / n : 0.0, precision, most, n);
    return buf;
  }
};

}  // namespace

WireBytes ReceivedBytes(const std::string& binkd_log) {
  WireBytes w;
  std::istringstream in(ReadFileBytes(binkd_log).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    // "... rcvd: NAME (SIZE, CPS CPS, ADDRESS)"
    const size_t at = line.find(" rcvd: ");
    if (at == std::string::npos) continue;
    // The 7 is the length of " rcvd: ", so the name runs from there to the next " (". The size
    // starts two characters after that, and atoll stops at the comma behind it.
    const size_t open = line.find(" (", at + 7);
    if (open == std::string::npos) continue;
    const std::string name = Upper(line.substr(at + 7, open - at - 7));
    const int64_t size = std::atoll(line.c_str() + open + 2);
    // The extension must be exactly three characters behind a dot, with something before the dot;
    // otherwise it is empty and the file counts as other. Echomail bundles are known by a
    // weekday's two letters and one more character, so NAME.MO3 counts as echo.
    const std::string ext = name.size() > 4 && name[name.size() - 4] == '.' ? name.substr(name.size() - 3) : "";
    if (ext == "UFO") w.relay += size;
    else if (ext == "UQU" || ext == "UEP") w.query += size;
    else if (ext == "PKT" || (ext.size() == 3 && std::string("MO TU WE TH FR SA SU").find(ext.substr(0, 2)) != std::string::npos))
      w.echo += size;
    else w.other += size;
  }
  return w;
}

ZoneShape FidoZone(int nets, int hubs, int nodes_per_hub, bool mesh) {
  ZoneShape z;
  // Adds to the boards, hosts and roles together, so one index means the same board in all three
  // lists. That index is what it returns and what the links are made of.
  auto add = [&](const std::string& name, int net, int node, const std::string& role) {
    BoardSpec b;
    b.name = name;
    b.zone = 2;
    b.net = net;
    b.node = node;
    z.topology.boards.push_back(b);
    const int i = static_cast<int>(z.hosts.size()) + 1;
    z.hosts.push_back("127.0." + Str(10 + i / 250) + "." + Str(i % 250 + 1));
    z.role.push_back(role);
    return static_cast<int>(z.role.size()) - 1;
  };
  // A relay link is directed and is stored once for each way, while one echo pair stands for the
  // whole link.
  auto link = [&](int a, int b) {
    z.topology.relay.push_back({a, b});
    z.topology.relay.push_back({b, a});
    z.topology.echo.push_back({a, b});
  };
  std::vector<int> net_hosts;
  // Boards are numbered net by net: the host, then each hub followed by its own nodes.
  // RunSimulation computes the index of H2 from this order when it cuts the link between the
  // hosts, so the two must change together.
  for (int n = 1; n <= nets; ++n) {
    const int host = add("H" + Str(n), n, 1, "host");
    // Links go only to hosts made earlier, so no pair is linked twice and the first net links to
    // none. Without mesh the loop stops after the first entry, H1.
    for (size_t o = 0; o < net_hosts.size() && (mesh || o == 0); ++o) link(net_hosts[o], host);
    net_hosts.push_back(host);
    std::vector<int> net_hubs;
    for (int h = 1; h <= hubs; ++h) {
      const int hub = add("B" + Str(n) + Str(h), n, 100 * h, "hub");
      link(host, hub);
      if (mesh)
        for (int o : net_hubs) link(o, hub);
      net_hubs.push_back(hub);
      // The third node of hub 1 is 103. Beyond 99 nodes to a hub the numbers would run into the
      // next hub's, as 100 * 1 + 100 is hub 2's own.
      for (int k = 1; k <= nodes_per_hub; ++k) link(hub, add("N" + Str(n) + Str(h) + Str(k), n, 100 * h + k, "node"));
    }
  }
  // With two nets the longest road is node, hub, host, host, hub, node: 5 links. A third net
  // without mesh makes it 6, because H2 and H3 meet only through H1.
  z.diameter = Diameter(z.topology);
  return z;
}

SimResult RunSimulation(const SimConfig& c) {
  SimResult res;
  const auto began = Clock::now();
  ZoneShape zone = FidoZone(c.nets, c.hubs, c.nodes_per_hub, c.mesh);
  const int n = static_cast<int>(zone.topology.boards.size());
  std::mt19937_64 rng(c.seed);
  // Gives 0 to k - 1, and also 0 when k is 0, so callers must rule out an empty list before they
  // use the result as an index.
  auto pick = [&](int k) { return std::uniform_int_distribution<int>(0, std::max(1, k) - 1)(rng); };
  auto of_role = [&](const std::string& role) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
      if (zone.role[i] == role) out.push_back(i);
    return out;
  };
  std::ostringstream rep;
  rep << "network simulator: seed " << c.seed << " (KX_SIM_SEED=" << c.seed << "), " << n << " boards: " << c.nets
      << " nets, " << c.hubs << " hubs a net, " << c.nodes_per_hub << " nodes a hub" << (c.mesh ? ", hubs and hosts meshed" : "") << "; diameter " << zone.diameter
      << " links; " << c.rounds << " rounds with callers" << (c.faults ? " and link faults" : "") << ", " << c.clean
      << " clean rounds; events skewed up to " << c.skew_ms << " ms\n";

  // Where the boards live: a namespace each, or a loopback address each.
  if (const int stale = BoardNamespaces::RemoveStale()) rep << "removed " << stale << " things an earlier run left\n";
  BoardNamespaces ns;  // (made before the network, so the boards' processes end before their namespaces)
  const BoardPlaces places = PlaceBoards(c, zone, ns);
  const bool in_ns = places.in_ns;
  // From here on the addresses are those of the places really made, which may differ from the
  // loopback ones FidoZone gave out.
  zone.hosts = places.hosts;
  rep << places.report;
  if (!places.problem.empty()) {
    // Ends the run before any board is set up. The report file is written only at the end of a
    // full run, so this text reaches the caller alone.
    res.problems.push_back(places.problem);
    res.text = rep.str();
    return res;
  }

  Network net(zone.topology);
  std::string why;
  // Each board's binkd listens on its own address (and 127.0.0.1) from its
  // first start: it never binds every address, which a board of another run
  // on the same port would stop.
  std::map<int, std::string> host_of_port;
  net.set_before_mailer([&](DeployedBoard& b, std::string* w) {
    // Filled on the first call, when the boards have their ports, and complete before any config
    // is edited, since each board's node lines name its peers' ports.
    if (host_of_port.empty())
      for (int i = 0; i < n; ++i) host_of_port[net.board(i).port()] = zone.hosts[i];
    for (int k = 0; k < n; ++k)
      if (&net.board(k) == &b) {
        std::function<bool()> accepts;
        if (in_ns) accepts = [&ns, &b, k] { return ns.AcceptsIn(k, "127.0.0.1", b.port()); };
        b.set_place(places.Wrap(ns, k), places.Env(k), accepts);
        if (UseOwnAddress(b, host_of_port, zone.hosts[k])) return true;
        *w = "cannot edit " + b.Mail("binkd.cfg");
        return false;
      }
    *w = "not a board of the network";
    return false;
  });
  if (!net.Setup({}, 0, &why)) {
    res.problems.push_back("setup: " + why);
    return res;
  }
  const double setup_s = Since(began);
  if (std::getenv("KX_KEEP_TMP")) rep << "the boards are kept in " << net.root() << "\n";
  rep << MeasureLinks(ns, net, places, &res.problems);

  // Every board holds one record of its own from the start, found by a
  // query for ORBKEY and never sent.
  Ledger ledger;
  const std::vector<int> nodes = of_role("node"), hubs = of_role("hub");
  // The late board is always a node, a leaf of the tree, so its absence cuts no other board off.
  // With -1 there is none.
  const int late = c.faults && !nodes.empty() ? nodes[pick(nodes.size())] : -1;
  const int late_round = std::min(c.rounds, 2);
  auto seed_board = [&](int i) {
    const std::string tag = Tag("SX", i);
    SightingRecord r{tag + " LIGHT", "01/02/99", "SPRINGFIELD", "IL", "1:00AM", "NL", "1", "NONE", "1 MINUTE",
                     "ORBKEY SEED OF " + net.board(i).spec().name};
    ledger.seeds.push_back({i, tag, false, r.shape + " " + r.comments});
    return AppendSighting(net.board(i).Data("ufo.dat"), r);
  };
  // The late board gets no seed: its data directory is removed when it joins, and the ledger would
  // go on listing a record that is gone.
  for (int i = 0; i < n; ++i)
    if (i != late && !seed_board(i)) res.problems.push_back("cannot seed board " + net.board(i).spec().name);
  if (late >= 0) net.board(late).StopMailer();

  // The faults: a hub down for three rounds, partitions, binkd killed mid-session.
  std::vector<std::unique_ptr<Fault>> faults;
  // Finds the board that holds an address and returns the command for running in its namespace, or
  // an empty list for an unknown address.
  Partitions parts(in_ns ? std::function<std::vector<std::string>(const std::string&)>([&](const std::string& a) {
    for (int i = 0; i < n; ++i)
      if (zone.hosts[i] == a) return ns.Exec(i);
    return std::vector<std::string>{};
  })
                          : nullptr);
  // a and b are board indexes; first and last are rounds, both included.
  struct Cut {
    int a, b, first, last;
  };
  std::vector<Cut> cuts;
  // Points into faults, which owns the object and lives until the function returns; it is kept
  // only for the summary in the report.
  KillFault* killer = nullptr;
  int hub_down = -1;
  std::string not_done;
  if (c.faults) {
    if (!hubs.empty()) {
      hub_down = hubs[pick(hubs.size())];
      // The hub is down from round 1 to round 3 at most. The test for boards open to callers,
      // further down, repeats this span, so change both together.
      faults.push_back(std::make_unique<OfflineFault>(hub_down, 1, std::min(c.rounds, 3)));
    }
    if (geteuid() == 0 && Have("nft") && parts.Make(zone.hosts[0])) {
      // A host cut from the zone's host and random links (one in 25), each
      // for two rounds.
      const auto& rel = zone.topology.relay;
      // 12 boards give 2 cuts, 100 boards give 4. The draws are independent, so the same link can
      // come up twice.
      for (int k = 0; k < std::max(2, n / 25) && !rel.empty(); ++k) {
        auto [a, b] = rel[pick(rel.size())];
        // Board 0 is H1. With 1 hub and 4 nodes to a net, H2 is 1 + 1 * (1 + 4) = 6. The random
        // link drawn above is replaced, but its draw still moves the generator on.
        if (k == 0 && c.nets > 1) a = 0, b = static_cast<int>(1 + c.hubs * (1 + c.nodes_per_hub));  // H1, H2
        // With 4 rounds, first is 1, 2 or 3 and the cut ends one round later, by round 4 at the
        // latest. A run of a single round has cuts of one round.
        const int first = 1 + pick(std::max(1, c.rounds - 1));
        cuts.push_back({a, b, first, std::min(c.rounds, first + 1)});
      }
    } else {
      // Running without the rights for partitions is not a problem of the run; the report just
      // names what was left out.
      not_done += " partitions (they need root with CAP_NET_ADMIN, and nftables);";
    }
    auto k = std::make_unique<KillFault>(std::vector<std::string>{"binkd"}, c.kills, c.rounds, c.seed);
    killer = k.get();
    faults.push_back(std::move(k));
  }

  // want is the number of replies expected, got the number at the last look, and full_round the
  // first round in which got reached want, or -1 until then.
  struct Query {
    int board, round, want;
    std::string caller;
    int got = 0, full_round = -1;
  };
  std::vector<Query> queries;
  std::map<std::string, int> typed_round;  // tag -> round typed
  std::map<std::string, int> full_round;   // tag -> round it was on every board
  std::map<std::string, double> full_at, typed_at;
  std::vector<EventCost> costs;
  std::vector<EventRun> all_runs, last_runs;
  std::vector<int64_t> store_start(n, 0);
  ClockWatch clocks(places);
  int typed = 0, last = 0, restarts = 0;
  bool overran = false;
  const int max_round = c.rounds + c.clean + c.max_extra;
  for (int round = 1; round <= max_round && !overran; ++round) {
    last = round;
    const bool faulty = c.faults && round <= c.rounds;
    const std::string at = "round " + Str(round) + ": ";
    // Time passes only between rounds, so the first round's events run without an interval before
    // them.
    if (round > 1) net.PassTime(kCronSeconds);
    if (round == late_round && late >= 0) {
      // The late board: built now from the templates, its database empty.
      std::error_code ec;
      fs::remove_all(net.board(late).Data(), ec);
      fs::remove_all(net.board(late).Mail(), ec);
      // The board is rebuilt on the ports already in use, so host_of_port and its peers' node
      // lines still hold for it.
      std::vector<int> ports;
      for (int i = 0; i < n; ++i) ports.push_back(net.board(i).port());
      // The order matters: Build makes a new binkd.cfg, which has to be given the board's own
      // address before the mailer starts and reads it.
      if (!net.board(late).Build(zone.topology, late, ports, &why) ||
          !UseOwnAddress(net.board(late), host_of_port, zone.hosts[late]) || !net.board(late).StartMailer(&why)) {
        res.problems.push_back(at + "the late board " + net.board(late).spec().name + ": " + why);
        break;
      }
    }
    const bool joined = late < 0 || round >= late_round;
    for (int b = 0; b < n; ++b) {
      bool down = b == late && !joined;
      for (auto& f : faults) down = down || (faulty && f->KeepsMailerDown(b, round));
      // This is how a hub returns after its outage and a killed binkd comes back: whatever is not
      // running and not held down is started. The count includes attempts that failed.
      if (!down && !net.board(b).MailerRunning()) {
        if (!net.board(b).StartMailer(&why)) res.problems.push_back(at + "binkd of " + net.board(b).spec().name + ": " + why);
        ++restarts;
      }
    }
    if (round <= c.rounds) {
      // Callers use only boards that take part in this round. H1 is neither a node nor a hub, so
      // it is always up and the loops that draw again until they find such a board come to an end.
      auto up = [&](int b) { return (b != late || joined) && !(faulty && hub_down == b && round <= 3); };
      for (int s = 0; s < c.sightings; ++s) {
        int b = pick(n);
        while (!up(b)) b = pick(n);
        const DeployedBoard& board = net.board(b);
        DoorCall call{board, DoorSysLines()[9]};
        const std::string fx = Tag("FX", typed), ff = Tag("FF", typed);
        // Counted before the door runs, so the tags of a caller who failed are not given out
        // again.
        ++typed;
        if (!call.EnterSighting({fx + " DISC", "03/14/95", "HUNTSVILLE", "AL", "9:45PM", "CE2", "THREE", "HUM",
                                 "2 MINUTES", "TYPED ON BOARD " + board.spec().name},
                                &why) ||
            !call.EnterFreeForm(ff + " seen", "b", &why)) {
          res.problems.push_back(at + "the door on " + board.spec().name + ": " + why);
          continue;
        }
        for (const std::string& t : {fx, ff}) {
          typed_round[t] = round;
          typed_at[t] = Since(began);
        }
        ledger.typed.push_back({b, fx, false});
        ledger.typed.push_back({b, ff, true});
      }
      // Three draws in four take a node and the fourth takes any board. The caller's name joins
      // board, round and number, as in ASKER N111 2-1, so the replies to one query are not counted
      // for another.
      for (int q = 0; q < c.queries; ++q) {
        // Mostly from nodes: a node's node.dat holds its hub alone.
        int b = nodes.empty() || pick(4) == 0 ? pick(n) : nodes[pick(nodes.size())];
        while (!up(b)) b = pick(n);
        const std::string caller = "ASKER " + net.board(b).spec().name + " " + Str(round) + "-" + Str(q + 1);
        if (!DoorCall{net.board(b), caller}.Query("ORBKEY", &why)) {
          res.problems.push_back(at + "a query on " + net.board(b).spec().name + ": " + why);
          continue;
        }
        ledger.asked.push_back({b, caller, "ORBKEY"});
        // Expects one reply from each board the asker has a relay link to, leaving out the late
        // board until it has joined. A node links to its hub alone, so it expects 1.
        int want = 0;
        for (int y : zone.topology.RelayTo(b))
          if (y != late || joined) ++want;
        queries.push_back({b, round, want, caller});
      }
    }
    // Taken after the first callers have typed but before the first mail events, so the growth
    // reported later is what came from then on.
    if (round == 1)
      for (int i = 0; i < n; ++i) store_start[i] = FileSize(net.board(i).Data("kxstore.dat"));
    if (faulty) {
      // Holds all the cuts in force this round, not just the changes, so a link whose last round
      // has passed is freed by being left out.
      std::vector<std::pair<std::string, std::string>> cut;
      for (const Cut& k : cuts)
        if (round >= k.first && round <= k.last) cut.push_back({zone.hosts[k.a], zone.hosts[k.b]});
      // A failed Set counts as a problem only where partitions could be made at all; elsewhere the
      // report already lists them as not done.
      if (!parts.Set(cut) && parts.made()) res.problems.push_back(at + "nft could not set the partitions");
      for (auto& f : faults) f->BeforeEvents(net, round);
    } else if (parts.made()) {
      parts.Set({});
    }
    std::vector<bool> skip(n, false);
    std::vector<int> offset(n, 0);
    for (int b = 0; b < n; ++b) {
      skip[b] = b == late && !joined;
      for (auto& f : faults) skip[b] = skip[b] || (faulty && f->Skips(b, round));
      // The delay is from 0 to skew_ms, both included. It is drawn for skipped boards too, so a
      // skip does not shift the generator.
      offset[b] = c.skew_ms > 0 ? pick(c.skew_ms + 1) : 0;
    }
    const double round_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    last_runs = RunSkewedRound(net, round, skip, offset, c.event_seconds * 1000, &costs);
    clocks.Check(net, last_runs, round_at, offset, at);
    if (faulty)
      for (auto& f : faults) f->AfterEvents(net, round);
    // A code of -1 stands for an event that ran past its limit. The loop then ends after this
    // round, and the checks on the boards' contents are left out.
    for (const EventRun& r : last_runs) overran = overran || r.code == -1;
    all_runs.insert(all_runs.end(), last_runs.begin(), last_runs.end());

    // Where every sighting and reply is after this round.
    std::map<std::string, int> boards_with;
    // A board counts once for a tag however many copies it holds, so a doubled record cannot hide
    // a board that lacks it.
    for (int b = 0; b < n; ++b)
      for (const auto& [tag, copies] : TagsOn(net.board(b)))
        if (copies > 0) ++boards_with[tag];
    bool moving = false;
    for (const auto& [tag, r] : typed_round) {
      // n includes the late board, so no sighting is complete before that board has joined and
      // caught up. Only the first round in which it was complete is kept.
      if (!full_round.count(tag) && boards_with[tag] == n) {
        full_round[tag] = round;
        full_at[tag] = Since(began);
      }
      moving = moving || !full_round.count(tag);
    }
    for (Query& q : queries) {
      q.got = RepliesFor(net.board(q.board), q.caller);
      // A query that expects no replies is complete in the round it was asked.
      if (q.full_round < 0 && q.got >= q.want) q.full_round = round;
      moving = moving || q.full_round < 0;
    }
    std::cerr << "simulator: round " << round << " done at " << Str(static_cast<long long>(Since(began))) << " s, "
              << full_round.size() << " of " << typed_round.size() << " sightings on every board\n";
    // Clean rounds go on (up to max_extra more) while mail is still on its way.
    if (round == c.rounds + c.clean && moving && c.max_extra == 0) break;
    // With 4 rounds, 8 clean and 3 extra, rounds 13 to 15 run only while a sighting or a reply is
    // still on its way.
    if (round >= c.rounds + c.clean && !moving) break;
  }
  // Counted from the start of the call, so the setup is included.
  res.seconds = Since(began);

  // The measures.
  rep << "setup " << Str(static_cast<long long>(setup_s)) << " s; " << last << " rounds in "
      << Str(static_cast<long long>(res.seconds)) << " s\n";
  if (c.faults) {
    if (hub_down >= 0) rep << "  fault: hub " << net.board(hub_down).spec().name << " down rounds 1-" << std::min(c.rounds, 3) << "\n";
    for (const Cut& k : cuts)
      rep << "  fault: link " << net.board(k.a).spec().name << " - " << net.board(k.b).spec().name << " cut (nftables) rounds "
          << k.first << "-" << k.last << "\n";
    if (late >= 0) rep << "  fault: board " << net.board(late).spec().name << " joins at round " << late_round << " with an empty database\n";
    if (killer) rep << "  fault: " << killer->Summary() << "; binkd servers started again " << restarts << " times\n";
    if (!not_done.empty()) rep << "  not done:" << not_done << "\n";
  }
  Stat hops_rounds, wall;
  int never = 0;
  for (const auto& [tag, r] : typed_round) {
    auto f = full_round.find(tag);
    // A sighting that did not reach every board is counted apart and kept out of the means, which
    // would otherwise have no end round to use.
    if (f == full_round.end()) {
      ++never;
      continue;
    }
    // Both ends count: typed in round 2 and everywhere after round 4 makes 3 rounds.
    hops_rounds.Add(f->second - r + 1);
    wall.Add(full_at[tag] - typed_at[tag]);
  }
  rep << "sightings typed: " << typed_round.size() << " records (" << typed << " fixed + " << typed
      << " free-form); rounds until on every board: " << hops_rounds.Say(1) << " (diameter " << zone.diameter
      << "); wall seconds: " << wall.Say(1) << "; never on every board: " << never << "\n";

  WireBytes sum;
  std::map<std::string, WireBytes> by_role;
  for (int b = 0; b < n; ++b) {
    WireBytes w = ReceivedBytes(net.board(b).Mail("log/binkd.log"));
    WireBytes& r = by_role[zone.role[b]];
    // Adds one board's log to the zone's total and to its role's total in the same pass.
    for (auto [to, from] : {std::pair{&sum, &w}, std::pair{&r, &w}}) {
      to->relay += from->relay;
      to->echo += from->echo;
      to->query += from->query;
      to->other += from->other;
    }
  }
  // Fixed and free-form records count separately here: 16 records on 12 boards divide the bytes by
  // 192. The floor of 1 avoids a division by zero when nothing was typed.
  const double per = std::max<size_t>(1, typed_round.size()) * static_cast<double>(n);
  char buf[256];
  snprintf(buf, sizeof buf,
           "bytes received, all boards: relay %lld, echo %lld, queries+replies %lld, other %lld; per sighting per board: "
           "relay %.0f, echo %.0f\n",
           static_cast<long long>(sum.relay), static_cast<long long>(sum.echo), static_cast<long long>(sum.query),
           static_cast<long long>(sum.other), sum.relay / per, sum.echo / per);
  rep << buf;
  for (const auto& [role, w] : by_role) {
    const int count = static_cast<int>(of_role(role).size());
    snprintf(buf, sizeof buf, "  a %s receives per sighting: relay %.0f, echo %.0f bytes (%d boards)\n", role.c_str(),
             w.relay / (std::max<size_t>(1, typed_round.size()) * static_cast<double>(count)),
             w.echo / (std::max<size_t>(1, typed_round.size()) * static_cast<double>(count)), count);
    rep << buf;
  }
  Stat reach, got, rounds_q;
  int short_q = 0;
  for (const Query& q : queries) {
    reach.Add(q.want);
    got.Add(q.got);
    if (q.full_round >= 0) rounds_q.Add(q.full_round - q.round + 1);
    else ++short_q;
  }
  rep << "queries: " << queries.size() << "; boards a query reaches (its node.dat, not forwarded): " << reach.Say(1)
      << " of " << n - 1 << "; replies back with the caller: " << got.Say(1) << "; rounds until all back: "
      << rounds_q.Say(1) << "; queries with replies missing: " << short_q << "\n";
  std::map<std::string, Stat> cpu, rss;
  for (const EventCost& e : costs) {
    cpu[zone.role[e.board]].Add(e.cpu);
    rss[zone.role[e.board]].Add(e.max_rss_kb / 1024.0);
  }
  for (const auto& [role, s] : cpu)
    rep << "mail event of a " << role << ": CPU s " << s.Say(2) << "; peak MiB " << rss[role].Say(1) << "\n";
  std::map<std::string, Stat> store;
  // The late board's growth is measured from 0, because its store was removed with its data
  // directory when it joined.
  for (int b = 0; b < n; ++b)
    store[zone.role[b]].Add((FileSize(net.board(b).Data("kxstore.dat")) - (b == late ? 0 : store_start[b])) / 1024.0);
  for (const auto& [role, s] : store)
    rep << "applied store (kxstore.dat) growth of a " << role << ", KiB: " << s.Say(1) << "\n";

  // The invariants.
  std::vector<std::string> p;
  // Writes one line for the check, held or with the number of problems, and collects each problem
  // under the check's name for the list at the end.
  auto add = [&](const char* what, const std::vector<std::string>& found) {
    rep << "invariant: " << what << ": " << (found.empty() ? "held" : Str(found.size()) + " problems") << "\n";
    for (const std::string& s : found) p.push_back(std::string(what) + ": " + s);
  };
  if (!places.faketime.empty()) {
    rep << clocks.Say();
    add("every event ran on its board's own clock", clocks.wrong());
  }
  add("every event within its limit, the last round's exit 0", [&] {
    // All the runs are checked first, then the last round's again with the stricter flag, since a
    // non-zero exit is tolerated while faults strike but not at the end.
    std::vector<std::string> a = CheckEvents(net, all_runs, false), b = CheckEvents(net, last_runs, true);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }());
  // After an overrun the rounds stopped early and mail may rightly still be on its way, so these
  // checks would report losses that are none.
  if (!overran) {
    add("every sighting once on every board, none lost, none doubled", CheckSightings(net, ledger));
    add("every reply delivered once to the asker", CheckReplies(net, ledger));
    add("nothing left in an inbound, an outbound or a data directory", CheckNothingInTransit(net));
  }
  // Problems met during the run come before the broken invariants, as they often explain them.
  p.insert(p.begin(), res.problems.begin(), res.problems.end());
  res.problems = p;
  // This has to happen before net is destroyed on return. The variable stays set in the process,
  // so later runs in it keep their boards too.
  if (!p.empty() && c.keep_failed && !std::getenv("KX_KEEP_TMP")) {
    // The temporary directories stay when this is set as they go.
    setenv("KX_KEEP_TMP", "1", 0);
    rep << "the boards of this failed run are kept in " << net.root() << "\n";
  }
  for (const std::string& s : res.problems) rep << "  " << s << "\n";
  res.text = rep.str();
  if (!c.report.empty()) WriteFileBytes(c.report, res.text);
  return res;
}

}  // namespace kx
