/*
 * Plays a BBS for one telnet caller on loopback: it accepts the connection, writes the drop file,
 * runs the door and closes the call when the door is done. Listen comes first and starts a thread
 * in Serve. In pty mode that thread relays between caller and door and translates telnet; in
 * DOOR32 mode the door gets the socket itself and the thread only waits. Results pass to the test
 * through status_ and problem_, readable once done_ is set, and the stop_ pipe lets the destructor
 * wake the thread.
 */
#include "tests/network/loopback_bbs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "common/files.h"
#include "common/process.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

// Serve writes this number into DOOR32.SYS and StartDoor puts the socket on it, so both must use
// the same constant.
constexpr int kSocketFd = 5;          // where the door finds the caller in DOOR32 mode
constexpr int kAcceptMs = 60000;      // how long the stand-in waits for its caller
constexpr unsigned char kIac = 255, kWill = 251, kSb = 250, kSe = 240, kEcho = 1, kSga = 3;

// Carries on after short writes and interrupted calls, and waits up to 10 seconds at a time for a
// full non-blocking descriptor. Empty input succeeds without a write.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// Telnet commands out of what the caller's client sends; CR NUL and CR LF become CR.
class TelnetInput {
 public:
  // state_ outlives the call, so a sequence split over two reads is still decoded: 255 253 in one
  // call and 1 in the next yield no data.
  std::string Feed(std::string_view in) {
    std::string out;
    for (char ch : in) {
      unsigned char c = static_cast<unsigned char>(ch);
      switch (state_) {
        case kData:
          if (c == kIac) state_ = kCmd;
          else if (c == '\r') out += ch, state_ = kCr;
          else out += ch;
          break;
        case kCr:
          // At most one byte after a CR is swallowed: CR LF LF gives CR LF, and CR CR gives both
          // CRs, the second again waiting for its partner.
          state_ = kData;
          if (c == '\n' || c == 0) break;
          if (c == kIac) state_ = kCmd;
          else if (c == '\r') out += ch, state_ = kCr;
          else out += ch;
          break;
        case kCmd:
          // 255 255 stands for one data byte 255. Commands from 251 up carry an option byte, which
          // kOption drops; other commands end here.
          if (c == kIac) out += ch, state_ = kData;
          else if (c == kSb) state_ = kSub;
          else if (c >= kWill) state_ = kOption;
          else state_ = kData;
          break;
        case kOption: state_ = kData; break;
        // Only 255 240 ends a subnegotiation. In 255 255 240 the doubled 255 leads back to kSub,
        // so the 240 is skipped as content.
        case kSub: if (c == kIac) state_ = kSubIac; break;
        case kSubIac: state_ = c == kSe ? kData : kSub; break;
      }
    }
    return out;
  }

 private:
  enum { kData, kCr, kCmd, kOption, kSub, kSubIac } state_ = kData;
};

}  // namespace

LoopbackBbs::LoopbackBbs(Mode mode, std::string door_dir, std::vector<std::string> words)
    : mode_(mode), dir_(std::move(door_dir)), words_(std::move(words)) {}

LoopbackBbs::~LoopbackBbs() {
  // The thread polls this pipe but does not read it, so one byte keeps every later poll() awake as
  // well. The join has to come before the closes, as the thread still uses these descriptors.
  if (stop_[1] >= 0) (void)!write(stop_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listen_fd_, stop_[0], stop_[1]})
    if (fd >= 0) close(fd);
}

bool LoopbackBbs::Listen(std::string* why) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 1) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      pipe2(stop_, O_CLOEXEC) != 0) {
    *why = std::string("listen on 127.0.0.1: ") + std::strerror(errno);
    return false;
  }
  // The socket is already listening, so a caller can connect as soon as Listen returns, even
  // before the thread reaches accept4().
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

int LoopbackBbs::WaitDoor(int timeout_ms) {
  // Time is counted in 20 ms sleeps, not read from a clock, so the limit is approximate.
  for (int waited = 0; !done_ && waited < timeout_ms; waited += 20) poll(nullptr, 0, 20);
  return done_ ? status_.load() : -1;
}

// The thread may still be writing problem_ until done_ is set, so an empty answer before then says
// nothing about the run.
std::string LoopbackBbs::Problem() const { return done_ ? problem_ : ""; }

pid_t LoopbackBbs::StartDoor(int sock, int* master) {
  std::vector<std::string> argv = {Binary("kestrix"), "door.cfg"};
  if (mode_ == Mode::kPtyDoorSys) argv.push_back("/FD");
  argv.insert(argv.end(), words_.begin(), words_.end());
  // These pointers lead into argv's strings, so argv must not change before execv(). Building them
  // before fork() spares the child from allocating memory, which is unsafe there while other
  // threads run.
  std::vector<char*> args;
  for (std::string& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  char slave_name[128] = "";
  if (mode_ == Mode::kPtyDoorSys) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0 ||
        ptsname_r(*master, slave_name, sizeof slave_name) != 0) {
      problem_ = std::string("pty: ") + std::strerror(errno);
      return -1;
    }
  }
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: a session of its own, the caller's line, the door's directory.
  sigset_t none;
  // A signal mask passes through fork() and execv(); emptying it keeps the door from starting with
  // signals blocked.
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Only a session leader can take a controlling terminal with TIOCSCTTY below, and that terminal
  // is what turns closing the master into a hang-up for the door.
  setsid();
  int null = open("/dev/null", O_RDWR);
  if (mode_ == Mode::kPtyDoorSys) {
    int slave = open(slave_name, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(slave, TIOCSWINSZ, &ws);
    dup2(slave, 0);
    dup2(slave, 1);
  } else {
    dup2(sock, kSocketFd);  // dup2 clears close-on-exec: the door inherits it
    dup2(null, 0);
    dup2(null, 1);
  }
  dup2(null, 2);
  if (chdir(dir_.c_str()) != 0) _exit(126);
  execv(args[0], args.data());
  // As in a shell, 127 means the program could not be run; 126 above means the setup before it
  // failed.
  _exit(127);
}

void LoopbackBbs::RelayPty(int sock, int master) {
  // Offering echo and suppress-go-ahead makes the usual telnet client send each key as it is typed
  // and leave echoing to the door.
  const char offer[] = {static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kEcho),
                        static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kSga)};
  WriteAll(sock, std::string_view(offer, sizeof offer));
  TelnetInput decode;
  char buf[8192];
  for (;;) {
    pollfd p[3] = {{sock, POLLIN, 0}, {master, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // After EINTR the revents are still the zeros set above, so the loop simply polls again.
    if (poll(p, 3, 1000) < 0 && errno != EINTR) return;
    if (p[2].revents) return;
    if (p[1].revents) {
      ssize_t n = read(master, buf, sizeof buf);
      // On Linux, reading the master fails with EIO once the slave side is closed, so this is the
      // normal end of a pty run.
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;  // the door closed its line
      }
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        out += buf[i];
        // The byte 255 starts a telnet command, so as data it goes out twice: 65 255 66 becomes 65
        // 255 255 66.
        if (static_cast<unsigned char>(buf[i]) == kIac) out += buf[i];
      }
      if (!WriteAll(sock, out)) return;
    }
    if (p[0].revents) {
      ssize_t n = read(sock, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;  // the caller hung up
      }
      if (!WriteAll(master, decode.Feed(std::string_view(buf, static_cast<size_t>(n))))) return;
    }
  }
}

void LoopbackBbs::Serve() {
  pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  int sock = -1;
  // With no caller in time, or a stop byte alone, sock stays -1.
  if (poll(p, 2, kAcceptMs) > 0 && p[0].revents) sock = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (sock < 0) {
    problem_ = "no caller came";
    done_ = true;
    return;
  }
  bool pty = mode_ == Mode::kPtyDoorSys;
  std::string drop;
  if (pty) {
    for (const std::string& line : DoorSysLines()) drop += line + "\r\n";
  } else {
    drop = Door32SysText(kSocketFd);
  }
  // The drop file has to be in place before StartDoor, because it tells the door how to reach its
  // caller.
  if (!WriteFileBytes(dir_ + (pty ? "/DOOR.SYS" : "/DOOR32.SYS"), drop)) problem_ = "cannot write the drop file";
  int master = -1;
  pid_t pid = StartDoor(sock, &master);
  door_ = pid;
  if (pid > 0) {
    std::optional<ProcessResult> r;
    if (pty) {
      RelayPty(sock, master);
      close(master);  // a hang-up for the door when it still runs
      r = PollProcess(pid);
    } else {
      int exit_fd = ProcessExitFd(pid);
      pollfd w[2] = {{stop_[0], POLLIN, 0}, {exit_fd, POLLIN, 0}};
      while (!(r = PollProcess(pid))) {
        // The one-second limit finds the door's exit even without an exit descriptor; then only
        // the stop pipe is polled.
        if (poll(w, exit_fd >= 0 ? 2 : 1, 1000) > 0 && w[0].revents) break;
      }
      if (exit_fd >= 0) close(exit_fd);
    }
    // An empty r means no exit was seen before the relay or wait ended, so the door gets SIGHUP,
    // as on a lost line.
    if (!r) r = StopProcess(pid, SIGHUP, 5000);
    // Exit status 0 gives 0; a door ended by SIGHUP (1) gives 129.
    status_ = r->kind == ProcessResult::Kind::kExited ? r->code : 128 + r->code;
  }
  close(sock);  // the BBS ends the call once the door is done
  // Set last, since WaitDoor and Problem take it as the sign that status_ and problem_ are final.
  done_ = true;
}

}  // namespace kx
