#include "tests/network/simulator_places.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <sstream>

namespace kx {
namespace {

// An event's first dated line falls between its start and its end on its
// board's clock; the line has whole seconds, and the harness starts an event
// a little after its due time.
constexpr double kClockSlackSeconds = 2;

// A program built with AddressSanitizer stops when its runtime is not the
// first library loaded, and a preloaded clock comes before it: in such a
// build (the programs are built as this test is) the clocks stay true.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

std::string Str(long long n) { return std::to_string(n); }

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

std::string FakeTimeLibrary() {
  glob_t g{};
  std::string found;
  for (const char* pattern : {"/usr/lib/*/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1",
                              "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
    globfree(&g);
    if (!found.empty()) break;
  }
  return found;
}

std::vector<std::string> ClockEnvironment(const std::string& library, int offset_s) {
  if (library.empty()) return {};
  return {"LD_PRELOAD=" + library, std::string("FAKETIME=") + (offset_s < 0 ? "-" : "+") + Str(std::abs(offset_s))};
}

long long FirstLogTime(const std::string& event_log) {
  std::istringstream in(event_log);
  std::string line;
  while (std::getline(in, line)) {
    std::tm tm{};
    int used = 0;
    if (sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d mail-event:%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec, &used) != 6 || used == 0)
      continue;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<long long>(mktime(&tm));
  }
  return -1;
}

std::vector<std::string> BoardPlaces::Wrap(const BoardNamespaces& ns, int i) const {
  return in_ns ? ns.Exec(i) : std::vector<std::string>{};
}

BoardPlaces PlaceBoards(const SimConfig& c, const ZoneShape& zone, BoardNamespaces& ns) {
  BoardPlaces p;
  const int n = static_cast<int>(zone.hosts.size());
  p.hosts = zone.hosts;
  std::ostringstream rep;
  std::string no_ns = c.netns == 0 ? "KX_SIM_NETNS=0" : BoardNamespaces::CannotMake();
  LinkDelay delay{c.delay_ms, c.jitter_ms};
  std::string no_delay = delay.delay_ms > 0 || delay.jitter_ms > 0 ? BoardNamespaces::CannotDelay() : "";
  if (!no_delay.empty()) delay = {};
  if (no_ns.empty()) {
    std::vector<std::vector<int>> peers;
    for (int i = 0; i < n; ++i) peers.push_back(zone.topology.Peers(i));
    std::string w;
    p.in_ns = ns.Make(n, peers, delay, &w);
    if (!p.in_ns && (delay.delay_ms > 0 || delay.jitter_ms > 0)) {
      // No taps here (no /dev/net/tun, say): the namespaces without the delay.
      no_delay = "the delay could not be made: " + FirstLine(w);
      delay = {};
      p.in_ns = ns.Make(n, peers, delay, &w);
    }
    if (!p.in_ns) no_ns = "they could not be made: " + FirstLine(w);
  }
  if (p.in_ns) {
    for (int i = 0; i < n; ++i) p.hosts[i] = ns.Address(i);
    rep << "links: each board in its own network namespace (" << ns.prefix() << "-*), " << p.hosts[0]
        << "... on one bridge with static ARP; ";
    if (ns.delayed())
      rep << "each board's link delayed " << delay.delay_ms << " +- " << delay.jitter_ms
          << " ms each way by a wirefilter (a call crosses two links)\n";
    else
      rep << "links not delayed (" << (no_delay.empty() ? "KX_SIM_DELAY_MS=0" : no_delay) << ")\n";
  } else {
    // The run's own range of loopback addresses (127.X.*.*), apart from another run's.
    for (std::string& h : p.hosts) h = "127." + Str(1 + getpid() % 250) + h.substr(h.find('.', 4));
    rep << "links: each board on its own loopback address (" << p.hosts[0] << "...), not delayed; no namespaces ("
        << no_ns << ")\n";
    if (c.netns == 1) p.problem = "namespaces were asked for (KX_SIM_NETNS=1), but " + no_ns;
  }
  // Each board's clock: its binkd and its mail event (and all the event
  // runs) see the time off by the board's own offset. cron gives the event a
  // bare environment, so the preload goes into it with the board's KX_* paths.
  p.faketime = c.clock_s > 0 && !kSanitizedBuild ? FakeTimeLibrary() : "";
  p.clock_off.assign(n, 0);
  std::mt19937_64 rng(c.seed * 7919 + 1);  // apart from the run's own: a seed strikes the same faults either way
  if (!p.faketime.empty()) {
    for (int& o : p.clock_off) o = std::uniform_int_distribution<int>(-c.clock_s, c.clock_s)(rng);
    rep << "clocks: each board's binkd and mail event off by up to +-" << c.clock_s << " s (libfaketime, "
        << *std::min_element(p.clock_off.begin(), p.clock_off.end()) << " to "
        << *std::max_element(p.clock_off.begin(), p.clock_off.end()) << " s)\n";
  } else {
    rep << "clocks: not skewed ("
        << (c.clock_s == 0       ? "KX_SIM_CLOCK_S=0"
            : kSanitizedBuild    ? "the programs are built with AddressSanitizer, whose runtime must load first"
                                 : "no libfaketime")
        << ")\n";
  }
  p.report = rep.str();
  return p;
}

std::string MeasureLinks(const BoardNamespaces& ns, Network& net, const BoardPlaces& places,
                         std::vector<std::string>* problems) {
  if (!places.in_ns) return "";
  // Every board reaches its first peer's binkd: the links work, and the time
  // of a connect is the round trip through them.
  std::vector<int> from, port;
  std::vector<std::string> to;
  for (int i = 0; i < static_cast<int>(net.size()); ++i)
    if (const std::vector<int> p = net.topology().Peers(i); !p.empty()) {
      from.push_back(i);
      to.push_back(places.hosts[p[0]]);
      port.push_back(net.board(p[0]).port());
    }
  const std::vector<double> ms = ns.ConnectMs(from, to, port, 10000);
  double sum = 0, most = 0;
  int ok = 0;
  for (size_t k = 0; k < ms.size(); ++k) {
    if (ms[k] < 0) {
      problems->push_back("board " + net.board(from[k]).spec().name + " cannot reach " + to[k]);
      continue;
    }
    sum += ms[k];
    most = std::max(most, ms[k]);
    ++ok;
  }
  char buf[160];
  snprintf(buf, sizeof buf, "  a TCP connect to a neighbour's binkd (one round trip) took mean %.1f, max %.1f (%d) ms\n",
           ok ? sum / ok : 0.0, most, ok);
  return buf;
}

void ClockWatch::Check(Network& net, const std::vector<EventRun>& runs, double round_at,
                       const std::vector<int>& offset_ms, const std::string& at) {
  for (const EventRun& r : runs) {
    const long long t = FirstLogTime(r.output);
    if (t < 0) continue;
    const double off = t - round_at - offset_ms[r.board] / 1000.0;
    low_ = std::min(low_, off);
    high_ = std::max(high_, off);
    const double err = off - places_.clock_off[r.board];
    err_sum_ += std::abs(err);
    err_most_ = std::max(err_most_, std::abs(err));
    ++events_;
    if (err < -kClockSlackSeconds || err > r.seconds + kClockSlackSeconds)
      wrong_.push_back(at + net.board(r.board).spec().name + "'s event ran " + Str(std::lround(off)) + " s off, not " +
                       Str(places_.clock_off[r.board]));
  }
}

std::string ClockWatch::Say() const {
  char buf[200];
  snprintf(buf, sizeof buf,
           "clocks seen in the events' logs: %.0f to %.0f s off the real time; from each board's own offset by mean "
           "%.1f, max %.1f (%d) s\n",
           events_ ? low_ : 0.0, events_ ? high_ : 0.0, events_ ? err_sum_ / events_ : 0.0, err_most_, events_);
  return buf;
}

}  // namespace kx
