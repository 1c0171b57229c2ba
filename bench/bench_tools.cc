/*
 * Runs programs and turns what they leave behind into benchmark figures. Timing goes through
 * hyperfine and peak memory through /usr/bin/time; both are started by the same fork/exec helper,
 * and their report files are then read back and parsed. Shell fragments built here serve as
 * preparations and checks around the timed runs, so a run counts only if its work was really done.
 * Results travel through files in a scratch directory, so old ones are removed before each
 * measurement.
 */
#include "bench/bench_tools.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kx {

// Takes a copy so that sorting leaves the caller's samples in order. With four samples h is 2, and
// the result is the mean of v[1] and v[2].
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank counts from 1: for five samples and p = 50, ceil(2.5) is 3, which picks v[2]. For
  // p = 0 the rank would be 0, so the clamp lifts it to 1 and keeps the index in range.
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  rank = std::clamp<size_t>(rank, 1, v.size());
  return v[rank - 1];
}

int RunProgram(const std::vector<std::string>& argv, const std::string& dir, const std::string& out) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The directory changes before out is opened, so a relative out is resolved inside dir. The
    // child leaves with _exit, which keeps it from flushing stdio buffers copied from the parent.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    int fd = out.empty() ? open("/dev/null", O_WRONLY) : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_in = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; the parent then sees exit code 127, as from a shell, and not
    // -1.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

namespace {

// Commas inside quotes belong to the cell, which matters because a command in hyperfine's CSV may
// contain them. The quotes themselves are dropped: "a,b",2 gives the cells a,b and 2.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.push_back(cell);
  return cells;
}

}  // namespace

std::vector<double> HyperfineMedians(const std::vector<TimedCommand>& commands, int runs,
                                     const std::string& scratch, std::string& error, bool ignore_failure) {
  const std::string csv = scratch + "/hyperfine.csv", log = scratch + "/hyperfine.log";
  // A run of a checked command leaves a mark (made last in its preparation);
  // whatever shell line runs next checks the marked run first, and records
  // the verdict in the command's list.
  const std::string marks = scratch + "/hyperfine.runs";
  // Verdicts are appended to their lists, so leftovers from an earlier call would spoil the counts
  // below.
  std::filesystem::remove_all(marks);
  std::filesystem::create_directories(marks);
  auto mark = [&](size_t i) { return ShellQuote(marks + "/ran." + std::to_string(i)); };
  auto verdicts = [&](size_t i) { return marks + "/checked." + std::to_string(i); };
  std::string pending;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].check.empty()) continue;
    // The mark is removed before the check runs, so each run is judged once. Without a mark the if
    // does nothing and succeeds, which lets this text stand in front of every preparation,
    // whichever command ran before.
    pending += "if [ -e " + mark(i) + " ]; then rm -f " + mark(i) + "; if (" + commands[i].check +
               ") >/dev/null 2>&1; then echo did >> " + ShellQuote(verdicts(i)) + "; else echo missed >> " +
               ShellQuote(verdicts(i)) + "; fi; fi; ";
  }
  // Output goes through a pipe: grep sees /dev/null as -q and stops at its
  // first match, which would time less work than the count asked for.
  std::vector<std::string> argv = {"hyperfine", "--style", "none", "--output", "pipe", "--runs",
                                   std::to_string(runs), "--export-csv", csv};
  if (ignore_failure) argv.push_back("--ignore-failure");
  for (size_t i = 0; i < commands.size(); ++i) {
    const TimedCommand& c = commands[i];
    std::string prepare = c.prepare.empty() ? ":" : c.prepare;
    // The previous run is checked before the new preparation, which may delete or replace the very
    // files the check looks at.
    if (!pending.empty()) prepare = "(" + pending + ") && " + prepare;
    if (!c.check.empty()) prepare = "(" + prepare + ") && touch " + mark(i);
    argv.push_back("--prepare");
    argv.push_back(prepare);
  }
  for (const TimedCommand& c : commands) argv.push_back(c.command);
  // Removed so that a CSV from an earlier call can't be read as this one's result.
  std::remove(csv.c_str());
  if (RunProgram(argv, scratch, log) != 0) {
    error = "hyperfine failed: " + ReadFile(log);
    return {};
  }
  // The last run's check, as a script of the suite's own paths like the lines above.
  if (!pending.empty() && WriteFile(marks + "/last.sh", pending)) RunProgram({"sh", marks + "/last.sh"}, scratch);
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].check.empty()) continue;
    std::istringstream in(ReadFile(verdicts(i)));
    int did = 0, checked = 0;
    for (std::string v; std::getline(in, v); ++checked) did += v == "did";
    // Both counts must match. With 5 runs, 5 verdicts and 4 of them "did", the message reports 1
    // run that did not do its work and 0 not checked. A missing list reads as empty and so counts
    // as 0 checked.
    if (did != runs || checked != runs) {
      error = "of " + std::to_string(runs) + " timed runs of `" + commands[i].command + "`, " +
              std::to_string(checked - did) + " did not do their work and " + std::to_string(runs - checked) +
              " were not checked (check: " + commands[i].check + ")";
      return {};
    }
  }
  std::istringstream in(ReadFile(csv));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = SplitCsv(line);
  // The column is found by its heading, so its position in the CSV doesn't matter.
  const auto col = std::find(head.begin(), head.end(), "median");
  if (col == head.end()) {
    error = "no median column in hyperfine's CSV";
    return {};
  }
  const size_t at = static_cast<size_t>(col - head.begin());
  std::vector<double> medians;
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = SplitCsv(line);
    if (cells.size() > at) medians.push_back(std::atof(cells[at].c_str()));
  }
  // Callers pair medians with commands by position, so a short or long list is refused whole.
  if (medians.size() != commands.size()) {
    error = "hyperfine reported " + std::to_string(medians.size()) + " of " + std::to_string(commands.size()) +
            " commands";
    return {};
  }
  return medians;
}

int LastAllowedCpu() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int last = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) last = c;
  return last;
}

// If the file is missing, stat prints nothing to standard output and the comparison fails.
std::string SizeIs(const std::string& path, int64_t bytes) {
  return "[ \"$(stat -c %s " + ShellQuote(path) + ")\" = " + std::to_string(bytes) + " ]";
}

// ls -A counts hidden entries but not "." and "..".
std::string EntriesAre(const std::string& dir, int64_t files) {
  return "[ \"$(ls -A " + ShellQuote(dir) + " | wc -l)\" -eq " + std::to_string(files) + " ]";
}

// Command substitution strips trailing newlines from the file's contents, so a text that ends in
// one would never match.
std::string TextIs(const std::string& path, const std::string& text) {
  return "[ \"$(cat " + ShellQuote(path) + ")\" = " + ShellQuote(text) + " ]";
}

// A line is counted once however many words it holds, as grep -c does.
int64_t LinesHolding(const std::string& path, const std::vector<std::string>& words, bool ignore_case) {
  auto fold = [&](std::string s) {
    if (ignore_case)
      for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
  };
  std::vector<std::string> keys;
  for (const std::string& w : words) keys.push_back(fold(w));
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  int64_t lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    const std::string folded = fold(line);
    for (const std::string& k : keys)
      if (folded.find(k) != std::string::npos) {
        ++lines;
        break;
      }
  }
  return in.bad() ? -1 : lines;
}

long TimeReportPeakKib(const std::string& report_path) {
  std::istringstream in(ReadFile(report_path));
  std::string line;
  const std::string key = "Maximum resident set size (kbytes):";
  while (std::getline(in, line)) {
    const size_t at = line.find(key);
    // atol skips the blank after the colon and stops at the first character that isn't a digit.
    if (at != std::string::npos) return std::atol(line.c_str() + at + key.size());
  }
  return -1;
}

long PeakRssKib(const std::vector<std::string>& argv, const std::string& dir, const std::string& scratch) {
  const std::string report = scratch + "/time.txt";
  std::vector<std::string> timed = {"/usr/bin/time", "-v", "-o", report};
  timed.insert(timed.end(), argv.begin(), argv.end());
  std::remove(report.c_str());
  const int rc = RunProgram(timed, dir);
  // Exit code 1 is accepted because grep, for one, uses it for "no match", and its memory figure
  // is still valid.
  if (rc != 0 && rc != 1) return -1;
  return TimeReportPeakKib(report);
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the test flushes the buffer, so a write that fails only then also gives false.
  out.close();
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A single quote can't be escaped within single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string FreshCopy(const std::string& pristine, const std::string& run) {
  // The old tree must go first, since cp -a into an existing directory would put the copy inside
  // it.
  return "rm -rf " + ShellQuote(run) + " && cp -a " + ShellQuote(pristine) + " " + ShellQuote(run);
}

}  // namespace kx
