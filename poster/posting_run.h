// The posting run of kxposter: every .FIX export file, then every .FRE file,
// of the data directory becomes one message of the Hudson base the echomail
// configuration names; then the board's echomail processor runs, and the base
// and the posted export files are deleted when the configuration says so.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "common/process.h"
#include "poster/poster_console.h"

namespace kx {

// What the run needs from the system.
class PosterPlatform {
 public:
  virtual ~PosterPlatform() = default;
  // The local time now.
  virtual std::tm Now() = 0;
  // Runs the echomail processor with argv in dir, its output discarded, and waits for it.
  virtual ProcessResult RunProcessor(const std::vector<std::string>& argv, const std::string& dir) = 0;
};

// The real clock and fork/exec.
class SystemPosterPlatform : public PosterPlatform {
 public:
  std::tm Now() override;
  ProcessResult RunProcessor(const std::vector<std::string>& argv, const std::string& dir) override;
};

// The file name of the echomail processor, found in the data directory
// without regard to case.
inline constexpr const char* kEchoProcessor = "SECHO.BAT";

// Runs the whole posting in dataDir with the configuration file at
// configPath (relative names are taken from the current directory). The
// processor runs as [its path, message base directory]. Returns the exit code:
// 0 when done, 1 when the configuration cannot be read (nothing else is done),
// an export file cannot be posted or the processor fails (the reason is in
// *error). The posting stops at a file that cannot be posted; the processor
// still runs for the files posted before it, and they and the base are
// deleted as configured; the file itself and the later ones wait for the next
// run. Each file's name says how far its posting got (poster/posted_exports.h),
// so that no record is posted twice: after a failed processor the next run
// runs it again for the files posted, without posting them again.
int RunPoster(const std::string& configPath, const std::string& dataDir, PosterConsole& console,
              PosterPlatform& platform, std::string* error);

}  // namespace kx
