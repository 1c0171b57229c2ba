// Unpacking a bundle within a bound on the bytes it may write: the extractor
// is watched while it runs and stopped once its tree passes the bound, and
// what it wrote is counted whatever its exit status says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/archiver.h"
#include "common/process.h"

namespace kx {

// The most a bundle may unpack to: kUnpackFactor times its own size, never
// below kUnpackFloor (a small bundle of very alike packets) nor above
// kUnpackCeiling.
inline constexpr int64_t kUnpackFactor = 100;
inline constexpr int64_t kUnpackFloor = int64_t{16} << 20;
inline constexpr int64_t kUnpackCeiling = int64_t{1} << 30;
int64_t UnpackLimit(int64_t bundle_bytes);

// How an extractor's run went.
struct UnpackResult {
  ProcessResult process;  // its exit (SIGKILL when it was stopped at the bound)
  int64_t written = 0;    // bytes found in its tree at the end (or when it was stopped)
  bool overLimit = false; // it passed the bound: its tree is no bundle's content
};

// Runs the command template for job (cwd job.dir, stdin and output on
// /dev/null, ended with this program, no file past `limit`), looks at the
// bytes under job.dir every few milliseconds and stops it with SIGKILL once
// they pass `limit`.
UnpackResult RunBoundedUnpack(const std::vector<std::string>& templ, const ArchiveJob& job, int64_t limit);

// The bytes of the regular files under dir (links are not followed), each
// counted at the larger of its size and its disk use.
int64_t TreeBytes(const std::string& dir);

}  // namespace kx
