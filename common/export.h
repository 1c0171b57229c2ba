// The echomail export files: every new fixed-form sighting becomes ten "+"
// lines of a <stamp>.FIX file, every new free-form record a run of "+" lines
// of a <stamp>.FRE file, for the poster to send as message bodies. Text, CR LF
// line ends; a reader takes the text after each line's first character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/sighting.h"

namespace kx {

// The line every free-form export record starts with, before the caller's name.
inline constexpr const char* kFreeFormStartLine = "+Enter By: ";

// The 8-digit base name of an export file: two-digit second, hour, day and
// month, in that order (07101403 for 14 March, 10:15:07).
std::string ExportStamp(int second, int hour, int day, int month);

// The ten lines of one sighting: "+" and each field at its full width.
std::vector<std::string> FixExportLines(const SightingRecord& r);

// The lines of one free-form record: who entered it, when (mm-dd-yyyy and
// hh:mm:ss texts), the board, then "+" before each line of its question blocks.
std::vector<std::string> FreExportLines(std::string_view userName, std::string_view date,
                                        std::string_view time, std::string_view bbsName,
                                        const std::vector<std::string>& blockLines);

// The records of an export file's lines, each as its own run of lines: a .FIX
// file holds one sighting per ten lines (a shorter last group is a record of
// its own); in a .FRE file every "+Enter By: " line after the first begins a
// new record. A file of no lines is one empty record.
std::vector<std::vector<std::string>> FixExportRecords(const std::vector<std::string>& lines);
std::vector<std::vector<std::string>> FreExportRecords(const std::vector<std::string>& lines);

// The lines joined, each ended by CR LF.
std::string CrLfJoin(const std::vector<std::string>& lines);

// Appends the lines to the file (found without regard to case, created when
// missing) in a single O_APPEND write, so groups written by several nodes at the
// same moment never interleave. False with errno set on failure, and then no
// part of the group stays in the file.
bool AppendExportLines(const std::string& path, const std::vector<std::string>& lines);

// Appends the sighting's ten lines to <stamp>.FIX; false with errno set on failure.
bool WriteFixExport(const std::string& stamp, const SightingRecord& r);

}  // namespace kx
