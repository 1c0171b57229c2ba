#include "framework/socket_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "framework/stdio_line.h"

namespace kx {

namespace {

constexpr size_t kReadSize = 4096;
constexpr int kFlowCheckMs = 1000;

bool Transient(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

bool SocketLine::Open() {
  struct stat st {};
  const std::string handle = "handle " + std::to_string(fd_);
  if (fd_ < 0) {
    open_problem_ = handle + " is no descriptor";
    return false;
  }
  if (fstat(fd_, &st) != 0) {
    open_problem_ = handle + " is not open (" + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    open_problem_ = handle + " is not a socket";
    return false;
  }
  open_problem_.clear();
  CatchHangupSignals();
  open_ = true;
  lost_ = false;
  hung_up_ = false;
  buffer_.clear();
  pos_ = 0;
  held_.clear();
  deadline_.Reset();
  telnet_ = TelnetCodec();
  SendRaw(TelnetCodec::Greeting());
  return true;
}

void SocketLine::Close() {
  Flush();
  open_ = false;
}

bool SocketLine::ReadOnce() {
  if (!open_ || lost_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  // Input is tested before hang-up, so the last bytes of a caller who has gone are still read.
  if (!(p.revents & POLLIN)) {
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
    return false;
  }
  char chunk[kReadSize];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && !Transient(errno))) {
    lost_ = true;
    return false;
  }
  if (n < 0) return false;
  // Emptied only when fully read; otherwise new input is appended behind the unread bytes.
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  std::string replies;
  telnet_.DecodeInput(std::string_view(chunk, static_cast<size_t>(n)), &buffer_, &replies);
  if (!replies.empty()) {
    Flush();  // the text shown so far goes first, as it was sent first
    SendRaw(replies);
  }
  return true;
}

bool SocketLine::CharWaiting() {
  if (pos_ < buffer_.size()) return true;
  ReadOnce();
  return pos_ < buffer_.size();
}

int SocketLine::ReadChar() {
  if (!CharWaiting()) return 0;
  // The cast keeps 0xFF as 255 and not a negative number.
  return static_cast<unsigned char>(buffer_[pos_++]);
}

void SocketLine::PurgeInput() {
  buffer_.clear();
  pos_ = 0;
  // Read off what has arrived (bounded), still answering its negotiation.
  for (int i = 0; i < 64 && ReadOnce(); ++i) {
    buffer_.clear();
    pos_ = 0;
  }
}

bool SocketLine::CarrierLost() {
  if (lost_ || HangupSignalled()) return true;
  if (!open_ || !held_.empty()) return false;
  // With no events asked for, poll still reports hang-up and errors, and waiting input does not
  // count.
  pollfd p{fd_, 0, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = true;
  return lost_;
}

void SocketLine::SendText(std::string_view bytes) {
  if (!open_ || lost_ || HangupSignalled()) return;
  held_ += TelnetCodec::EncodeOutput(bytes);
  if (held_.size() >= kHoldLimit) Flush();
}

void SocketLine::Flush() {
  if (held_.empty()) return;
  SendRaw(held_);
  held_.clear();  // what a gone line did not take is dropped
}

void SocketLine::SendRaw(std::string_view bytes) {
  if (!open_) return;
  size_t done = 0;
  deadline_.Restart();
  while (done < bytes.size() && !lost_ && !HangupSignalled()) {
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      deadline_.Restart();
      continue;
    }
    if (n < 0 && !Transient(errno)) {
      lost_ = true;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    if (deadline_.Expired()) {
      lost_ = true;  // the caller stopped reading: nothing more is sent, the goodbye included
      break;
    }
    pollfd p{fd_, POLLOUT, 0};
    const int r = poll(&p, 1, deadline_.WaitMs(kFlowCheckMs));
    if (r < 0 && errno != EINTR) lost_ = true;
    if (r > 0 && !(p.revents & POLLOUT)) lost_ = true;
  }
}

void SocketLine::SetDtr(bool raise) {
  if (raise || !open_ || hung_up_) return;
  // Must come before shutdown, after which nothing more can be sent.
  Flush();
  shutdown(fd_, SHUT_RDWR);
  buffer_.clear();
  pos_ = 0;
  hung_up_ = true;
  lost_ = true;
}

}  // namespace kx
