// The file download area (files the sysop offers through download.ctl) and
// the UFO Information Files (the Speiser, Hynek and Berliner schemes).
//
// download.ctl is text in pairs of lines, one pair per file: the description
// shown to the caller, then the file to send, as the transfer script takes it
// (found without regard to case, "\" read as "/"). Entries count from 1.
#pragma once

#include <string>
#include <vector>

#include "door/door_screen.h"
#include "framework/error_table.h"

namespace kx {

// The control file in the data directory.
inline constexpr const char* kDownloadControlName = "download.ctl";
// Error locations: download.ctl cannot be read once found, or its last pair has
// no path line.

// One offered file.
struct DownloadEntry {
  std::string description;
  std::string path;
};

// The entries of download.ctl's lines; a last description without its path
// line goes to the error trap (input past the end of the file).
std::vector<DownloadEntry> DownloadEntries(const std::vector<std::string>& lines);

// The file area: the paged list, the number and protocol questions, the
// transfer; returns to the main menu.
void FileArea(Door& d);
// The information files menu; returns to the main menu on any answer but 1-3.
void InfoFilesMenu(Door& d);

}  // namespace kx
