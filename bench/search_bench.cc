// Search benchmark: builds a ufo.dat of many records, runs the percentage and
// the global search through the real door on a pty, and times `grep -c -F` over
// the same file in the same run. Prints median times, the ratios and the door's
// peak memory. Usage: search_bench <kestrix binary> [records] [runs]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/sighting.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

// The limit in milliseconds for each single wait, not for the whole run.
constexpr int kWaitMs = 120000;
// A word that occurs nowhere in the generated file, so every search reads it all.
constexpr const char* kAbsentWord = "ZQXJ";
constexpr const char* kHubLast = "Quit to Main Menu";

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// or the search would never move on.
size_t Occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// Sorts its own copy, so the caller's samples keep their run order. An even count averages the
// middle pair: 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Writes `count` varied records to path in large writes.
bool MakeDatabase(const std::string& path, long count) {
  static const char* kShapes[] = {"SAUCER", "LIGHT", "DISC", "CIGAR", "TRIANGLE", "OVAL", "SPHERE", "BOOMERANG"};
  static const char* kStates[] = {"AL", "MN", "TX", "AZ", "NV", "CA", "OH", "WA", "FL", "NM"};
  static const char* kClasses[] = {"NL", "DD", "RV", "CE1", "CE2", "CE3"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  // The fixed seed makes repeated runs of the same program search the same data, so their times
  // can be compared.
  uint32_t seed = 12345;
  // A linear congruential generator that wraps at 32 bits. The low bits of such a generator repeat
  // quickly, so bits 16 to 30 are used, giving 0 to 32767.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (long n = 1; n <= count && out; ++n) {
    SightingRecord r;
    r.shape = kShapes[next() % 8];
    // Offsets starting at 10 keep month and day at two digits without padding: months 10 to 12,
    // days 10 to 27, years 70 to 99.
    r.dateSighted = std::to_string(10 + next() % 3) + "/" + std::to_string(10 + next() % 18) + "/" +
                    std::to_string(70 + next() % 30);
    r.cityCounty = "CITY " + std::to_string(next());
    r.state = kStates[next() % 10];
    r.timeSighted = std::to_string(1 + next() % 12) + ":" + std::to_string(10 + next() % 50) + "PM";
    r.hynekClass = kClasses[next() % 6];
    r.witnesses = std::to_string(1 + next() % 9);
    r.sound = "NONE";
    r.duration = std::to_string(1 + next() % 59) + " MINUTES";
    r.comments = "RECORD " + std::to_string(n) + " SEEN FROM THE ROAD";
    block += PackSighting(r);
    // Records collect in memory until a block reaches 1 MiB, which keeps the number of writes
    // small for millions of records.
    if (block.size() >= (1 << 20)) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  // Writes the last partial block, which the loop leaves behind unless the final record happened
  // to fill it.
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return static_cast<bool>(out);
}

struct ProgramRun {
  // Stays negative when fork or wait4 fails. The exit code is not recorded, since grep exits with
  // 1 when it finds nothing, the expected outcome here.
  double seconds = -1;
  long max_rss_kib = 0;
};

// Runs argv (fork/exec, output discarded) in dir; wall time and peak memory.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& dir) {
  ProgramRun result;
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, so the peak of an earlier program cannot leak into
  // the figure. The time covers fork and exec as well as the program's work.
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

// A value in kB from /proc/<pid>/status, or -1.
long StatusKib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The key must start the line and be followed by a colon. atol then skips the padding and stops
  // at the unit.
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// DOOR.SYS gives its values by line position, so entries may be changed but not inserted or
// dropped. door.cfg names that file in its first line.
bool MakeBoard(const TempDir& dir) {
  std::vector<std::string> door_sys = {
      "COM1:", "38400", "8", "3", "38400", "N", "N", "Y", "N", "Bench Caller", "Phoenix, AZ",
      "602-555-0100", "602-555-0101", "SECRET", "50", "12", "12/01/24", "12:30", "240", "GR", "25", "N",
      "1,2,3", "1", "12/31/29", "7", "Z", "3", "14", "120", "9999", "04/01/70", "C:\\BBS\\USERS",
      "C:\\BBS\\GEN", "Bench Sysop", "Bench", "00:05", "Y", "N", "Y", "7", "0", "11/30/24", "12:34",
      "07:00", "32768", "2", "500", "1200", "", "0", "4"};
  std::string text;
  for (const std::string& l : door_sys) text += l + "\r\n";
  return dir.Write("door.cfg", "DOOR.SYS\r\nBench Board\r\nBench\r\nSysop\r\n") && dir.Write("DOOR.SYS", text) &&
         dir.Write("main.asc", "Fixed Form UFO Database Area\r\n");
}

// Builds the board, drives one door process through all runs, then prints the medians. Returns 2
// for bad usage, 1 when setup or a checked step fails, and 0 once the report is printed.
int Main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <kestrix binary> [records] [runs]\n", argv[0]);
    return 2;
  }
  const std::string door = argv[1];
  const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  // At least one run, so zero, a negative number or text that is not a number still gives a sample
  // for every median.
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  TempDir dir;
  if (!MakeBoard(dir) || !MakeDatabase(dir.File("ufo.dat"), records)) {
    std::fprintf(stderr, "cannot write the board in %s\n", dir.path().c_str());
    return 1;
  }
  std::printf("ufo.dat: %ld records, %ld bytes, in %s\n", records, records * 207L, dir.path().c_str());
  // The same records one per line: grep's own best case, for reference.
  {
    // The inner scope closes both files, so ufo.lines is fully written before cat and grep read
    // it.
    std::ifstream in(dir.File("ufo.dat"), std::ios::binary);
    std::ofstream out(dir.File("ufo.lines"), std::ios::binary);
    std::vector<char> rec(kSightingSize);
    while (in.read(rec.data(), static_cast<std::streamsize>(rec.size()))) {
      out.write(rec.data(), static_cast<std::streamsize>(rec.size()));
      out.put('\n');
    }
  }
  // Warm the page cache so neither side pays for the disk.
  RunProgram({"cat", "ufo.dat", "ufo.lines"}, dir.path());

  Session s;
  SessionOptions o;
  o.argv = {door, "door.cfg", "/FD"};
  o.cwd = dir.path();
  if (!s.Start(o)) {
    std::fprintf(stderr, "cannot start the door: %s\n", s.error().c_str());
    return 1;
  }
  // Session output accumulates, and the same menus and prompts come back in every run. Waiting for
  // the n-th occurrence keeps a step from being satisfied by an older screen.
  auto wait_count = [&](const std::string& text, size_t n) {
    return s.WaitUntil([&] { return Occurrences(s.Output(), text) >= n; }, kWaitMs);
  };
  auto fail = [&](const char* where) {
    std::fprintf(stderr, "the door did not reach %s:\n%s", where, s.Caller().Dump().c_str());
    return 1;
  };
  if (!s.WaitFor("to Continue", kWaitMs)) return fail("the title screen");
  s.Send("\r");
  if (!s.WaitFor("Node Number :", kWaitMs)) return fail("the main menu");
  s.Send("2");
  // Occurrences expected so far. The first area menu is already due, hence 1; the others are
  // raised just before their wait. Each run adds two menus, two prompts and one result: after the
  // first run hubs is 3, intros 2 and results 1.
  size_t hubs = 1, intros = 0, results = 0;
  if (!wait_count(kHubLast, hubs)) return fail("the area menu");

  std::vector<double> percent, global, grep, grep_lines, percent_cpu, global_cpu;
  long grep_rss = 0, grep_lines_rss = 0;
  for (int run = 0; run < runs; ++run) {
    // The percentage: from the Enter after the word to the result lines.
    s.Send("5");
    if (!wait_count("Please Enter Your Global Search Word Below:", ++intros)) return fail("the percentage");
    // Lets the rest of the prompt arrive, so that drawing it is not charged to the search.
    s.Pump(50);
    // CPU time is read before the clock starts and again after the wall time is taken, so reading
    // it does not count as search time.
    double cpu0 = CpuSeconds(s.Pid());
    auto t0 = Clock::now();
    s.Send(std::string(kAbsentWord) + "\r");
    if (!wait_count("Percent of the Database Total Records.", ++results)) return fail("the percentage result");
    percent.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    percent_cpu.push_back(CpuSeconds(s.Pid()) - cpu0);
    // The result waits for a key. Returning to the menu happens after the timing and puts the door
    // where the next search starts.
    s.Send("\r");
    if (!wait_count(kHubLast, ++hubs)) return fail("the area menu");

    // The global search: nothing matches, so it reads every record and returns.
    s.Send("4");
    if (!wait_count("Please Enter Your Global Search Word Below:", ++intros)) return fail("the global search");
    s.Pump(50);
    cpu0 = CpuSeconds(s.Pid());
    t0 = Clock::now();
    s.Send(std::string(kAbsentWord) + "\r");
    // With no match there is no result screen to wait for, so the returning area menu marks the
    // end of the search.
    if (!wait_count(kHubLast, ++hubs)) return fail("the area menu after the search");
    global.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    global_cpu.push_back(CpuSeconds(s.Pid()) - cpu0);
    if (s.Output().find("Continue Search:") != std::string::npos) {
      s.Send("N");  // a match after all: answer N at once
    }

    // Runs in the same loop as the door, so both meet similar machine conditions. The -- ends the
    // options, and -F searches for the word as plain text.
    ProgramRun g = RunProgram({"grep", "-c", "-F", "--", kAbsentWord, "ufo.dat"}, dir.path());
    if (g.seconds < 0) {
      std::fprintf(stderr, "cannot run grep\n");
      return 1;
    }
    grep.push_back(g.seconds);
    grep_rss = std::max(grep_rss, g.max_rss_kib);
    g = RunProgram({"grep", "-c", "-F", "--", kAbsentWord, "ufo.lines"}, dir.path());
    grep_lines.push_back(g.seconds);
    grep_lines_rss = std::max(grep_lines_rss, g.max_rss_kib);
  }
  // Must be read while the door still runs, as its memory figures vanish on exit. VmHWM is a
  // high-water mark, so one reading covers all runs.
  const long door_peak = StatusKib(s.Pid(), "VmHWM");
  // The first 7 leaves the area menu for the main menu, the second quits the door.
  s.Send("7");
  s.WaitFor("Node Number :", kWaitMs);
  s.Send("7");
  s.WaitExit(kWaitMs);

  const double mp = Median(percent), mg = Median(global), mgrep = Median(grep), mlines = Median(grep_lines);
  std::printf("runs: %d (medians)\n", runs);
  std::printf("grep -c -F ufo.dat       %8.3f s   peak RSS %ld KiB\n", mgrep, grep_rss);
  std::printf("  (one line per record)  %8.3f s   peak RSS %ld KiB   reference only\n", mlines, grep_lines_rss);
  std::printf("door percentage          %8.3f s   (CPU %.3f s)   %.2fx grep, %.2fx the reference\n", mp,
              Median(percent_cpu), mp / mgrep, mp / mlines);
  std::printf("door global search       %8.3f s   (CPU %.3f s)   %.2fx grep, %.2fx the reference\n", mg,
              Median(global_cpu), mg / mgrep, mg / mlines);
  std::printf("door peak RSS            %ld KiB (%.1f MiB)\n", door_peak, door_peak / 1024.0);
  // Both searches must meet the limit, measured against grep on ufo.dat and not on the line file.
  // With grep at 0.20 s, a search may take up to 0.30 s.
  const bool fast = mp <= 1.5 * mgrep && mg <= 1.5 * mgrep;
  // An unreadable peak is -1 and must count as missed, hence the lower bound. The upper limit is
  // 16384 KiB, exclusive.
  const bool small = door_peak >= 0 && door_peak < 16 * 1024;
  std::printf("targets: at most 1.5x grep: %s; peak memory under 16 MiB: %s\n", fast ? "met" : "MISSED",
              small ? "met" : "MISSED");
  // A missed target shows only in the printed text; the exit code stays 0.
  return 0;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) { return kx::Main(argc, argv); }
