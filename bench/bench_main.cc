// kx_bench: the benchmark suite. Makes its boards in a scratch directory, runs
// each figure through the real programs and its peer in the same run, and
// prints one table: the project's median, the peer's median, the ratio (or the
// difference) and the target.
//
//   kx_bench [--small] [--check] [--runs N] [--bin DIR] [--only door|harvest|answer|relay|memory|publish]
//
// --small uses boards of a few hundred records (seconds; what `make test`
// runs); --check makes the exit code say whether every figure was measured,
// whatever the timings. DIR holds the built programs (default: kx_bench's own
// directory). --only runs one group of figures (KX_KEEP_TMP=1 keeps its boards).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "bench/bench_suite.h"
#include "bench/bench_tools.h"
#include "bench/door_figures.h"
#include "bench/search_figures.h"
#include "bench/stats_figure.h"
#include "common/sighting.h"
#include "common/text.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

void PrintTable(const std::vector<Row>& rows, bool& complete) {
  std::printf("%-58s %11s  %-34s %11s %11s  %-10s %s\n", "figure", "kestrix", "peer", "peer time", "ratio",
              "target", "");
  std::printf("%s\n", std::string(148, '-').c_str());
  for (const Row& r : rows) {
    if (r.kind == Row::kNote) {
      std::printf("%-58s %11s  %-34s %11s %11s  %-10s %s\n", r.figure.c_str(), "-", r.peer_name.c_str(), "-", "-",
                  "-", r.note.c_str());
      continue;
    }
    if (r.kind == Row::kBytes) {
      // Bytes on a line of 10 bits a byte (8N1), at two line speeds; no target.
      char b[96];
      if (r.ours < 0) complete = false;
      if (r.ours < 0) std::snprintf(b, sizeof b, "-");
      else std::snprintf(b, sizeof b, "%.2f s at 2400, %.3f s at 33600 bps", r.ours * 10 / 2400, r.ours * 10 / 33600);
      std::printf("%-58s %11s  %-34s %11s %11s  %-10s %s\n", r.figure.c_str(),
                  r.ours < 0 ? "-" : (Count(static_cast<int64_t>(r.ours)) + " B").c_str(), b, "-", "-", "-",
                  r.ours < 0 ? "NOT MEASURED" : "(reference)");
      continue;
    }
    const bool measured = r.ours >= 0 && (r.kind == Row::kShare || r.kind == Row::kCeiling || r.peer >= 0);
    if (!measured) complete = false;
    std::string ours, peer, ratio, target, verdict;
    bool met = false;
    char b[64];
    switch (r.kind) {
      case Row::kRatio:
        ours = Seconds(r.ours), peer = Seconds(r.peer);
        if (measured && r.peer > 0) std::snprintf(b, sizeof b, "%.2fx", r.ours / r.peer), ratio = b;
        met = measured && r.ours <= r.target * r.peer;
        std::snprintf(b, sizeof b, "<= %.1fx", r.target), target = b;
        break;
      case Row::kOver:
        ours = Seconds(r.ours), peer = Seconds(r.peer);
        if (measured) std::snprintf(b, sizeof b, "%+.3f ms", (r.ours - r.peer) * 1000), ratio = b;
        met = measured && r.ours - r.peer < r.target;
        std::snprintf(b, sizeof b, "< %g ms over", r.target * 1000), target = b;
        break;
      case Row::kShare:
        ours = Seconds(r.ours), peer = Seconds(r.peer);
        if (measured && r.peer > 0) std::snprintf(b, sizeof b, "%.3f%%", 100 * r.ours / r.peer), ratio = b;
        met = measured && r.peer > 0 && r.ours < r.target * r.peer;
        std::snprintf(b, sizeof b, "< %g%%", r.target * 100), target = b;
        break;
      case Row::kMemory:
        ours = Kib(r.ours), peer = Kib(r.peer);
        if (measured) std::snprintf(b, sizeof b, "%+.2f MiB", (r.ours - r.peer) / 1024), ratio = b;
        met = measured && std::fabs(r.ours - r.peer) <= r.target;
        std::snprintf(b, sizeof b, "+-%g MiB", r.target / 1024), target = b;
        break;
      case Row::kCeiling:
        ours = Kib(r.ours), peer = "-";
        met = measured && r.ours < r.target;
        std::snprintf(b, sizeof b, "< %g MiB", r.target / 1024), target = b;
        break;
      case Row::kNote:
      case Row::kBytes: break;
    }
    verdict = !measured ? "NOT MEASURED" : r.reference ? "(reference)" : met ? "met" : "MISSED";
    if (r.reference) target = "-";
    std::printf("%-58s %11s  %-34s %11s %11s  %-10s %s\n", r.figure.c_str(), ours.c_str(), r.peer_name.c_str(),
                peer.c_str(), ratio.c_str(), target.c_str(), verdict.c_str());
  }
}

// True when a program of that name is in a directory of PATH.
bool InPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // Empty entries of PATH are skipped, although a shell would read them as the current directory.
  // After the last entry, at is one past the size and ends the loop.
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(at, end - at);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

void Suite::DoorAndSearches() {
  Progress("making the door's boards");
  const std::string big = Dir("big"), small = Dir("small"), start = Dir("start");
  DoorBench b;
  b.door = Bin("kestrix");
  b.big_board = big;
  b.small_board = small;
  b.start_board = start;
  b.rows_file = root.File("quickscan.rows");
  b.hello = Bin("bench_hello");
  b.echo_loop = Bin("bench_echo_loop");
  b.pager = Bin("bench_pager");
  b.runs = size.runs;
  b.keystrokes = size.keystrokes;
  b.idle_ms = size.idle_ms;
  if (!WriteDoorFiles(big) || !WriteDoorFiles(small) || !WriteDoorFiles(start) ||
      !WriteSightings(big + "/ufo.dat", size.search) ||
      !WriteSightingLines(big + "/ufo.dat", root.File("ufo.lines")) ||
      !WriteSightings(small + "/ufo.dat", size.quickscan) || !WriteFreeForm(small + "/fufo.dat", size.freeform) ||
      !WriteQuickScanRows(small + "/ufo.dat", b.rows_file)) {
    Error("cannot write the door's boards in " + root.path());
    return;
  }
  // Warm the page cache so neither side pays for the disk.
  RunProgram({"cat", big + "/ufo.dat", root.File("ufo.lines"), small + "/ufo.dat", small + "/fufo.dat"}, "");

  Progress("door figures (Google Benchmark, " + std::to_string(size.runs) + " repetitions each)");
  DoorFigures f;
  if (!MeasureDoorFigures(b, f)) Error("door figures: " + f.error);

  Progress("the percentage search against grep, key by key, in pairs on one core");
  // grep at its best: one record per line, and without regard to case as the
  // door's searches are. The keys: a rare word, a longer word of common
  // letters, the commonest letter, and a key that starts with a blank.
  const std::string n = Count(size.search);
  const std::string grep_peer = "LC_ALL=C grep -c -i -F, one record a line";
  SearchBench sb;
  sb.door = Bin("kestrix");
  sb.board = big;
  sb.lines = root.File("ufo.lines");
  sb.scratch = root.path();
  sb.runs = size.search_pairs;
  std::vector<SearchPair> pairs;
  std::string why;
  if (!MeasureSearchPairs(sb, {"ZQXJ", "england", "e", " AZ"}, pairs, why)) Error("percentage search: " + why);
  for (const SearchPair& p : pairs) {
    rows.push_back({"percentage search \"" + p.key + "\", " + n + " records (door)", grep_peer, p.ours, p.peer});
    rows.back().target = 1.0;
  }
  Progress("grep peers (hyperfine)");
  // Each run must print the count of the lines that hold the word.
  auto grep_count = [&](const std::string& flags, const std::string& file, bool ignore_case, int i) {
    const std::string out = root.File("grep." + std::to_string(i) + ".count");
    return TimedCommand{"LC_ALL=C grep -c " + flags + " ZQXJ " + ShellQuote(file) + " >" + ShellQuote(out), "",
                        TextIs(out, std::to_string(LinesHolding(file, {"ZQXJ"}, ignore_case)))};
  };
  const std::vector<double> g = Time({grep_count("-i -F", root.File("ufo.lines"), true, 0),
                                      grep_count("-i -F", small + "/fufo.dat", true, 1),
                                      grep_count("-F", root.File("ufo.lines"), false, 2)},
                                     true);
  rows.push_back({"global search, " + n + " records, no match (door)", grep_peer, f.global, g[0]});
  rows.back().target = 1.0;
  rows.push_back({"  the same", "LC_ALL=C grep -c -F, one record a line", f.global, g[2]});
  rows.back().reference = true;
  StatsFigure st;
  if (!MeasureStatsFigure(b.door, big, size.search, size.runs, st)) Error("statistics figure: " + st.error);
  rows.push_back({"statistics by year, " + n + " records (door)", "percentage search, same door", st.chart, st.percent});
  rows.back().target = 1.5;
  // QuickScan waits for the caller's answer to each More, so its peer is a
  // pager that waits the same way; cat, which never waits, is shown beside it.
  rows.push_back({"QuickScan, " + Count(size.quickscan) + " records, More answered (door)",
                  "a C pager of the rows, same pty", f.quickscan, f.pager_rows});
  rows.back().target = 2.0;
  rows.push_back({"  the same", "cat of the same rows, no waits, same pty", f.quickscan, f.cat_rows});
  rows.back().reference = true;
  rows.push_back({"keyword search, " + Count(size.freeform) + " free-form records (door)", "LC_ALL=C grep -c -i -F fufo.dat",
                  f.keyword, g[1]});
  rows.back().target = 1.5;
  tail.push_back({"door start-up to the title screen's last byte", "C program printing hello", f.start,
                               f.hello, Row::kOver, 0.020});
  tail.push_back({"keystroke to echo at a prompt, p50 (pty)", "raw pty echo loop, p50", f.echo_p50,
                               f.raw_p50, Row::kOver, 0.001});
  tail.push_back({"keystroke to echo at a prompt, p99 (pty)", "raw pty echo loop, p99", f.echo_p99,
                               f.raw_p99, Row::kOver, 0.001});
  for (const auto& [what, bytes] : {std::pair<const char*, long>{"title screen", f.title_bytes},
                                    {"main menu", f.menu_bytes},
                                    {"QuickScan page", f.quickscan_page_bytes},
                                    {"one sighting (global search)", f.record_bytes}})
    tail.push_back({std::string("bytes on the line: ") + what, "", static_cast<double>(bytes), -1, Row::kBytes});
  tail.push_back({"CPU idle at a prompt for " + std::to_string(size.idle_ms / 1000) + " s", "(wall time)",
                               f.idle_cpu, f.idle_wall, Row::kShare, 0.005});
}

void Suite::Harvest() {
  if (!Built("kxharvest")) {
    rows.push_back({"kxharvest, " + Count(size.packet) + "-message packet", "crashmail TOSS into JAM"});
    rows.back().kind = Row::kNote, rows.back().note = "not built";
    return;
  }
  Progress("making the packet");
  const std::string work = Dir("harvest"), q = ShellQuote(work);
  if (!WritePacket(work + "/00000001.pkt", size.packet) || !WriteEchoConfig(work, work + "/kx/in") ||
      RunProgram({"zip", "-q", "0000FFFF.MO0", "00000001.pkt"}, work) != 0) {
    Error("cannot write the packet in " + work);
    return;
  }
  const std::string prefs = "SYSOP \"Bench\"\nLOGFILE \"" + work + "/cm/crashmail.log\"\nLOGLEVEL 1\n" +
                            "STATSFILE \"" + work + "/cm/crashmail.stats\"\nDUPEFILE \"" + work +
                            "/cm/dupes\" 200\nDUPEMODE IGNORE\nINBOUND \"" + work + "/cm/in\"\nOUTBOUND \"" + work +
                            "/cm/out\"\nTEMPDIR \"" + work + "/cm/tmp\"\nCREATEPKTDIR \"" + work +
                            "/cm/tmp\"\nPACKETDIR \"" + work + "/cm/out\"\nAKA 1:2/4\nDOMAIN \"FidoNet\"\n" +
                            "NODE 1:2/3 \"\" \"\"\nNETMAIL \"NETMAIL\" 1:2/4 JAM \"" + work + "/cm/jam/NETMAIL\"\n" +
                            "AREA \"BAD\" 1:2/4 JAM \"" + work + "/cm/jam/BAD\"\nAREA \"UFO\" 1:2/4 JAM \"" + work +
                            "/cm/jam/UFO\"\n";
  WriteFile(work + "/crashmail.prefs", prefs);
  auto stored = [&] {
    std::error_code ec;
    const auto bytes = fs::file_size(work + "/kx/data/ufo.dat", ec);
    return ec ? -1 : static_cast<int64_t>(bytes / kSightingSize);
  };
  const std::string harvest = "cd " + q + "/kx/data && TMPDIR=" + q + "/kx/tmp " + ShellQuote(Bin("kxharvest")) +
                              " echo.cfg";
  // Each run tosses onto the same database, cut back to its starting size
  // first; the flush of what the run before wrote is not timed.
  auto fresh_kx = [&](int64_t base) {
    return "cd " + q + " && mv kx/data/ufo.dat base.dat && rm -rf kx && mkdir -p kx/data kx/in kx/tmp && " +
           "mv base.dat kx/data/ufo.dat && truncate -s " + std::to_string(base * kSightingSize) +
           " kx/data/ufo.dat && cp echo.cfg kx/data/ && sync";
  };
  const double crash =
      Time({{"crashmail SETTINGS " + q + "/crashmail.prefs TOSSFILE " + q + "/cm/in/00000001.pkt NOSECURITY",
             "cd " + q + " && rm -rf cm && mkdir -p cm/in cm/out cm/tmp cm/jam && cp 00000001.pkt cm/in/",
           // Each run must index every message in the area: 8 bytes each.
           SizeIs(work + "/cm/jam/UFO.jdx", size.packet * 8)}},
           false)[0];
  std::error_code ec;
  const int64_t crash_stored = static_cast<int64_t>(fs::file_size(work + "/cm/jam/UFO.jdx", ec) / 8);
  if (ec || crash_stored != size.packet)
    Error("harvest: crashmail stored " + std::to_string(crash_stored) + " of " + std::to_string(size.packet));
  const std::string packet = "kxharvest, " + Count(size.packet) + " messages";
  double on_base = -1;  // the toss onto the smaller database
  for (const int64_t base : {size.toss_base, size.toss_big / static_cast<int64_t>(kSightingSize)}) {
    Progress("kxharvest onto " + Count(base) + " records (hyperfine)");
    fs::create_directories(work + "/kx/data");
    if (!WriteSightings(work + "/kx/data/ufo.dat", base)) {
      Error("cannot write the harvest database in " + work);
      return;
    }
    const std::string onto = base == size.toss_base ? " onto " + Count(base) + " records"
                                                    : " onto a " + Kib(static_cast<double>(size.toss_big) / 1024) +
                                                          " ufo.dat";
    // Each run must add the packet's records to the database it started from.
    const std::string grew = SizeIs(work + "/kx/data/ufo.dat", (base + size.packet) * kSightingSize);
    const double loose = Time({{harvest, fresh_kx(base) + " && cp 00000001.pkt kx/data/", grew}}, false)[0];
    const int64_t loose_stored = stored() - base;
    rows.push_back({packet + onto, "crashmail TOSS into JAM", loose, crash});
    rows.back().target = 0.5;
    if (base != size.toss_base) {
      rows.push_back({"  flat in the database size", "the same onto " + Count(size.toss_base) + " records", loose,
                      on_base, Row::kRatio, kFlat});
    }
    on_base = loose;
    if (loose_stored != size.packet)
      Error("harvest: stored " + std::to_string(loose_stored) + " of " + std::to_string(size.packet) + onto);
    if (base != size.toss_base) continue;
    const double bundle = Time({{harvest, fresh_kx(base) + " && cp 0000FFFF.MO0 kx/in/", grew}}, false)[0];
    const int64_t bundle_stored = stored() - base;
    rows.push_back({"  the same packet in a ZIP bundle", "crashmail TOSS into JAM", bundle, crash});
    rows.back().reference = true;
    if (bundle_stored != size.packet)
      Error("harvest: stored " + std::to_string(bundle_stored) + " of " + std::to_string(size.packet) +
            " from the bundle");
  }
  // A long packet is committed in groups, so its memory stays bounded.
  Progress("kxharvest's peak memory on a " + Count(size.long_packet) + "-message packet");
  const std::string long_work = Dir("harvest.long");
  Dir("harvest.long/in");
  double peak = -1;
  if (!WritePacket(long_work + "/00000001.pkt", size.long_packet) || !WriteEchoConfig(long_work, long_work + "/in")) {
    Error("cannot write the long packet in " + long_work);
  } else {
    peak = static_cast<double>(PeakRssKib({Bin("kxharvest"), "echo.cfg"}, long_work, root.path()));
    const auto bytes = fs::file_size(long_work + "/ufo.dat", ec);
    if (ec || static_cast<int64_t>(bytes) != size.long_packet * static_cast<int64_t>(kSightingSize)) {
      Error("harvest: the long packet's records were not all stored");
      peak = -1;
    }
  }
  tail.push_back({"peak RSS of kxharvest, " + Count(size.long_packet) + "-message packet", "-", peak, -1,
                  Row::kCeiling, 16 * 1024});
  fs::remove(work + "/kx/data/ufo.dat", ec);
  fs::remove_all(long_work, ec);
}

void Suite::Memory() {
  Progress("peak memory on a " + Kib(static_cast<double>(size.rss_big) / 1024) + " and a 1 MiB ufo.dat");
  const std::string work = Dir("rss"), report = root.File("rss.time");
  Dir("rss/in");
  Dir("rss/net");
  Dir("rss.queries");
  if (!WriteDoorFiles(work) || !WriteEchoConfig(work, work + "/in") ||
      !WriteMailConfig(work, work + "/net", work + "/in") || !WriteQueries(root.File("rss.queries"), 3) ||
      !WriteFreeForm(work + "/fufo.dat", 100) || !WritePacket(root.File("rss.pkt"), 100)) {
    Error("cannot write the memory board in " + work);
    return;
  }
  struct Program {
    std::string name;
    long peak[2] = {-1, -1};
  };
  std::vector<Program> programs = {{"kestrix"}, {"kxanswer"}, {"kxharvest"}};
  const bool relay = Built("kxrelay");
  if (relay) {
    programs.push_back({"kxrelay"});
    if (!WriteRelayBundle(Dir("rss.relay"), "03140700.UFO", 100)) {
      Error("cannot write the memory board's bundle");
      return;
    }
  }
  for (int big = 1; big >= 0; --big) {
    const int64_t records = (big ? size.rss_big : kOneMiB) / kSightingSize;
    if (!WriteSightings(work + "/ufo.dat", records)) {
      Error("cannot write the memory board's ufo.dat");
      return;
    }
    RunProgram({"cat", work + "/ufo.dat"}, "");
    // The door: a percentage search over the whole file, then quit.
    {
      Session s;
      SessionOptions o;
      std::remove(report.c_str());
      o.argv = {"/usr/bin/time", "-v", "-o", report, Bin("kestrix"), "door.cfg", "/FD"};
      o.cwd = work;
      const int wait = 600000;
      bool ok = s.Start(o) && s.WaitFor("to Continue", wait) && s.Send("\r") && s.WaitFor("Node Number :", wait) &&
                s.Send("2") && s.WaitFor("Quit to Main Menu", wait) && s.Send("5") &&
                s.WaitFor("Search Word Below:", wait) && s.Send("ZQXJ\r") &&
                s.WaitFor("Percent of the Database Total Records.", wait) && s.Send("\r") &&
                s.WaitFor("Quit to Main Menu", wait) && s.Send("7") && s.WaitFor("Node Number :", wait) &&
                s.Send("7") && s.WaitExit(wait) == 0;
      if (!ok) Error("the door's memory run failed:\n" + s.Caller().Dump());
      programs[0].peak[big] = ok ? TimeReportPeakKib(report) : -1;
    }
    // Each measured run must have done its work: every query taken, the
    // packet's and then the bundle's 100 records appended.
    auto records_now = [&] {
      std::error_code ec;
      const auto bytes = fs::file_size(work + "/ufo.dat", ec);
      return ec ? -1 : static_cast<int64_t>(bytes / kSightingSize);
    };
    auto measured = [&](long peak, bool done, const std::string& what) {
      if (done) return peak;
      Error("the memory run of " + what + " did not do its work");
      return -1L;
    };
    // A store that has seen the packet or the bundle in the pass before
    // would pass them by: each pass starts without one.
    RunProgram({"sh", "-c", "rm -rf net/* *.UEP .kxrelay kxstore.dat && cp ../rss.queries/* in/"}, work);
    const long answer = PeakRssKib({Bin("kxanswer")}, work, root.path());
    programs[1].peak[big] = measured(answer, RunProgram({"sh", "-c", "! ls in/*.UQU"}, work) == 0, "kxanswer");
    RunProgram({"cp", root.File("rss.pkt"), work + "/00000001.pkt"}, "");
    const long harvest = PeakRssKib({Bin("kxharvest"), "echo.cfg"}, work, root.path());
    programs[2].peak[big] = measured(harvest, records_now() == records + 100, "kxharvest");
    if (relay) {
      RunProgram({"cp", root.File("rss.relay/03140700.UFO"), work + "/in/"}, "");
      const long toss = PeakRssKib({Bin("kxrelay")}, work, root.path());
      programs[3].peak[big] = measured(toss, records_now() == records + 200, "kxrelay");
    }
  }
  for (const Program& p : programs) {
    tail.push_back({"peak RSS of " + p.name + ", " + Kib(static_cast<double>(size.rss_big) / 1024) + " ufo.dat",
                    "the same on a 1 MiB ufo.dat", static_cast<double>(p.peak[1]), static_cast<double>(p.peak[0]),
                    Row::kMemory, 2048});
  }
  tail.push_back({"peak RSS of kxposter", "-"});
  tail.back().kind = Row::kNote;
  tail.back().note = "does not open ufo.dat";
}

// kestrix --publish: a board of size.quickscan fixed records (and a free-form
// record for every hundred) made into its web archive. The first run against
// cp -r of the archive it wrote (the same files made, without building them);
// the run over an unchanged board, which reads every page to compare it,
// against cat of every page; the peak RSS against the same on a board a tenth
// the size (flat memory: the records are streamed and grouped in scratch files).
void Suite::Publish() {
  const int64_t n = size.quickscan;
  Progress("kestrix --publish of " + Count(n) + " records");
  const std::string board = Dir("publish"), tenth = Dir("publish.tenth");
  if (!WriteSightings(board + "/ufo.dat", n) || !WriteFreeForm(board + "/fufo.dat", n / 100) ||
      !WriteDoorFiles(board) || !WriteSightings(tenth + "/ufo.dat", n / 10) ||
      !WriteFreeForm(tenth + "/fufo.dat", n / 1000)) {
    Error("cannot write the publishing board in " + board);
    return;
  }
  const std::string q = ShellQuote(root.path()), door = ShellQuote(Bin("kestrix"));
  const std::string publish = door + " --publish " + q + "/publish " + q + "/web >/dev/null";
  if (RunProgram({Bin("kestrix"), "--publish", board, root.File("web")}, "", root.File("publish.out")) != 0) {
    Error("kestrix --publish failed on " + board);
    return;
  }
  // Each timed run must leave the whole archive the untimed run wrote: as
  // many files, index.html among them.
  int64_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root.File("web")))
    if (e.is_regular_file()) ++files;
  const std::string whole = "test -s " + q + "/web/index.html && test \"$(find " + q +
                            "/web -type f | wc -l)\" -eq " + std::to_string(files);
  const std::vector<double> t =
      Time({{publish, "rm -rf " + q + "/web", whole},
            {"cp -r " + q + "/web " + q + "/web.copy", "rm -rf " + q + "/web.copy",
             "test \"$(find " + q + "/web.copy -type f | wc -l)\" -eq " + std::to_string(files)},
            {publish, "", whole},
            {"find " + q + "/web -type f -exec cat {} + >/dev/null", "", whole}},
           false);
  rows.push_back({"kestrix --publish, " + Count(n) + " records, into an empty OUT", "cp -r of the archive it wrote",
                  t[0], t[1], Row::kRatio, 3});
  rows.push_back({"  again over the unchanged board", "cat of every page of the archive", t[2], t[3], Row::kRatio, 3});
  long big = PeakRssKib({Bin("kestrix"), "--publish", board, root.File("web")}, board, root.path());
  long small = PeakRssKib({Bin("kestrix"), "--publish", tenth, root.File("web.tenth")}, tenth, root.path());
  // Each measured run must have left its whole archive.
  int64_t left = 0;
  std::error_code walk;
  for (const auto& e : fs::recursive_directory_iterator(root.File("web"), walk))
    if (e.is_regular_file()) ++left;
  if (walk || left != files || fs::file_size(root.File("web/index.html"), walk) == 0 || walk) big = -1;
  if (!fs::exists(root.File("web.tenth/index.html"))) small = -1;
  if (big < 0 || small < 0) Error("a memory run of kestrix --publish did not leave its archive");
  tail.push_back({"peak RSS of kestrix --publish, " + Count(n) + " records",
                  "the same on " + Count(n / 10) + " records", static_cast<double>(big), static_cast<double>(small),
                  Row::kMemory, 8 * 1024});
}

namespace {

int Main(int argc, char** argv) {
  bool small = false, check = false;
  int runs = 0;
  std::string bin, only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--small") small = true;
    else if (a == "--check") check = true;
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--bin" && i + 1 < argc) bin = argv[++i];
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--small] [--check] [--runs N] [--bin DIR] [--only GROUP]\n", argv[0]);
      return 2;
    }
  }
  Suite suite;
  suite.size = small ? SmallSizes() : Sizes();
  if (runs > 0) suite.size.runs = runs;
  std::error_code ec;
  suite.bin = bin.empty() ? fs::canonical("/proc/self/exe", ec).parent_path().string() : bin;
  for (const char* tool : {"hyperfine", "crashmail", "grep", "cat", "zip"}) {
    if (!InPath(tool)) {
      std::fprintf(stderr, "%s is not installed (scripts/install-deps.sh installs it)\n", tool);
      return 1;
    }
  }
  if (access("/usr/bin/time", X_OK) != 0 || !suite.Built("kestrix") || !suite.Built("bench_hello") ||
      !suite.Built("bench_echo_loop") || !suite.Built("bench_pager")) {
    std::fprintf(stderr, "needs /usr/bin/time and kestrix, bench_hello, bench_echo_loop and bench_pager in %s\n",
                 suite.bin.c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  // kxanswer goes before the tosses: they remove some 100,000 files, and on
  // an ext4 without a journal a file made in the next minutes is slower to
  // make, which would show in kxanswer's 800 new files, not in its work.
  const struct {
    const char* name;
    void (Suite::*run)();
  } groups[] = {{"door", &Suite::DoorAndSearches}, {"answer", &Suite::Answer}, {"harvest", &Suite::Harvest},
                {"relay", &Suite::Relay},          {"memory", &Suite::Memory}, {"publish", &Suite::Publish}};
  bool known = only.empty();
  for (const auto& g : groups) {
    if (!only.empty() && only != g.name) continue;
    known = true;
    (suite.*g.run)();
  }
  if (!known) {
    std::fprintf(stderr, "no group %s (door, harvest, answer, relay, memory, publish)\n", only.c_str());
    return 2;
  }
  std::vector<Row> table = suite.rows;
  table.insert(table.end(), suite.tail.begin(), suite.tail.end());
  std::printf("Kestrix benchmark suite (%s size): medians of %d runs each, the peer in the same run; %ld cores\n",
              small ? "small" : "full", suite.size.runs, sysconf(_SC_NPROCESSORS_ONLN));
  bool complete = true;
  PrintTable(table, complete);
  std::printf("%s(%.0f s)\n", suite.errors.empty() ? "" : ("errors:\n" + suite.errors).c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  if (check && !complete) std::printf("not every figure was measured\n");
  return suite.errors.empty() && (!check || complete) ? 0 : 1;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) { return kx::Main(argc, argv); }
