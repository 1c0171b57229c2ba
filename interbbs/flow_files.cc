/*
 * Reads and extends the mailer's flow files and takes the busy flag that guards them. A caller
 * takes the flag first, appends its lines, then removes the flag itself.
 */
#include "interbbs/flow_files.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "interbbs/mail_config.h"

namespace kx {

// "^/a\r\n^/b" gives {"^/a", "\r\n"} and {"^/b", ""}; empty bytes give no lines.
std::vector<FlowLine> SplitFlow(const std::string& bytes) {
  std::vector<FlowLine> out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    FlowLine l;
    if (nl == std::string::npos) {
      l.text = bytes.substr(at);
      at = bytes.size();
    } else {
      l.text = bytes.substr(at, nl - at);
      l.end = "\n";
      at = nl + 1;
    }
    if (!l.text.empty() && l.text.back() == '\r') {
      l.text.pop_back();
      l.end = "\r" + l.end;
    }
    out.push_back(std::move(l));
  }
  return out;
}

bool IsFlowName(const std::string& name) {
  // More than four characters means a stem is required: "1.flo" passes, ".flo" does not.
  return name.size() > 4 && name[name.size() - 4] == '.' && (name.back() == 'o' || name.back() == 'O') &&
         (name[name.size() - 2] == 'l' || name[name.size() - 2] == 'L');
}

std::string TakeFlowBusy(const std::string& outbound, const std::string& stem,
                         std::chrono::steady_clock::time_point deadline) {
  std::string bsy = JoinPath(outbound, stem + ".bsy");
  for (;;) {
    // O_EXCL makes creation fail if the flag exists, so only one process can take it.
    int fd = open(bsy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDataFileMode);
    if (fd >= 0) {
      std::string pid = std::to_string(getpid()) + "\n";
      (void)!write(fd, pid.data(), pid.size());
      close(fd);
      return bsy;
    }
    // Errors other than an existing flag end the wait at once.
    if (errno != EEXIST || std::chrono::steady_clock::now() >= deadline) return "";
    poll(nullptr, 0, kBusyPollMs);
  }
}

bool AppendFlowLine(const std::string& flow, const std::string& path) {
  const std::string had = ReadFileBytes(flow, kMaxFlowBytes).value_or("");
  return AppendFileBytes(flow, (had.empty() || had.back() == '\n' ? "" : "\n") + std::string("^") + path + "\n");
}

}  // namespace kx
