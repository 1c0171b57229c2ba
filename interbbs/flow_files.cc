#include "interbbs/flow_files.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "interbbs/mail_config.h"

namespace kx {

std::string TakeFlowBusy(const std::string& outbound, const std::string& stem,
                         std::chrono::steady_clock::time_point deadline) {
  std::string bsy = JoinPath(outbound, stem + ".bsy");
  for (;;) {
    int fd = open(bsy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDataFileMode);
    if (fd >= 0) {
      std::string pid = std::to_string(getpid()) + "\n";
      (void)!write(fd, pid.data(), pid.size());
      close(fd);
      return bsy;
    }
    if (errno != EEXIST || std::chrono::steady_clock::now() >= deadline) return "";
    poll(nullptr, 0, kBusyPollMs);
  }
}

bool AppendFlowLine(const std::string& flow, const std::string& path) {
  const std::string had = ReadFileBytes(flow, kMaxFlowBytes).value_or("");
  return AppendFileBytes(flow, (had.empty() || had.back() == '\n' ? "" : "\n") + std::string("^") + path + "\n");
}

}  // namespace kx
