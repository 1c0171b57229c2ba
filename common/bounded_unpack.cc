#include "common/bounded_unpack.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kx {
namespace {

// How often the extractor's tree is measured while it runs. At a disk's
// speed of some hundreds of MB/s it passes the bound by a few MB at most.
constexpr int kLookMs = 5;

}  // namespace

int64_t UnpackLimit(int64_t bundle_bytes) {
  const int64_t scaled = bundle_bytes > kUnpackCeiling / kUnpackFactor ? kUnpackCeiling : bundle_bytes * kUnpackFactor;
  return std::clamp(scaled, kUnpackFloor, kUnpackCeiling);
}

int64_t TreeBytes(const std::string& dir) {
  namespace fs = std::filesystem;
  int64_t total = 0;
  std::error_code ec;
  // The extractor still writes: entries may come and go during the walk.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    total += std::max<int64_t>(st.st_size, int64_t{st.st_blocks} * 512);
  }
  return total;
}

UnpackResult RunBoundedUnpack(const std::vector<std::string>& templ, const ArchiveJob& job, int64_t limit) {
  UnpackResult r;
  const std::vector<std::string> argv = ExpandArchiverArgs(templ, job);
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ProcessOptions options;
  options.cwd = job.dir;
  options.stdinFd = options.stdoutFd = options.stderrFd = null_fd;
  options.endWithParent = true;
  // One member alone stops at the bound plus a byte, which the count then sees.
  options.fileSizeLimit = job.fileSizeLimit > 0 ? std::min(job.fileSizeLimit, limit + 1) : limit + 1;
  SpawnedProcess child = SpawnProcess(argv, options);
  if (null_fd >= 0) close(null_fd);
  if (child.pid <= 0) {
    r.process = child.failure;
    return r;
  }
  const int exit_fd = ProcessExitFd(child.pid);
  for (;;) {
    if (auto done = PollProcess(child.pid)) {
      r.process = *done;
      break;
    }
    if (TreeBytes(job.dir) > limit) {
      r.process = StopProcess(child.pid, SIGKILL, 0);
      break;
    }
    // Ends at once when the extractor exits.
    pollfd p{exit_fd, POLLIN, 0};
    poll(&p, exit_fd >= 0 ? 1 : 0, kLookMs);
  }
  if (exit_fd >= 0) close(exit_fd);
  r.written = TreeBytes(job.dir);
  r.overLimit = r.written > limit;
  return r;
}

}  // namespace kx
