/*
 * Carries the caller's traffic over a serial descriptor, with input and output buffered
 * separately. Open saves the settings found and applies raw ones, and Close puts the saved ones
 * back. Reading takes what poll reports ready into buffer_, and ReadChar hands it out byte by
 * byte. SendText gathers output in held_, and Flush writes it in chunks, checking carrier and
 * deadline between them. Hang-ups, lasting I/O errors and an expired deadline set lost_, which
 * stops further device reads and writes until the line is closed and opened again.
 */
#include "framework/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kx {

namespace {

constexpr size_t kReadSize = 4096;
constexpr size_t kWriteChunk = 1024;
constexpr int kFlowCheckMs = 1000;

bool Transient(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

std::string SerialDevicePath(int com_port) {
  if (com_port < 1) return "";
  const std::string var = "KESTRIX_COM" + std::to_string(com_port);
  const char* named = std::getenv(var.c_str());
  if (named != nullptr && *named != '\0') return named;
  return "/dev/ttyS" + std::to_string(com_port - 1);
}

SerialLine::~SerialLine() { Close(); }

bool SerialLine::Open() {
  if (open_) return true;
  const std::string name = owns_fd_ ? path_ : "handle " + std::to_string(fd_);
  if (owns_fd_) {
    fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      open_problem_ = name + " cannot be opened (" + std::strerror(errno) + ")";
      return false;
    }
    // The descriptor is ours alone: O_NONBLOCK was only so the open does not wait for DCD.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  } else if (fd_ < 0 || fcntl(fd_, F_GETFL) < 0) {
    open_problem_ = name + (fd_ < 0 ? " is no descriptor" : " is not open (" + std::string(std::strerror(errno)) + ")");
    return false;
  }
  if (tcgetattr(fd_, &saved_) != 0) {
    open_problem_ = name + " is not a serial line (" + std::strerror(errno) + ")";
    if (owns_fd_) {
      close(fd_);
      fd_ = -1;
    }
    return false;
  }
  int bits = 0;
  // Modem-control lines are probed here, since the answer decides both CLOCAL below and whether
  // LookAtCarrier consults DCD.
  has_dcd_ = ioctl(fd_, TIOCMGET, &bits) == 0;

  line_ = saved_;
  line_.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
  line_.c_iflag |= IXON | IXOFF;
  line_.c_oflag &= ~OPOST;
  line_.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  line_.c_cflag &= ~(CSIZE | PARENB | HUPCL);
  line_.c_cflag |= CS8 | CREAD | CRTSCTS;
  if (has_dcd_) {
    line_.c_cflag &= ~CLOCAL;
  } else {
    line_.c_cflag |= CLOCAL;
  }
  // A read returns as soon as one byte is there. ReadOnce polls first, so it does not sit waiting
  // on an idle line.
  line_.c_cc[VMIN] = 1;
  line_.c_cc[VTIME] = 0;
  tcsetattr(fd_, TCSANOW, &line_);

  buffer_.clear();
  pos_ = 0;
  held_.clear();
  deadline_.Reset();
  lost_ = false;
  open_ = true;
  open_problem_.clear();
  return true;
}

void SerialLine::Close() {
  if (!open_) return;
  // Held output goes out first, while the descriptor is open and the raw settings still apply.
  Flush();
  termios back = saved_;
  if (owns_fd_) back.c_cflag &= ~HUPCL;  // the last close must not drop DTR
  tcsetattr(fd_, TCSANOW, &back);
  if (owns_fd_) {
    close(fd_);
    fd_ = -1;
  }
  open_ = false;
}

void SerialLine::Reopen() {
  Flush();
  if (open_) tcsetattr(fd_, TCSANOW, &line_);
}

void SerialLine::ReadOnce() {
  if (!open_ || lost_) return;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  // Input is tested before hang-up, so bytes that came in ahead of a hang-up are still collected.
  if (!(p.revents & POLLIN)) {
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
    return;
  }
  char chunk[kReadSize];
  const ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n > 0) {
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  } else if (n == 0 || !Transient(errno)) {
    lost_ = true;
  }
}

bool SerialLine::CharWaiting() {
  if (pos_ < buffer_.size()) return true;
  ReadOnce();
  return pos_ < buffer_.size();
}

int SerialLine::ReadChar() {
  // Zero also stands for an idle line, so a caller that must tell it from a received NUL asks
  // CharWaiting first.
  if (!CharWaiting()) return 0;
  return static_cast<unsigned char>(buffer_[pos_++]);
}

void SerialLine::PurgeInput() {
  buffer_.clear();
  pos_ = 0;
  if (open_) tcflush(fd_, TCIFLUSH);
}

bool SerialLine::CarrierLost() {
  if (lost_) return true;
  // With output held back the answer is left to the next Flush, which looks at the carrier itself.
  if (!open_ || !held_.empty()) return false;
  return LookAtCarrier();
}

bool SerialLine::LookAtCarrier() {
  if (has_dcd_) {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CD)) lost_ = true;
  }
  // No events are requested because poll reports hang-up, error and an invalid descriptor
  // regardless.
  pollfd p{fd_, 0, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = true;
  return lost_;
}

void SerialLine::SendText(std::string_view bytes) {
  if (!open_ || lost_) return;
  held_.append(bytes);
  if (held_.size() >= kHoldLimit) Flush();
}

void SerialLine::Flush() {
  if (held_.empty()) return;
  const std::string_view bytes = held_;
  size_t done = 0;
  deadline_.Restart();
  while (done < bytes.size() && !lost_ && !LookAtCarrier()) {
    if (deadline_.Expired()) {
      lost_ = true;  // the caller stopped reading: nothing more is written, the goodbye included
      break;
    }
    pollfd p{fd_, POLLOUT, 0};
    const int r = poll(&p, 1, deadline_.WaitMs(kFlowCheckMs));
    if (r < 0) {
      if (errno != EINTR) lost_ = true;
      continue;
    }
    if (r == 0) continue;  // held by flow control; look at the carrier again
    if (!(p.revents & POLLOUT)) {
      lost_ = true;
      break;
    }
    // If each write is taken whole, 2500 held bytes go out as 1024, 1024 and 452, with carrier and
    // deadline looked at before each.
    const size_t want = std::min(kWriteChunk, bytes.size() - done);
    const ssize_t n = write(fd_, bytes.data() + done, want);
    if (n > 0) {
      done += static_cast<size_t>(n);
      deadline_.Restart();
    } else if (n < 0 && !Transient(errno)) {
      lost_ = true;
    }
  }
  held_.clear();  // what a gone line did not take is dropped
}

void SerialLine::SetDtr(bool raise) {
  if (!open_) return;
  // Lowering DTR can make the modem hang up, so held output must leave first.
  if (!raise) Flush();
  int bit = TIOCM_DTR;
  ioctl(fd_, raise ? TIOCMBIS : TIOCMBIC, &bit);
}

}  // namespace kx
