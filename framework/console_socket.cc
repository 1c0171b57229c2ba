#include "framework/console_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

namespace kx {
namespace {

// How long a lone ESC from the peer waits for the rest of a sequence.
constexpr int kEscapeWaitMs = 25;
// Most bytes read from the peer in one Service, so a flood cannot hold the door.
constexpr size_t kMaxReadPerService = 64 * 1024;
// How long a new peer has to say whether it comes to watch; `kestrix --spy`
// says so at once, so the wait ends as soon as it connects.
constexpr int kGreetingWaitMs = 500;
// What the sysop is told when a key of theirs is refused over the socket.
constexpr const char* kShellRefused = " F5 is refused over the socket: a shell here would run as the door's user.";

bool MakeAddress(const std::string& name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (name.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, name.data(), name.size());
  return true;
}

// True when a process listens on the socket file `name`.
bool Answers(const sockaddr_un& addr) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
  close(fd);
  return ok;
}

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void WriteLine(int fd, const std::string& line) {
  // Best effort: the peer is closed right after it.
  const ssize_t n = write(fd, line.data(), line.size());
  (void)n;
}

}  // namespace

std::string ConsoleSocketName(int node) { return "kxnode" + std::to_string(node) + ".sock"; }

void AppendSpyLog(int node, const std::string& line) {
  const int fd = open("kxspy.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  const std::string text = std::string(stamp) + " node " + std::to_string(node) + ": " + line + "\n";
  const ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

std::unique_ptr<ConsoleSocket> ConsoleSocket::Open(int node, std::string* why) {
  const std::string name = ConsoleSocketName(node);
  auto fail = [&](const std::string& text) -> std::unique_ptr<ConsoleSocket> {
    if (why) *why = text;
    AppendSpyLog(node, "no console socket: " + text);
    return nullptr;
  };
  sockaddr_un addr;
  if (!MakeAddress(name, &addr)) return fail("the name " + name + " is too long");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  for (int attempt = 0;; ++attempt) {
    const mode_t old_mask = umask(077);
    const int r = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    umask(old_mask);
    if (r == 0) break;
    struct stat st;
    if (err != EADDRINUSE || attempt > 0 || lstat(name.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      close(fd);
      return fail("cannot bind " + name + ": " + std::strerror(err));
    }
    if (Answers(addr)) {
      close(fd);
      return fail("another door holds node " + std::to_string(node) + " (" + name + " answers)");
    }
    unlink(name.c_str());  // left by a door that is gone
  }
  chmod(name.c_str(), 0600);
  struct stat st;
  if (listen(fd, 4) != 0 || stat(name.c_str(), &st) != 0) {
    const std::string err = std::strerror(errno);
    close(fd);
    unlink(name.c_str());
    return fail("cannot listen on " + name + ": " + err);
  }
  return std::unique_ptr<ConsoleSocket>(new ConsoleSocket(node, fd, st.st_dev, st.st_ino));
}

ConsoleSocket::ConsoleSocket(int node, int fd, dev_t dev, ino_t ino)
    : node_(node), listen_fd_(fd), dev_(dev), ino_(ino) {}

ConsoleSocket::~ConsoleSocket() {
  if (peer_fd_ >= 0) Detach("the door ended");
  close(listen_fd_);
  const std::string name = ConsoleSocketName(node_);
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(name.c_str());
}

void ConsoleSocket::Service() {
  Accept();
  if (peer_fd_ >= 0) ReadPeer();
  if (peer_fd_ >= 0) Flush();
}

void ConsoleSocket::Accept() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: no one else waits; anything else: try again next time
    }
    if (!ComesToWatch(fd)) {
      close(fd);  // the node listing: it only looked
      continue;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
    if (!known || (cred.uid != geteuid() && cred.uid != 0)) {
      WriteLine(fd, "Refused: only the door's own user or root may watch this node.\r\n");
      Log("refused uid " + (known ? std::to_string(cred.uid) : std::string("unknown")) + ": not the door's user");
      close(fd);
      continue;
    }
    if (peer_fd_ >= 0) {
      WriteLine(fd, "Refused: another sysop is watching node " + std::to_string(node_) + ".\r\n");
      Log("refused uid " + std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) +
          "): another sysop is attached");
      close(fd);
      continue;
    }
    peer_fd_ = fd;
    peer_uid_ = cred.uid;
    redraw_ = true;
    notice_.clear();
    out_.clear();
    input_.Reset();
    Log("attach by uid " + std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) + ")");
  }
}

bool ConsoleSocket::ComesToWatch(int fd) {
  const int64_t deadline = NowMs() + kGreetingWaitMs;
  size_t matched = 0;  // bytes of the hello read so far
  for (;;) {
    char buf[kSpyHello.size()];
    const ssize_t n = recv(fd, buf, kSpyHello.size() - matched, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return false;  // closed at once: it only looked
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (n > 0) {
      const size_t got = static_cast<size_t>(n);
      if (std::string_view(buf, got) != kSpyHello.substr(matched, got)) return true;  // keys: left for ReadPeer
      const ssize_t taken = recv(fd, buf, got, MSG_DONTWAIT);  // the hello is read away
      (void)taken;
      matched += got;
      if (matched == kSpyHello.size()) return true;
      continue;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) return true;  // a client that says nothing yet watches
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

void ConsoleSocket::SetNotice(std::string text) {
  if (text == notice_) return;
  notice_ = std::move(text);
  show_wanted_ = true;
}

bool ConsoleSocket::TakeShowWanted() {
  const bool wanted = show_wanted_ && peer_fd_ >= 0;
  show_wanted_ = false;
  return wanted;
}

void ConsoleSocket::ReadPeer() {
  char buf[4096];
  size_t total = 0;
  while (total < kMaxReadPerService) {
    const ssize_t n = read(peer_fd_, buf, sizeof buf);
    if (n > 0) {
      total += static_cast<size_t>(n);
      SetNotice("");  // read: the sysop typed on
      input_.Feed(std::string_view(buf, static_cast<size_t>(n)));
      if (input_.detach()) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of file or an error: the peer is gone, and a half-sent key with it.
    input_.Reset();
    Detach(n == 0 ? "the spy closed the connection" : std::string("read: ") + std::strerror(errno));
    return;
  }
  if (input_.detach()) {
    Detach("Ctrl-]");
    return;
  }
  if (input_.PendingEscape()) {
    pollfd p{peer_fd_, POLLIN, 0};
    if (poll(&p, 1, kEscapeWaitMs) > 0) return;  // the rest comes with the next Service
    input_.SettleEscape();
  }
  for (const std::string& key : input_.TakeRefused()) {
    Log("refused " + KeyName(key) + ": no shell over the socket");
    out_ += '\a';
    SetNotice(kShellRefused);
  }
}

std::string ConsoleSocket::NextKey() {
  std::string key = input_.NextKey();
  if (key.size() == 2 && key[0] == '\0') Log("sysop key " + KeyName(key));
  return key;
}

void ConsoleSocket::DropKeys() {
  if (peer_fd_ < 0) return;
  ReadPeer();
  if (peer_fd_ < 0) return;
  const bool detach = input_.detach();
  input_.Reset();
  if (detach) Detach("Ctrl-]");
}

bool ConsoleSocket::TakeRedraw() {
  const bool r = redraw_ && peer_fd_ >= 0;
  if (r) redraw_ = false;
  return r;
}

void ConsoleSocket::Send(std::string_view bytes) {
  if (peer_fd_ < 0 || bytes.empty()) return;
  if (out_.size() + bytes.size() > kMaxPending) {
    // The peer is not keeping up: drop what waits and draw it a whole frame later.
    out_.clear();
    redraw_ = true;
    return;
  }
  out_.append(bytes);
  Flush();
}

void ConsoleSocket::Flush() {
  size_t done = 0;
  while (done < out_.size()) {
    const ssize_t n = send(peer_fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    out_.clear();
    Detach(std::string("send: ") + std::strerror(errno));
    return;
  }
  out_.erase(0, done);
}

void ConsoleSocket::Detach(const std::string& why) {
  if (peer_fd_ < 0) return;
  close(peer_fd_);
  peer_fd_ = -1;
  out_.clear();
  notice_.clear();
  input_.Reset();
  Log("detach (" + why + ")");
}

void ConsoleSocket::Log(const std::string& line) const { AppendSpyLog(node_, line); }

}  // namespace kx
