// A stand-in for a Linux BBS's telnet front end: it listens on 127.0.0.1,
// takes one caller, writes the drop file into the door's directory and starts
// kestrix the two ways Linux BBSes do: on a pty as stdin/stdout with /FD
// (DOOR.SYS; the stand-in speaks telnet to the caller and relays), or with the
// caller's socket inherited and named in DOOR32.SYS.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kx {

class LoopbackBbs {
 public:
  enum class Mode { kPtyDoorSys, kSocketDoor32 };

  // The door runs in door_dir (holding door.cfg naming the drop file of the
  // mode) as `kestrix door.cfg <words...>`; /FD is added in pty mode.
  LoopbackBbs(Mode mode, std::string door_dir, std::vector<std::string> words);
  ~LoopbackBbs();  // stops the door and the relay
  LoopbackBbs(const LoopbackBbs&) = delete;
  LoopbackBbs& operator=(const LoopbackBbs&) = delete;

  // Listens on a free port of 127.0.0.1 and serves one caller in a thread;
  // false with *why when it cannot listen.
  bool Listen(std::string* why);
  int port() const { return port_; }
  // Waits up to timeout_ms for the caller's door to end: its exit status,
  // 128 + signal, or -1 (still running, or never started).
  int WaitDoor(int timeout_ms);
  // What went wrong in the serving thread, if anything.
  std::string Problem() const;

 private:
  void Serve();
  pid_t StartDoor(int line_fd, int* master);
  void RelayPty(int sock, int master);

  Mode mode_;
  std::string dir_;
  std::vector<std::string> words_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};  // written to end the serving thread
  std::thread thread_;
  std::atomic<pid_t> door_{-1};
  std::atomic<int> status_{-1};
  std::atomic<bool> done_{false};
  std::string problem_;
};

}  // namespace kx
