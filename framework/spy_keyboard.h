// The local keyboard joined with the keys of a sysop watching over the node's
// console socket: both type at the same console.
#pragma once

#include <functional>
#include <string>

#include "framework/keyboard.h"

namespace kx {

class ConsoleSocket;

// Keys from the local keyboard first, then from the socket's peer. Its poll
// descriptor is an epoll set of the local keyboard, the listening socket and the
// peer, so one wait covers them all. A chat the peer opened (F10) ends when the
// peer leaves: an ESC is handed out as if typed at the console, so the chat ends
// and gives its minutes back as one the local sysop ends.
class SpyKeyboard : public Keyboard {
 public:
  // Called with true when a sysop attaches and false when they leave.
  using AttachHook = std::function<void(bool attached)>;
  // local and socket must outlive this; on_attach (may be empty) runs on every
  // attach and detach, so the door can show the newcomer a frame at once; show
  // (may be empty) draws the local screen when the socket has a notice for the
  // peer; chatting (may be empty: never) tells whether a chat runs.
  SpyKeyboard(Keyboard* local, ConsoleSocket* socket, AttachHook on_attach, std::function<void()> show = {},
              std::function<bool()> chatting = {});
  ~SpyKeyboard() override;
  SpyKeyboard(const SpyKeyboard&) = delete;
  SpyKeyboard& operator=(const SpyKeyboard&) = delete;

  bool KeyWaiting() override;
  std::string ReadKey() override;
  // Drops local keys and the peer's alike (not the ESC that ends a chat whose
  // sysop left).
  void Flush() override;
  int PollFd() const override;

 private:
  // Brings the epoll set in line with the descriptors now in use.
  void Sync() const;
  // Tells the hook when the socket's peer came or went, and ends the peer's chat.
  void NoticeAttach();
  // Remembers whether a chat runs that the peer opened.
  void NoteKey(const std::string& key, bool from_socket);
  bool Chatting() const { return chatting_ && chatting_(); }
  // True when the socket has something to do: a peer knocking or sending, output
  // waiting for it, or a lone ESC to settle.
  bool SocketReady() const;
  void Watch(int& watched, int fd, unsigned events) const;

  Keyboard* local_;
  ConsoleSocket* socket_;
  AttachHook on_attach_;
  std::function<void()> show_;
  std::function<bool()> chatting_;
  // The peer's F10 opened the chat that runs now.
  bool peer_chat_ = false;
  // The ESC that ends the chat of a peer who left, handed out before any key.
  std::string ending_;
  bool attached_ = false;
  int epoll_fd_;
  mutable int local_watched_ = -1, listen_watched_ = -1, peer_watched_ = -1;
  mutable unsigned peer_events_ = 0;
};

}  // namespace kx
