// The node's console socket: a Unix socket in the data directory through which
// one sysop at a time watches the node's local screen and types at its console.
//
// The socket is kxnode<N>.sock (mode 0600), bound by that relative name. A peer
// that closes without sending a byte only looked whether the node runs (the
// node listing): it is let go unlogged. Any other peer must run as the door's
// own user or as root (SO_PEERCRED); a second peer while one is attached gets
// one line saying so and is closed. A peer comes to watch with kSpyHello (one
// that sends nothing for half a second, or other bytes, is taken as watching
// too); after it, what the peer sends is raw terminal input (framework/spy_input);
// what it gets is the local screen as UTF-8 ANSI frames, drawn whole when it
// attaches. Writes never block the door: output waits in a bounded buffer, and
// a peer that lets it fill gets a whole frame later instead. Attaches, detaches,
// refusals and every sysop key are appended to kxspy.log.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "framework/local_console.h"
#include "framework/spy_input.h"

namespace kx {

// The socket's file name for a node.
std::string ConsoleSocketName(int node);

class ConsoleSocket : public ScreenMirror {
 public:
  // Output held for a slow peer before it is dropped for a whole redraw.
  static constexpr size_t kMaxPending = 256 * 1024;

  // Listens on the node's socket in the current directory. A socket left by a
  // door that is gone (nobody answers) is replaced; nullptr, with why set and a
  // line in kxspy.log, when another door answers there or the socket cannot be made.
  static std::unique_ptr<ConsoleSocket> Open(int node, std::string* why);
  // Closes the peer and the socket and removes the socket file (if it is still ours).
  ~ConsoleSocket() override;
  ConsoleSocket(const ConsoleSocket&) = delete;
  ConsoleSocket& operator=(const ConsoleSocket&) = delete;

  // The listening descriptor, and the attached peer's (-1 when none).
  int listen_fd() const { return listen_fd_; }
  int peer_fd() const { return peer_fd_; }
  // True when output waits for the peer to take it.
  bool WantsWrite() const { return peer_fd_ >= 0 && !out_.empty(); }
  // True while a sysop is attached.
  bool attached() const { return peer_fd_ >= 0; }
  // True when Service has work even if no descriptor is ready: held output, or
  // a lone ESC from the peer waiting to be settled.
  bool NeedsService() const { return peer_fd_ >= 0 && (!out_.empty() || input_.PendingEscape()); }

  // Does whatever is ready without blocking (bar 25 ms to settle a lone ESC):
  // accepts or refuses peers, reads keys, sends held output, notices a peer gone.
  void Service();
  // True when a key from the peer waits.
  bool HasKey() const { return input_.HasKey(); }
  // The next key from the peer, or "".
  std::string NextKey();
  // Drops the keys the peer sent so far (the door was busy elsewhere).
  void DropKeys();

  // True while a sysop is attached.
  bool Watching() const override { return attached(); }
  // True once after an attach or an overflow: the next frame must be drawn whole.
  bool TakeRedraw() override;
  // Queues frame bytes for the peer and sends what it takes now; nothing when no
  // peer is attached.
  void Send(std::string_view bytes) override;
  // Why the peer's last key was refused (F5), until it sends again; else empty.
  std::string Notice() const override { return notice_; }
  // True once after the notice came or went: the screen should be drawn now.
  bool TakeShowWanted();

 private:
  ConsoleSocket(int node, int fd, dev_t dev, ino_t ino);
  void Accept();
  // Waits briefly for what a new peer says first: false when it closed at once
  // (it only looked); the hello is read away, anything else is left for keys.
  static bool ComesToWatch(int fd);
  void SetNotice(std::string text);
  void ReadPeer();
  void Flush();
  void Detach(const std::string& why);
  void Log(const std::string& line) const;

  int node_;
  int listen_fd_;
  dev_t dev_;
  ino_t ino_;
  int peer_fd_ = -1;
  uid_t peer_uid_ = 0;
  bool redraw_ = false;
  std::string notice_;
  bool show_wanted_ = false;
  std::string out_;
  SpyInput input_;
};

// Appends one time-stamped line to kxspy.log in the current directory.
void AppendSpyLog(int node, const std::string& line);

}  // namespace kx
