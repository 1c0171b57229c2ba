// What the benchmark suite measures with: medians and percentiles, programs
// run by fork/exec, hyperfine for whole-program wall times and /usr/bin/time -v
// for peak memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The median of the samples; 0 for none.
double Median(std::vector<double> samples);
// The p-th percentile (0-100, nearest rank) of the samples; 0 for none.
double Percentile(std::vector<double> samples, double p);

// Runs argv in dir with stdout and stderr sent to the file out (or /dev/null
// when empty); the exit code, or -1 when it could not run or was killed.
int RunProgram(const std::vector<std::string>& argv, const std::string& dir, const std::string& out = "");

// A shell command (for a hyperfine prepare step) that replaces the tree at
// run with a fresh copy of pristine. The copy's directories are new, so a file
// the run makes never lands among the files the run before made and the
// prepare step deleted: ext4 without a journal, as on the machine the figures
// were taken on, passes one by one over inodes freed in the last minutes when
// it makes a file, which would charge the bench's own deletions to the
// program timed.
std::string FreshCopy(const std::string& pristine, const std::string& run);

// One command for hyperfine: a shell line of the suite's own fixed paths, the
// shell line run before each timed run ("" for none), and the shell line that
// tells whether the run just made did the work its row names (exit 0; "" for
// none): it runs after each run, before any other command or preparation.
struct TimedCommand {
  std::string command;
  std::string prepare;
  std::string check = {};
};
// Times the commands one after the other, `runs` times each, with hyperfine;
// the median wall time of each in seconds, or an empty vector (with the reason
// in error) when hyperfine failed or a run failed its check. scratch is a
// directory for its CSV export and the checks' records; ignore_failure accepts
// non-zero exit codes (grep finding nothing).
std::vector<double> HyperfineMedians(const std::vector<TimedCommand>& commands, int runs,
                                     const std::string& scratch, std::string& error, bool ignore_failure);

// The "Maximum resident set size" of a /usr/bin/time -v report in KiB, or -1.
long TimeReportPeakKib(const std::string& report_path);
// Runs argv in dir under /usr/bin/time -v; its peak RSS in KiB, or -1 when it
// could not run or did not exit with 0 or 1.
long PeakRssKib(const std::vector<std::string>& argv, const std::string& dir, const std::string& scratch);

// Shell tests for checks: path holds exactly `bytes` bytes; dir holds exactly
// `files` entries.
std::string SizeIs(const std::string& path, int64_t bytes);
std::string EntriesAre(const std::string& dir, int64_t files);
// Shell test for a check: the file at path holds exactly text.
std::string TextIs(const std::string& path, const std::string& text);

// The lines of path (split at LF, as grep splits them) that hold any of the
// words, in ASCII without regard to case when ignore_case; -1 when path cannot
// be read. What `grep -c [-i] -F` must count there.
int64_t LinesHolding(const std::string& path, const std::vector<std::string>& words, bool ignore_case);

// The last of the cores this process may run on, or -1 when it cannot tell:
// the core the suite holds a program and its peer to when it times them on one.
int LastAllowedCpu();

// Writes text to path; true on success.
bool WriteFile(const std::string& path, const std::string& text);
// The contents of path, or "".
std::string ReadFile(const std::string& path);
// Single quotes for a shell line (the suite's own paths only).
std::string ShellQuote(const std::string& s);

}  // namespace kx
