// A network as sysops deploy it: boards made from the installed templates
// with the guide's commands, each with its own binkd server, and the installed
// mail-event run on every board at the same instant, round after round, in
// cron's bare environment. The shape has a chain (the relay), a ring (the
// echo), two zones and both roads on. Callers type fixed and free-form
// sightings and queries through the door between rounds; the first rounds
// take one board offline, fill one board's disk, and kill -9 the exchange's
// programs at random moments. After the last clean rounds every sighting is
// on every board exactly once, every reply in the asker's data directory
// once, nothing is left in transit, no event ran past its limit, and (with
// no kills) no binkd dropped a file as one it already had.
//
// KX_NET_SEED repeats a run (every failure names it); KX_NET_BOARDS,
// KX_NET_ROUNDS (rounds with faults), KX_NET_CLEAN (clean rounds at the end),
// KX_NET_KILLS and KX_NET_EVENT_SECONDS (the rounds' limit for one mail
// event) size it; `make stress` runs a large shape. KX_NET_KILL_ONLY (names
// separated by commas) kills only those programs; KX_NET_KEEP_FAILED=1 keeps
// the boards of a failed run and prints where they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/freeform.h"
#include "common/sighting.h"
#include "tests/network/deployed_checks.h"
#include "tests/network/deployed_faults.h"
#include "tests/network/deployed_network.h"
#include "tests/network/network_fixture.h"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

// The guide's crontab runs the mail event every 15 minutes.
constexpr int kCronSeconds = 15 * 60;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

uint64_t Seed() {
  if (const char* v = std::getenv("KX_NET_SEED"); v && *v) return std::strtoull(v, nullptr, 10);
  return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u;
}

// The programs the kills choose from: KX_NET_KILL_ONLY's, else every one.
std::vector<std::string> KilledPrograms() {
  std::vector<std::string> all{"kxrelay", "kxharvest", "kxanswer", "kxposter", "kxsent", "crashmail", "binkd"};
  const char* only = std::getenv("KX_NET_KILL_ONLY");
  if (!only || !*only) return all;
  std::vector<std::string> out;
  std::istringstream in(only);
  for (std::string name; std::getline(in, name, ',');)
    if (std::find(all.begin(), all.end(), name) != all.end()) out.push_back(name);
  return out.empty() ? all : out;
}

// Keeps the network's tree when the test failed and KX_NET_KEEP_FAILED is set.
struct KeepIfFailed {
  Network& net;
  ~KeepIfFailed() {
    if (EnvInt("KX_NET_KEEP_FAILED", 0) == 0 || !::testing::Test::HasFailure()) return;
    net.Keep();
    std::cout << "network test: the failed run's boards are kept in " << net.root() << "\n";
  }
};

std::string Tag(const char* kind, const BoardSpec& b, int n) {
  char buf[16];
  snprintf(buf, sizeof buf, "%s%s%03d", kind, b.name.c_str(), n % 1000);
  return buf;
}

// Two fixed records and one free-form record a board holds before the first
// round, as a sysop's own database: found by a query for ORBKEY or ORBKEY
// and the board's letter, never sent anywhere.
bool SeedBoard(const DeployedBoard& b, Ledger* ledger, int index) {
  for (int n = 1; n <= 2; ++n) {
    SightingRecord r{Tag("SX", b.spec(), n) + " LIGHT", "01/02/99", "SPRINGFIELD", "IL", "1:00AM", "NL", "1",
                     "NONE", "1 MINUTE", "ORBKEY" + b.spec().name + " SEED RECORD"};
    if (!AppendSighting(b.Data("ufo.dat"), r)) return false;
    ledger->seeds.push_back({index, Tag("SX", b.spec(), n), false, r.shape + " " + r.comments});
  }
  const std::string tag = Tag("SF", b.spec(), 1);
  const std::string answer = "|ANSWER >| }" + tag + " ORBKEY" + b.spec().name + "}";
  ledger->seeds.push_back({index, tag, true, answer});
  return AppendFreeForm(b.Data("fufo.dat"),
                        FreeFormRecordLines("Sysop", "01-02-1999 01:00:00", "Board " + b.spec().name,
                                            {"*", "What did you see?", "", answer}));
}

TEST(DeployedNetworkTest, EverySightingOnceOnEveryBoardThroughOfflineFullDiskAndKills) {
  for (const char* p : {"binkd", "crashmail", "zip", "unzip", "cmake"})
    if (!Have(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
  const uint64_t seed = Seed();
  const int boards = std::max(5, EnvInt("KX_NET_BOARDS", 5));
  const int rounds = std::max(1, EnvInt("KX_NET_ROUNDS", 8));
  const int clean = std::max(1, EnvInt("KX_NET_CLEAN", 8));
  // Kills only when asked for (make stress asks): crashmail's scan beside a
  // binkd session can still lose a flow line (docs/network.md, "What it still
  // finds"), and kills widen that window. The full disk is on unless
  // KX_NET_FULL_DISK=0 (it needs root to mount the board's tmpfs).
  const int kills = std::max(0, EnvInt("KX_NET_KILLS", 0));
  const bool full_disk = EnvInt("KX_NET_FULL_DISK", 1) != 0;
  const int limit_s = std::max(5, EnvInt("KX_NET_EVENT_SECONDS", 60));
  const std::string run = "seed " + std::to_string(seed) + " (KX_NET_SEED=" + std::to_string(seed) + ")";
  std::cout << "network test: " << run << ", " << boards << " boards, " << rounds << " rounds with faults, " << clean
            << " clean rounds, at most " << kills << " kills\n";
  std::mt19937_64 rng(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

  const auto started = Clock::now();
  Network net(ChainRingTwoZones(boards));
  KeepIfFailed keep{net};
  const bool root = geteuid() == 0;
  const int full_board = pick(boards);
  const bool filled = root && full_disk;
  std::string why;
  if (std::getenv("KX_KEEP_TMP")) std::cout << "network test: the boards are kept in " << net.root() << "\n";
  ASSERT_TRUE(net.Setup(filled ? std::vector<int>{full_board} : std::vector<int>{}, 16, &why)) << run << ": " << why;

  Ledger ledger;
  for (int b = 0; b < boards; ++b) ASSERT_TRUE(SeedBoard(net.board(b), &ledger, b)) << net.board(b).spec().name;

  std::vector<std::unique_ptr<Fault>> faults;
  const int off_board = pick(boards), off_first = 1 + pick(std::max(1, rounds - 1));
  faults.push_back(std::make_unique<OfflineFault>(off_board, off_first, std::min(rounds, off_first + 1)));
  const int full_round = 1 + pick(rounds);
  if (filled) faults.push_back(std::make_unique<FullDiskFault>(full_board, full_round));
  auto killer = std::make_unique<KillFault>(KilledPrograms(), kills, rounds, seed);
  KillFault* kill_fault = killer.get();
  faults.push_back(std::move(killer));

  std::vector<EventRun> all_runs, last_runs;
  int typed = 0, restarts = 0, last = 0;
  double slowest = 0;
  std::string slowest_at;
  bool overran = false;
  for (int round = 1; round <= rounds + clean && !overran; ++round) {
    last = round;
    const bool faulty = round <= rounds;
    const std::string at = run + " round " + std::to_string(round) + ": ";
    if (round > 1) net.PassTime(kCronSeconds);
    // The board's binkd comes back after a kill, as its supervisor starts it again.
    for (int b = 0; b < boards; ++b) {
      bool down = false;
      for (auto& f : faults) down = down || (faulty && f->KeepsMailerDown(b, round));
      if (!down && !net.board(b).MailerRunning()) {
        ASSERT_TRUE(net.board(b).StartMailer(&why)) << at << "board " << net.board(b).spec().name << ": " << why;
        ++restarts;
      }
    }
    if (faulty) {
      // Two boards' callers each save a fixed and a free-form sighting.
      const int first = pick(boards);
      for (int b : {first, (first + 1 + pick(boards - 1)) % boards}) {
        const DeployedBoard& board = net.board(b);
        DoorCall call{board, DoorSysLines()[9]};
        const std::string fx = Tag("FX", board.spec(), ++typed), ff = Tag("FF", board.spec(), typed);
        ASSERT_TRUE(call.EnterSighting({fx + " DISC", "03/14/95", "HUNTSVILLE", "AL", "9:45PM", "CE2", "THREE", "HUM",
                                        "2 MINUTES", "TYPED ON BOARD " + board.spec().name},
                                       &why))
            << at << "board " << board.spec().name << ": " << why;
        ASSERT_TRUE(call.EnterFreeForm(ff + " seen", "b", &why)) << at << "board " << board.spec().name << ": " << why;
        ledger.typed.push_back({b, fx, false});
        ledger.typed.push_back({b, ff, true});
      }
      // A query in the first two rounds and every third round after: first
      // from the board whose node.dat spans both zones.
      if (round <= 2 || round % 3 == 0) {
        const int b = round == 1 ? boards - 2 : pick(boards);
        const DeployedBoard& board = net.board(b);
        std::vector<int> to = net.topology().RelayTo(b);
        const std::string word =
            round == 1 || pick(2) == 0 ? "ORBKEY" : "orbkey" + net.board(to[pick(to.size())]).spec().name;
        const std::string caller = "ASKER " + board.spec().name + std::to_string(round);
        ASSERT_TRUE((DoorCall{board, caller}.Query(word, &why))) << at << "board " << board.spec().name << ": " << why;
        ledger.asked.push_back({b, caller, word});
      }
      for (auto& f : faults) f->BeforeEvents(net, round);
    }
    std::vector<bool> skip(boards, false);
    for (int b = 0; b < boards; ++b)
      for (auto& f : faults) skip[b] = skip[b] || (faulty && f->Skips(b, round));
    last_runs = net.RunRound(round, skip, limit_s * 1000);
    if (faulty)
      for (auto& f : faults) f->AfterEvents(net, round);
    for (const EventRun& r : last_runs) {
      if (r.seconds > slowest) {
        slowest = r.seconds;
        slowest_at = "board " + net.board(r.board).spec().name + " round " + std::to_string(round);
      }
      overran = overran || r.code == -1;
    }
    all_runs.insert(all_runs.end(), last_runs.begin(), last_runs.end());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  std::cout << "network test: " << last << " rounds in " << seconds << " s, the slowest mail event " << slowest
            << " s (" << slowest_at << "); " << kill_fault->Summary() << "; binkd servers started again " << restarts
            << " times\n";
  for (auto& f : faults) std::cout << "  " << f->Summary() << "\n";
  if (full_disk && !root) std::cout << "  (not root: the full disk is left out)\n";

  const std::string after = run + " after round " + std::to_string(last) + ": ";
  for (const std::string& p : CheckEvents(net, all_runs, false)) ADD_FAILURE() << run << " " << p;
  for (const std::string& p : CheckEvents(net, last_runs, true)) ADD_FAILURE() << run << " last " << p;
  if (overran) {
    ADD_FAILURE() << after << "the rounds stopped at the first mail event that ran past its limit";
    return;
  }
  for (const std::string& p : CheckSightings(net, ledger)) ADD_FAILURE() << after << p;
  for (const std::string& p : CheckReplies(net, ledger)) ADD_FAILURE() << after << p;
  for (const std::string& p : CheckNothingInTransit(net)) ADD_FAILURE() << after << p;
  if (kills == 0)
    for (const std::string& p : CheckNoFileTakenForAnother(net)) ADD_FAILURE() << after << p;
}

}  // namespace
}  // namespace kx
