#include "door/spy_client.h"

#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "framework/console_socket.h"
#include "framework/screen.h"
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

// Whether uid may own a node's console: this user, root, or the owner of the
// data directory (the door's user, when root watches).
bool TrustedOwner(uid_t uid) {
  struct stat here;
  return uid == geteuid() || uid == 0 || (stat(".", &here) == 0 && uid == here.st_uid);
}

// Why the node's console socket, connected as fd, may not be the door's: its
// file or the process listening on it belongs to another user (who would read
// the sysop's keys); "" when both are trusted.
std::string NotTheDoors(int node, int fd) {
  const std::string name = ConsoleSocketName(node);
  struct stat st;
  ucred peer{};
  socklen_t len = sizeof peer;
  uid_t owner = 0;
  std::string what;
  if (lstat(name.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return "node " + std::to_string(node) + "'s " + name + " is no socket now";
  } else if (!TrustedOwner(st.st_uid)) {
    owner = st.st_uid;
    what = "the socket " + name;
  } else if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    return "node " + std::to_string(node) + "'s socket does not say who listens on it (" +
           std::strerror(errno) + ")";
  } else if (!TrustedOwner(peer.uid)) {
    owner = peer.uid;
    what = "the process listening on " + name;
  } else {
    return "";
  }
  return what + " belongs to uid " + std::to_string(owner) +
         ", not to the door's user or root: nothing is sent to node " + std::to_string(node);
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

// True when connecting failed because this user may not open the socket file.
bool NotAllowed(int err) { return err == EACCES || err == EPERM; }

// "Node 3 is here, but ..." for a user the socket's mode turns away.
std::string NotAllowedLine(int node) {
  return "Node " + std::to_string(node) + " is running here, but only the door's own user or root may watch it.";
}

int ListNodes() {
  int listed = 0;
  for (int node : SocketNodes()) {
    // Connecting and closing without a word: the door lets a look go unlogged.
    const int fd = Connect(node);
    if (fd < 0) {
      if (!NotAllowed(errno)) continue;  // a socket left by a door that is gone
      std::printf("%s\n", NotAllowedLine(node).c_str());
    } else if (const std::string why = NotTheDoors(node, fd); !why.empty()) {
      close(fd);
      std::printf("Node %d: %s.\n", node, why.c_str());
    } else {
      close(fd);
      std::printf("Node %d is running: kestrix --spy %d\n", node, node);
    }
    ++listed;
  }
  if (listed == 0) std::printf("No node is running in this directory.\n");
  return 0;
}

// The notice for a terminal smaller than the node's 80x25 screen, or "".
std::string SizeNotice(int node) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return "";
  if (ws.ws_row >= kScreenRows && ws.ws_col >= kScreenCols) return "";
  return "This terminal has " + std::to_string(ws.ws_row) + " rows and " + std::to_string(ws.ws_col) +
         " columns; node " + std::to_string(node) + "'s screen needs 25 and 80.\r\n";
}

// Shows the notice until a key or three seconds, whichever comes first; false
// when the key was Ctrl-] (the sysop let go before attaching).
bool ShowSizeNotice(const std::string& notice) {
  if (notice.empty()) return true;
  WriteAll(STDOUT_FILENO, notice);
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 3000) <= 0) return true;
  char key = 0;
  return read(STDIN_FILENO, &key, 1) != 1 || key != kSpyDetachKey;
}

int Attach(int node) {
  const int fd = Connect(node);
  if (fd < 0) {
    const int err = errno;
    if (NotAllowed(err))
      std::fprintf(stderr, "kestrix: n%s\n", NotAllowedLine(node).substr(1).c_str());
    else
      std::fprintf(stderr, "kestrix: node %d is not running here (%s: %s)\n", node, ConsoleSocketName(node).c_str(),
                   std::strerror(err));
    return 1;
  }
  // The sysop's keys go only to a door of the sysop's own user or root.
  if (const std::string why = NotTheDoors(node, fd); !why.empty()) {
    std::fprintf(stderr, "kestrix: %s.\n", why.c_str());
    close(fd);
    return 1;
  }
  if (!WriteAll(fd, kSpyHello)) {
    std::fprintf(stderr, "kestrix: node %d let go at once (%s)\n", node, std::strerror(errno));
    close(fd);
    return 1;
  }
  SysopTerminal raw;
  const bool tty = raw.Take(STDIN_FILENO);
  bool refused = false, first = true, drawn = false;
  bool go_on = ShowSizeNotice(tty ? SizeNotice(node) : "");
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
  char buf[16384];
  while (go_on) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the door ended or let us go
      const std::string_view got(buf, static_cast<size_t>(n));
      if (first) {
        // The door's first word: its refusal, said once, or the first frame.
        refused = got.substr(0, 9) == "Refused: ";
        if (!refused) WriteAll(STDOUT_FILENO, "Watching node " + std::to_string(node) + "; Ctrl-] detaches.\r\n");
      }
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
