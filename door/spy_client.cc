#include "door/spy_client.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "framework/console_socket.h"
#include "framework/spy_input.h"
#include "framework/sysop_terminal.h"
#include "framework/terminal_display.h"

namespace kx {
namespace {

// A connected socket to the node's console, or -1 (errno set).
int Connect(int node) {
  const std::string name = ConsoleSocketName(node);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, name.data(), name.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The node numbers of the console sockets in the current directory, in order.
std::vector<int> SocketNodes() {
  std::vector<int> nodes;
  DIR* dir = opendir(".");
  if (!dir) return nodes;
  while (dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    constexpr std::string_view kHead = "kxnode", kTail = ".sock";
    if (name.size() <= kHead.size() + kTail.size() || name.substr(0, kHead.size()) != kHead ||
        name.substr(name.size() - kTail.size()) != kTail)
      continue;
    const std::string_view digits = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const int node = std::stoi(std::string(digits));
    if (ConsoleSocketName(node) == name) nodes.push_back(node);
  }
  closedir(dir);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

int ListNodes() {
  int running = 0;
  for (int node : SocketNodes()) {
    const int fd = Connect(node);
    if (fd < 0) continue;
    close(fd);
    std::printf("Node %d is running: kestrix --spy %d\n", node, node);
    ++running;
  }
  if (running == 0) std::printf("No node is running in this directory.\n");
  return 0;
}

int Attach(int node) {
  const int fd = Connect(node);
  if (fd < 0) {
    std::fprintf(stderr, "kestrix: node %d is not running here (%s: %s)\n", node, ConsoleSocketName(node).c_str(),
                 std::strerror(errno));
    return 1;
  }
  SysopTerminal raw;
  const bool tty = raw.Take(STDIN_FILENO);
  std::string hello = "Watching node " + std::to_string(node) + "; Ctrl-] detaches.\r\n";
  WriteAll(STDOUT_FILENO, hello);

  bool refused = false, first = true, drawn = false;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the door ended or let us go
      const std::string_view got(buf, static_cast<size_t>(n));
      if (first) refused = got.substr(0, 9) == "Refused: ";
      first = false;
      drawn = drawn || !refused;
      if (!WriteAll(STDOUT_FILENO, got)) break;
    }
    if (fds[0].revents) {
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // our own terminal is gone
      std::string_view typed(buf, static_cast<size_t>(n));
      // Ctrl-] goes too, so the door's log says the sysop let go.
      const size_t stop = typed.find(kSpyDetachKey);
      const size_t send = stop == std::string_view::npos ? typed.size() : stop + 1;
      if (!WriteAll(fd, typed.substr(0, send)) || stop != std::string_view::npos) break;
    }
  }
  close(fd);
  if (drawn && tty) WriteAll(STDOUT_FILENO, TerminalDisplay::Leave());
  raw.Restore();
  if (!refused) std::printf("Detached from node %d.\n", node);
  return refused ? 1 : 0;
}

}  // namespace

int RunSpy(const std::vector<std::string>& args) {
  std::signal(SIGPIPE, SIG_IGN);  // a door that ends mid-write is an end of file, not a kill
  if (args.empty()) return ListNodes();
  const std::string& word = args[0];
  if (args.size() > 1 || word.empty() || word.size() > 5 ||
      !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::fprintf(stderr, "usage: kestrix --spy [NODE]   (run in the door's data directory)\n");
    return 2;
  }
  return Attach(std::stoi(word));
}

}  // namespace kx
