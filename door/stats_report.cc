/*
 * Turns counted sightings into a printed report and runs the command that produces it.
 * RunStatsCommand parses its words, checks that the database exists, has it counted into a
 * SightingStats and passes that to StatsReport. There each chart's pieces go through a
 * ReportWriter, which alone decides on colour codes, character set and line ends. The whole report
 * is built in memory before a byte is written, so a failed count leaves the output empty.
 */
#include "door/stats_report.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/cp437.h"
#include "common/files.h"
#include "door/statistics_chart.h"
#include "framework/clock.h"
#include "framework/display.h"

namespace kx {
namespace {

constexpr const char* kUsage = "usage: kestrix --stats [--ansi|--text] DIR\n";

class ReportWriter {
 public:
  explicit ReportWriter(ReportStyle style) : style_(style) {}

  // Text is kept in CP437 here; the colour has an effect in the ANSI style alone.
  void Piece(const std::string& text, int colour) {
    if (style_ == ReportStyle::kAnsi) line_ += AnsiPair(colour, 0);
    line_ += text;
  }
  // The colour reset is added just to lines that hold something, so a blank line between charts
  // stays a bare CR LF. UTF-8 conversion waits until the line is complete.
  void EndLine() {
    if (style_ == ReportStyle::kAnsi && !line_.empty()) line_ += "\x1b[0m";
    out_ += style_ == ReportStyle::kUtf8 ? Cp437StreamToUtf8(line_) : line_;
    out_ += style_ == ReportStyle::kUtf8 ? "\n" : "\r\n";
    line_.clear();
  }
  void Line(const std::string& text, int colour) {
    Piece(text, colour);
    EndLine();
  }
  std::string Take() { return std::move(out_); }

 private:
  ReportStyle style_;
  std::string line_, out_;
};

}  // namespace

std::string StatsReport(const SightingStats& st, ReportStyle style) {
  ReportWriter w(style);
  bool first = true;
  for (Chart (*make)(const SightingStats&) : {YearChart, ShapeChart, StateChart, ClassChart}) {
    const Chart chart = make(st);
    // Separates charts with a blank line, with none before the first.
    if (!first) w.EndLine();
    first = false;
    w.Line(chart.title, kTitleColour);
    const auto lines = DrawChartRows(chart, style == ReportStyle::kText ? BarStyle::kHashes : BarStyle::kBlocks);
    for (const ChartLine& line : lines) {
      for (const ChartPiece& p : line) w.Piece(p.text, p.colour);
      w.EndLine();
    }
    if (lines.empty()) w.Line(" There are no UFO Sightings to count.", 12);
    w.Line(chart.summary, kSummaryColour);
  }
  return w.Take();
}

int RunStatsCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  ReportStyle style = ReportStyle::kUtf8;
  std::string dir;
  for (const std::string& a : args) {
    if (a == "--ansi" || a == "--text") {
      style = a == "--ansi" ? ReportStyle::kAnsi : ReportStyle::kText;
    } else if (dir.empty() && !a.empty() && a[0] != '-') {
      // One directory is accepted; a second one, an empty word or an unknown option falls through
      // to the usage text. Of several style options the last wins.
      dir = a;
    } else {
      std::fputs(kUsage, err);
      return 2;
    }
  }
  if (dir.empty()) {
    std::fputs(kUsage, err);
    return 2;
  }
  const std::string path = dir + "/ufo.dat";
  try {
    // A report never creates the database it reads: a board without one is named.
    if (!PlainFileExists(path)) {
      // Counting a missing file succeeds with a total of 0, so without this check a mistyped
      // directory would give an empty report and exit code 0.
      std::fprintf(err, "kestrix --stats: %s: no such sighting database\n", path.c_str());
      return 1;
    }
    RealClock clock;
    SightingStats st;
    // The current year decides the century of two-digit years: in 2026, 26 means 2026 and 27 means
    // 1927.
    if (!CountSightingStats(path, clock.Now().year, st)) {
      std::fprintf(err, "kestrix --stats: %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    const std::string report = StatsReport(st, style);
    // Output is buffered, so a full disk may show up only at the flush; both results are needed
    // before returning 0.
    if (std::fwrite(report.data(), 1, report.size(), out) != report.size() || std::fflush(out) != 0) {
      std::fprintf(err, "kestrix --stats: cannot write the report: %s\n", std::strerror(errno));
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(err, "kestrix --stats: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace kx
