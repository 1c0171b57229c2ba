// `kestrix --stats [--ansi|--text] DIR`: the statistics charts of DIR's
// ufo.dat on standard output, for the sysop (a bulletin written from cron, a
// look from the shell). No caller, no drop file, no configuration; errors go
// to standard error and never to the door's error log.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "door/statistics.h"

namespace kx {

// The first word of the command line that asks for the report.
inline constexpr const char* kStatsOption = "--stats";

// How the report is written: UTF-8 block bars for a terminal (the default),
// CP437 block bars in ANSI colours for an .ans bulletin, or "#" bars with
// nothing but text for an .asc bulletin. The two bulletin forms end their
// lines with CR LF, the terminal form with LF.
enum class ReportStyle { kUtf8, kAnsi, kText };

// The year, shape, state or area and class charts one after another, as the
// door's screens show them but without pages.
std::string StatsReport(const SightingStats& st, ReportStyle style);

// Runs the command with the words after --stats; the exit code: 0 when the
// report was written, 1 when the database could not be read, 2 for a command
// line it does not understand.
int RunStatsCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace kx
