#include "framework/spy_keyboard.h"

#include <sys/epoll.h>
#include <unistd.h>

#include "framework/console_socket.h"

namespace kx {
namespace {

// The chat key and the key that ends a chat, as PC key strings.
const std::string kF10Key("\0\x44", 2);
const std::string kEscKey("\x1b");

}  // namespace

SpyKeyboard::SpyKeyboard(Keyboard* local, ConsoleSocket* socket, AttachHook on_attach, std::function<void()> show,
                         std::function<bool()> chatting)
    : local_(local),
      socket_(socket),
      on_attach_(std::move(on_attach)),
      show_(std::move(show)),
      chatting_(std::move(chatting)),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
  Sync();
}

SpyKeyboard::~SpyKeyboard() {
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void SpyKeyboard::Watch(int& watched, int fd, unsigned events) const {
  if (epoll_fd_ < 0) return;
  if (watched >= 0 && watched != fd) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, watched, nullptr);
    watched = -1;
  }
  if (fd < 0) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (watched == fd) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);
  } else if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0) {
    watched = fd;
  }
}

void SpyKeyboard::Sync() const {
  // A keyboard gone (end of file) reports -1 and leaves the set, so a hung-up
  // terminal cannot keep the wait awake.
  if (local_watched_ != local_->PollFd()) Watch(local_watched_, local_->PollFd(), EPOLLIN);
  if (listen_watched_ != socket_->listen_fd()) Watch(listen_watched_, socket_->listen_fd(), EPOLLIN);
  const unsigned events = EPOLLIN | (socket_->WantsWrite() ? EPOLLOUT : 0u);
  if (peer_watched_ != socket_->peer_fd() || (peer_watched_ >= 0 && events != peer_events_)) {
    Watch(peer_watched_, socket_->peer_fd(), events);
    peer_events_ = events;
  }
}

bool SpyKeyboard::SocketReady() const {
  if (socket_->NeedsService()) return true;
  if (epoll_fd_ < 0) return true;
  // The set already watches the socket's descriptors: ask it, rather than trying
  // an accept and a read on every wait of the door.
  epoll_event ready[3];
  const int n = epoll_wait(epoll_fd_, ready, 3, 0);
  for (int i = 0; i < n; ++i)
    if (ready[i].data.fd != local_watched_) return true;
  return false;
}

bool SpyKeyboard::KeyWaiting() {
  if (!ending_.empty()) return true;
  if (local_->KeyWaiting()) return true;
  if (socket_->HasKey()) return true;
  if (SocketReady()) {
    socket_->Service();
    NoticeAttach();
    Sync();
  }
  return !ending_.empty() || socket_->HasKey();
}

std::string SpyKeyboard::ReadKey() {
  if (!KeyWaiting()) return "";
  if (!ending_.empty()) {
    std::string key;
    key.swap(ending_);
    return key;
  }
  const bool from_socket = !local_->KeyWaiting();
  std::string key = from_socket ? socket_->NextKey() : local_->ReadKey();
  NoteKey(key, from_socket);
  return key;
}

void SpyKeyboard::NoteKey(const std::string& key, bool from_socket) {
  if (key == kEscKey) {
    peer_chat_ = false;  // ends a chat, whoever typed it
  } else if (key == kF10Key && !Chatting()) {
    peer_chat_ = from_socket;
  }
}

void SpyKeyboard::Flush() {
  local_->Flush();
  socket_->DropKeys();
  NoticeAttach();
  Sync();
}

void SpyKeyboard::NoticeAttach() {
  if (socket_->attached() != attached_) {
    attached_ = socket_->attached();
    if (on_attach_) on_attach_(attached_);
    if (!attached_ && peer_chat_ && Chatting()) ending_ = kEscKey;
    if (!attached_) peer_chat_ = false;
  }
  if (socket_->TakeShowWanted() && show_) show_();
}

int SpyKeyboard::PollFd() const {
  Sync();
  return epoll_fd_;
}

}  // namespace kx
