// The archiver table: the DOS archiver names the programs ask for (PKZIP,
// PKUNZIP, LHA, ARJ, ZOO, PAK, ARC, SQZ) mapped to real commands, with the
// sysop's overrides from archivers.cfg in the data directory.
//
// A command is an argument vector template. These placeholders are replaced
// inside each argument, and an argument never splits on blanks afterwards:
//   %ARCHIVE%  the archive's path
//   %DIR%      the directory to unpack into (or work in)
//   %FILES%    the member files: an argument holding it is repeated once per
//              file (no file: the argument is dropped)
//   %%         a single "%"
//
// archivers.cfg: one entry a line, "NAME program arg arg ...", words split at
// blanks, a word in double quotes may hold blanks. A line with the name alone
// takes the archiver away. Blank lines and lines starting with ";" or "#" are
// comments. Names are compared without regard to case.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.h"

namespace kx {

// The sysop's override file, in the data directory.
inline constexpr const char* kArchiverConfigName = "archivers.cfg";

// What one archiver run is about.
struct ArchiveJob {
  std::string archive;             // %ARCHIVE%
  std::vector<std::string> files;  // %FILES%
  std::string dir;                 // %DIR%
  // When above 0, no file the archiver writes may grow past this (RLIMIT_FSIZE).
  int64_t fileSizeLimit = 0;
};

// The outcome of an archiver run: ok only for a program that ran and exited 0.
struct ArchiveResult {
  bool ok = false;
  std::string message;  // why it failed, for the sysop; empty when ok
};

// The template with the job's values put in (see the placeholders above).
std::vector<std::string> ExpandArchiverArgs(const std::vector<std::string>& templ, const ArchiveJob& job);
// A config line split into words: blanks separate, "..." keeps blanks.
std::vector<std::string> SplitConfigWords(std::string_view line);

// Archiver name -> command template.
class ArchiverTable {
 public:
  // The built-in commands (Info-ZIP zip and unzip, lhasa, arj, unar; SQZ has none).
  static ArchiverTable Defaults();
  // Defaults with the overrides of archivers.cfg in `data_dir` when it exists
  // (found without regard to case).
  static ArchiverTable Load(const std::string& data_dir = ".");

  // Applies override lines; a line that names no archiver is skipped.
  void ApplyConfig(std::string_view text);
  // Sets or (with an empty template) takes away an entry.
  void Set(std::string_view name, std::vector<std::string> templ);
  // The template for a name, or nullptr when the name has no command.
  const std::vector<std::string>* Find(std::string_view name) const;

  // Runs the named archiver for the job in `cwd` (empty: the current directory),
  // with its stdin on /dev/null and stdout and stderr to `output_fd` (-1: /dev/null).
  ArchiveResult Run(std::string_view name, const ArchiveJob& job, const std::string& cwd = "",
                    int output_fd = -1) const;

 private:
  std::map<std::string, std::vector<std::string>> entries_;  // upper-cased names
};

}  // namespace kx
