#include "bench/door_figures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "bench/bench_tools.h"
#include "bench/pty_line.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 120000;
// A word that occurs in no generated record, so every search reads the whole file.
constexpr const char* kAbsentWord = "ZQXJ";
constexpr const char* kHubLast = "Quit to Main Menu";
constexpr const char* kFreeMenuLast = "Goto Main";
constexpr const char* kWordPrompt = "Please Enter Your Global Search Word Below:";
constexpr const char* kKeywordPrompt = "Enter Keyword Search word:";
// The end of "Press (ENTER) to Continue" as the door sends it, colours and all.
constexpr const char* kPressEnter = ") to Continue";
constexpr const char* kMore = "More : ";
constexpr const char* kEchoReady = "echo loop ready";

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long StatusKib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

using Line = PtyLine;

// Pages through a listing on l: begin() starts it (false when it cannot), and
// every More is answered Y as soon as its bytes arrive, before this caller's
// terminal draws the page, so the next page and the drawing overlap as they
// would with a terminal program that renders while the caller types. The
// seconds from begin() to the last page's Enter prompt; -1 when begin() failed
// (started is false then) or the pages stalled. mores counts the prompts
// answered.
double PageThrough(Line& l, const std::function<bool()>& begin, bool& started, int64_t& mores) {
  bool ended = false;
  mores = 0;
  Session& s = l.session();
  s.OnOutput([&] {
    const int which = l.Find(kMore, kPressEnter);
    if (which == 0) l.Send("Y"), ++mores;
    if (which == 1) ended = true;
  });
  const auto t0 = Clock::now();
  started = begin();
  const bool done = started && s.WaitUntil([&] { return ended; }, kWaitMs);
  s.OnOutput({});
  return done ? Since(t0) : -1;
}

// The shared state of the registered benchmarks.
struct BenchState {
  const DoorBench* bench = nullptr;
  DoorFigures* figures = nullptr;
  std::unique_ptr<Line> big, small, raw;
  bool small_at_prompt = false;  // the small board's door waits for a search word
  std::string error;

  bool Fail(const std::string& why, Line* line = nullptr) {
    if (error.empty()) error = why + (line ? ":\n" + line->session().Caller().Dump() + Tail(*line) : std::string());
    return false;
  }
  // The last bytes the line sent, control bytes escaped.
  static std::string Tail(Line& line) {
    const std::string& out = line.session().Output();
    std::string t = "last bytes: ";
    for (size_t i = out.size() > 400 ? out.size() - 400 : 0; i < out.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(out[i]);
      char b[8];
      std::snprintf(b, sizeof b, c < 0x20 || c >= 0x7f ? "\\x%02x" : "%c", c);
      t += b;
    }
    return t + "\n";
  }
  // A caller on the door of dir, at the fixed-form area menu.
  bool OpenDoor(std::unique_ptr<Line>& line, const std::string& dir) {
    if (line) return true;
    line = std::make_unique<Line>();
    if (!line->Start({bench->door, "door.cfg", "/FD"}, dir)) return Fail("cannot start the door");
    if (!line->session().WaitFor("to Continue", kWaitMs)) return Fail("no title screen", line.get());
    line->Send("\r");
    if (!line->session().WaitFor("Node Number :", kWaitMs)) return Fail("no main menu", line.get());
    line->Send("2");
    if (!line->Await(kHubLast)) return Fail("no fixed-form area menu", line.get());
    return true;
  }
  // Leaves the area menu for the main menu and quits the door.
  void CloseDoor(std::unique_ptr<Line>& line) {
    if (!line) return;
    line->Send("7");
    if (line->session().WaitFor("Node Number :", kWaitMs)) line->Send("7");
    line->session().WaitExit(kWaitMs);
    line.reset();
  }
};

BenchState* g_context = nullptr;

// One repetition: the seconds the timed part took, or a negative value on failure.
using Once = std::function<double(BenchState&)>;

void RunTimed(benchmark::State& state, const Once& once) {
  for (auto _ : state) {
    const double t = g_context->error.empty() ? once(*g_context) : -1;
    if (t < 0) {
      state.SkipWithError(g_context->error.empty() ? "failed" : g_context->error.c_str());
      break;
    }
    state.SetIterationTime(t);
  }
}

double P99(const std::vector<double>& v) { return Percentile(v, 99); }

void Register(const std::string& name, int repetitions, Once once) {
  benchmark::RegisterBenchmark(name.c_str(), [once](benchmark::State& st) { RunTimed(st, once); })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("p99", &P99)
      ->Unit(benchmark::kMicrosecond);
}

// Keeps each benchmark's median and p99 in seconds.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Aggregate) continue;
      const double seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      values[r.run_name.function_name + "/" + r.aggregate_name] = seconds;
    }
  }
  double Get(const std::string& name, const std::string& stat) const {
    auto it = values.find(name + "/" + stat);
    return it == values.end() ? -1 : it->second;
  }
  std::map<std::string, double> values;
};

// Time from starting argv on a pty to the last byte of its first screen: the
// caller (libvterm) answers the terminal probes as they come, and once `last`
// has arrived the line is watched a little longer for trailing bytes; then
// end_fn finishes the program.
double ScreenDone(BenchState& c, std::vector<std::string> argv, const std::string& dir, std::string_view last,
                  const std::function<bool(Line&)>& end_fn) {
  Line line;
  Clock::time_point last_byte{};
  const auto t0 = Clock::now();
  const std::string program = argv.empty() ? "" : argv[0];
  if (!line.Start(std::move(argv), dir)) return c.Fail("cannot start " + program + ": " + line.session().error()), -1;
  Session& s = line.session();
  s.OnOutput([&] { last_byte = Clock::now(); });
  const bool arrived = s.WaitFor(last, kWaitMs);
  if (arrived) s.Pump(100);
  s.OnOutput({});
  if (!arrived) return c.Fail("no " + std::string(last) + " from " + dir, &line), -1;
  const double t = std::chrono::duration<double>(last_byte - t0).count();
  if (!end_fn(line)) return c.Fail("could not finish the start-up run", &line), -1;
  return t;
}

// Time from a keystroke to its echo; the character is then erased again.
double Echo(BenchState& c, Line& line) {
  Session& s = line.session();
  size_t mark = s.Output().size();
  const auto t0 = Clock::now();
  s.Send("Q");
  if (!s.WaitUntil([&] { return s.Output().find('Q', mark) != std::string::npos; }, kWaitMs))
    return c.Fail("no echo", &line), -1;
  const double t = Since(t0);
  mark = s.Output().size();
  s.Send("\b");
  if (!s.WaitUntil([&] { return s.Output().find('\b', mark) != std::string::npos; }, kWaitMs))
    return c.Fail("no echo of the backspace", &line), -1;
  return t;
}

void RegisterAll(const DoorBench& b) {
  const int runs = b.runs;
  // The QuickScan rows, one a line: the door asks More after every 16th row,
  // the pager only while rows remain.
  const std::string rows_text = ReadFile(b.rows_file);
  const int64_t rows = std::count(rows_text.begin(), rows_text.end(), '\n');
  // Start-up: the door to the last byte of its title screen, then quit from the main menu.
  Register("door_start", runs, [](BenchState& c) {
    return ScreenDone(c, {c.bench->door, "door.cfg", "/FD"}, c.bench->start_board, "to Continue", [](Line& l) {
      l.Send("\r");
      if (!l.session().WaitFor("Node Number :", kWaitMs)) return false;
      l.Send("7");
      return l.session().WaitExit(kWaitMs) == 0;
    });
  });
  Register("hello_start", runs, [](BenchState& c) {
    return ScreenDone(c, {c.bench->hello}, c.bench->start_board, "hello",
                      [](Line& l) { return l.session().WaitExit(kWaitMs) == 0; });
  });

  // Keystroke to echo at the door's search word prompt, and through the raw loop.
  Register("door_echo", b.keystrokes, [](BenchState& c) -> double {
    if (!c.OpenDoor(c.small, c.bench->small_board)) return -1;
    Line& l = *c.small;
    if (!c.small_at_prompt) {
      l.Send("4");
      if (!l.Await(kWordPrompt)) return c.Fail("no search word prompt", &l), -1;
      l.session().Pump(50);
      c.small_at_prompt = true;
    }
    return Echo(c, l);
  });
  Register("raw_echo", b.keystrokes, [](BenchState& c) -> double {
    if (!c.raw) {
      c.raw = std::make_unique<Line>();
      if (!c.raw->Start({c.bench->echo_loop}, c.bench->start_board) || !c.raw->Await(kEchoReady))
        return c.Fail("cannot start the echo loop"), -1;
    }
    return Echo(c, *c.raw);
  });
  // CPU while the door waits at the same prompt; then the search is finished.
  Register("door_idle", 1, [](BenchState& c) -> double {
    c.raw.reset();
    if (!c.small || !c.small_at_prompt) return c.Fail("the door is not at its prompt"), -1;
    Line& l = *c.small;
    const pid_t pid = l.session().Pid();
    const double cpu0 = CpuSeconds(pid);
    const auto t0 = Clock::now();
    l.session().Pump(c.bench->idle_ms);
    c.figures->idle_wall = Since(t0);
    c.figures->idle_cpu = CpuSeconds(pid) - cpu0;
    l.Send(std::string(kAbsentWord) + "\r");
    c.small_at_prompt = false;
    if (!l.Await(kHubLast)) return c.Fail("the search did not end", &l), -1;
    return c.figures->idle_wall;
  });

  // QuickScan of the small board with every More answered Y; cat of the same rows.
  Register("door_quickscan", runs, [rows](BenchState& c) -> double {
    if (!c.OpenDoor(c.small, c.bench->small_board)) return -1;
    Line& l = *c.small;
    bool started;
    int64_t mores;
    const double t = PageThrough(
        l,
        [&] {
          l.Send("2");
          return true;
        },
        started, mores);
    if (t < 0) return c.Fail("QuickScan stalled", &l), -1;
    if (mores != rows / 16) return c.Fail("QuickScan showed " + std::to_string(mores) + " pages", &l), -1;
    l.Send("\r");
    if (!l.Await(kHubLast)) return c.Fail("no area menu after QuickScan", &l), -1;
    return t;
  });
  Register("cat_rows", runs, [](BenchState& c) -> double {
    const long size = static_cast<long>(ReadFile(c.bench->rows_file).size());
    Line l;
    const auto t0 = Clock::now();
    if (!l.Start({"cat", c.bench->rows_file}, c.bench->start_board)) return c.Fail("cannot start cat"), -1;
    Session& s = l.session();
    if (!s.WaitUntil([&] { return static_cast<long>(s.Output().size()) >= size; }, kWaitMs) || s.WaitExit(kWaitMs) != 0)
      return c.Fail("cat did not deliver its rows"), -1;
    return Since(t0);
  });

  // The same rows through the C pager, each More answered as QuickScan's are.
  Register("pager_rows", runs, [rows](BenchState& c) -> double {
    Line l;
    bool started;
    int64_t mores;
    const double t = PageThrough(
        l, [&] { return l.Start({c.bench->pager, c.bench->rows_file}, c.bench->start_board); }, started, mores);
    if (!started) return c.Fail("cannot start the pager"), -1;
    if (t < 0) return c.Fail("the pager stalled", &l), -1;
    if (mores != (rows + 15) / 16 - 1) return c.Fail("the pager showed " + std::to_string(mores) + " pages", &l), -1;
    l.Send("\r");
    if (l.session().WaitExit(kWaitMs) != 0) return c.Fail("the pager did not end", &l), -1;
    return t;
  });

  // Keyword search of the free-form records for a word none holds.
  Register("door_keyword", runs, [](BenchState& c) -> double {
    if (!c.OpenDoor(c.small, c.bench->small_board)) return -1;
    Line& l = *c.small;
    if (l.session().Output().rfind(kFreeMenuLast) == std::string::npos) {
      l.Send("7");
      if (!l.session().WaitFor("Node Number :", kWaitMs)) return c.Fail("no main menu", &l), -1;
      l.Send("3");
      if (!l.Await(kFreeMenuLast)) return c.Fail("no free-form menu", &l), -1;
    }
    l.Send("4");
    if (!l.Await(kKeywordPrompt)) return c.Fail("no keyword prompt", &l), -1;
    l.session().Pump(50);
    const size_t from = l.session().Output().size();
    const auto t0 = Clock::now();
    l.Send(std::string(kAbsentWord) + "\r");
    if (!l.Await(kPressEnter)) return c.Fail("no end of the keyword search", &l), -1;
    const double t = Since(t0);
    // The search's work: every record read, none shown.
    const std::string_view shown = std::string_view(l.session().Output()).substr(from);
    if (shown.find("Data Exists!") != std::string_view::npos || shown.find("MORE:") != std::string_view::npos)
      return c.Fail("the keyword search found no database or a record", &l), -1;
    l.Send("\r");
    if (!l.Await(kFreeMenuLast)) return c.Fail("no free-form menu after the search", &l), -1;
    return t;
  });

  // The global search of the big board (the percentage search is timed
  // against grep key by key: search_figures.h).
  Register("door_global", runs, [](BenchState& c) -> double {
    if (!c.OpenDoor(c.big, c.bench->big_board)) return -1;
    Line& l = *c.big;
    l.Send("4");
    if (!l.Await(kWordPrompt)) return c.Fail("no search prompt", &l), -1;
    l.session().Pump(50);
    const auto t0 = Clock::now();
    l.Send(std::string(kAbsentWord) + "\r");
    if (!l.Await(kHubLast)) return c.Fail("no area menu after the global search", &l), -1;
    const double t = Since(t0);
    if (l.session().Output().find("Continue Search:") != std::string::npos)
      return c.Fail("the absent word matched", &l), -1;
    c.figures->door_peak_kib = StatusKib(l.session().Pid(), "VmHWM");
    return t;
  });
}

// The bytes of the door's typical screens on the small board: the title, the
// main menu, a QuickScan page and one sighting shown by the global search.
bool MeasureScreenBytes(BenchState& c, DoorFigures& f) {
  Line l;
  if (!l.Start({c.bench->door, "door.cfg", "/FD"}, c.bench->small_board)) return c.Fail("cannot start the door");
  Session& s = l.session();
  // The bytes from `mark` to the end of `last` and whatever follows it at once.
  auto screen = [&](size_t mark, std::string_view last, long& bytes) {
    if (!s.WaitFor(last, kWaitMs)) return c.Fail("no " + std::string(last), &l);
    s.Pump(100);
    bytes = static_cast<long>(s.Output().size() - mark);
    return true;
  };
  size_t mark = 0;
  if (!screen(mark, "to Continue", f.title_bytes)) return false;
  mark = s.Output().size();
  l.Send("\r");
  if (!screen(mark, "Node Number :", f.menu_bytes)) return false;
  l.Send("2");
  if (!l.Await(kHubLast)) return c.Fail("no fixed-form area menu", &l);
  s.Pump(100);
  mark = s.Output().size();
  l.Send("2");
  if (!screen(mark, kMore, f.quickscan_page_bytes)) return false;
  l.Send("N");
  if (!l.Await(kHubLast)) return c.Fail("no area menu after QuickScan", &l);
  l.Send("4");
  if (!l.Await(kWordPrompt)) return c.Fail("no search prompt", &l);
  s.Pump(100);
  mark = s.Output().size();
  l.Send("\r");  // the empty word: the first record
  if (!screen(mark, "Continue Search:", f.record_bytes)) return false;
  l.Send("N");
  if (!l.Await(kHubLast)) return c.Fail("no area menu after the search", &l);
  l.Send("7");
  if (s.WaitFor("Node Number :", kWaitMs)) l.Send("7");
  s.WaitExit(kWaitMs);
  return true;
}

}  // namespace

bool MeasureDoorFigures(const DoorBench& bench, DoorFigures& figures) {
  BenchState c;
  c.bench = &bench;
  c.figures = &figures;
  g_context = &c;
  int argc = 1;
  char name[] = "kx_bench";
  char* argv[] = {name, nullptr};
  benchmark::Initialize(&argc, argv);
  RegisterAll(bench);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::ClearRegisteredBenchmarks();
  c.CloseDoor(c.small);
  c.CloseDoor(c.big);
  if (c.error.empty()) MeasureScreenBytes(c, figures);
  g_context = nullptr;

  figures.start = collector.Get("door_start", "median");
  figures.hello = collector.Get("hello_start", "median");
  figures.echo_p50 = collector.Get("door_echo", "median");
  figures.echo_p99 = collector.Get("door_echo", "p99");
  figures.raw_p50 = collector.Get("raw_echo", "median");
  figures.raw_p99 = collector.Get("raw_echo", "p99");
  figures.quickscan = collector.Get("door_quickscan", "median");
  figures.cat_rows = collector.Get("cat_rows", "median");
  figures.pager_rows = collector.Get("pager_rows", "median");
  figures.keyword = collector.Get("door_keyword", "median");
  figures.global = collector.Get("door_global", "median");
  figures.error = c.error;
  return c.error.empty();
}

}  // namespace kx
