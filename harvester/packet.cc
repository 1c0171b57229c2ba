#include "harvester/packet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/le.h"

namespace kx {

PacketReader::~PacketReader() { Close(); }

void PacketReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool PacketReader::Open(const std::string& path) {
  Close();
  buf_.clear();
  base_ = 0;
  begin_ = end_ = 0;
  eof_ = done_ = false;
  error_.clear();
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string(strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "not a plain file";
    Close();
    return false;
  }
  size_ = st.st_size;
  if (size_ < static_cast<int64_t>(kPacketHeaderSize)) {
    // No header, so no message: the packet is simply empty.
    base_ = size_;
    eof_ = true;
    return true;
  }
  base_ = static_cast<int64_t>(kPacketHeaderSize);
  if (lseek(fd_, base_, SEEK_SET) < 0) {
    error_ = std::string(strerror(errno));
    Close();
    return false;
  }
  return true;
}

bool PacketReader::Fill(size_t need) {
  while (end_ - begin_ < need) {
    if (eof_ || fd_ < 0) return false;
    int64_t left = size_ - (base_ + static_cast<int64_t>(end_));
    if (left <= 0) {
      eof_ = true;
      return false;
    }
    // Drop what was consumed, then make room for one more chunk, bounded by
    // what the file still holds.
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      base_ += static_cast<int64_t>(begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kChunk)));
    if (buf_.size() < end_ + want) buf_.resize(end_ + want);
    ssize_t n = read(fd_, buf_.data() + end_, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The file shrank or cannot be read: what was read is all there is.
      eof_ = true;
      return false;
    }
    end_ += static_cast<size_t>(n);
  }
  return true;
}

size_t PacketReader::FindNul(size_t from) {
  for (;;) {
    if (from < end_) {
      const void* hit = std::memchr(buf_.data() + from, 0, end_ - from);
      if (hit) return static_cast<size_t>(static_cast<const char*>(hit) - buf_.data());
    }
    // Keep the offsets relative to the message start across the buffer move.
    size_t rel = end_ - begin_;
    if (!Fill(rel + 1)) return std::string::npos;
    from = begin_ + rel;
  }
}

PacketStatus PacketReader::Stop(PacketStatus s, std::string why) {
  done_ = true;
  last_ = s;
  error_ = std::move(why);
  Close();
  return s;
}

PacketStatus PacketReader::Next(PackedMessage* m) {
  if (done_) return last_;
  if (!Fill(2)) {
    // A lone trailing byte is no type word: the packet ends there.
    return Stop(PacketStatus::kEnd, "");
  }
  uint16_t type = LeU16(std::string_view(buf_.data() + begin_, 2), 0);
  if (type == 0) return Stop(PacketStatus::kEnd, "");
  int64_t at = offset();
  if (type != kPackedMessageType && type != kOldMessageType) {
    return Stop(PacketStatus::kDamaged, "message type " + std::to_string(type) + " at byte " + std::to_string(at));
  }
  if (!Fill(kMessageBlockSize)) {
    return Stop(PacketStatus::kDamaged, "message header cut off at byte " + std::to_string(at));
  }
  // The four strings; positions are relative to the message start because
  // reading more may move the buffer.
  size_t ends[4];
  size_t from = kMessageBlockSize;
  bool last = false;  // the text ran to the end of the file
  for (size_t i = 0; i < 4; ++i) {
    size_t nul = FindNul(begin_ + from);
    if (nul == std::string::npos) {
      if (i < 3) return Stop(PacketStatus::kDamaged, "message at byte " + std::to_string(at) + " has no end");
      // The last message's text may end with the file instead of a NUL.
      nul = end_;
      last = true;
    }
    ends[i] = nul - begin_;
    from = ends[i] + 1;
  }
  const char* b = buf_.data() + begin_;
  m->offset = at;
  m->block = std::string_view(b, kMessageBlockSize);
  m->toName = std::string_view(b + kMessageBlockSize, ends[0] - kMessageBlockSize);
  m->fromName = std::string_view(b + ends[0] + 1, ends[1] - ends[0] - 1);
  m->subject = std::string_view(b + ends[1] + 1, ends[2] - ends[1] - 1);
  m->text = std::string_view(b + ends[2] + 1, ends[3] - ends[2] - 1);
  if (last) {
    // The view stays valid: nothing is read again, and the next call ends.
    begin_ = end_;
    done_ = true;
    last_ = PacketStatus::kEnd;
    error_.clear();
    Close();
  } else {
    begin_ += from;
  }
  return PacketStatus::kMessage;
}

}  // namespace kx
