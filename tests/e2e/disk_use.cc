#include "tests/e2e/disk_use.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace kx {

int64_t BytesUnder(const std::string& dir) {
  namespace fs = std::filesystem;
  int64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += std::max<int64_t>(st.st_size, int64_t{st.st_blocks} * 512);
  }
  return total;
}

int64_t PeakBytesUnder(const std::string& dir, const std::function<void()>& run) {
  std::atomic<bool> done{false};
  int64_t peak = 0;
  std::thread watch([&] {
    // A sampler, not a wait: it looks as often as it can while the run lasts.
    while (!done.load()) {
      peak = std::max(peak, BytesUnder(dir));
      usleep(500);
    }
  });
  run();
  done = true;
  watch.join();
  return std::max(peak, BytesUnder(dir));
}

}  // namespace kx
