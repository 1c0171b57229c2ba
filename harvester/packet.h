// Reading FidoNet packets (FTS-0001) as sent by the echomail network: a 58-byte
// packet header, skipped unread, then packed messages one after another:
//   offset 0  message type, 16-bit little-endian: 2 (or the older 1) is a
//             message, 0 ends the packet
//   2..33     origin/destination node and net, attribute, cost, date and time
//   34        recipient name, sender name, subject, text: each up to a NUL byte
// The next message starts right after the text's NUL.
//
// Packets are foreign input. The reader never trusts them: strings have no
// length limit but are found in what the file holds, read through a buffer that
// never grows past the file's size. The text of the last message may end with
// the file instead of its NUL; a packet that is cut short before a message's
// text, lacks any other NUL, or holds a type word other than 0, 1 and 2 ends as
// damaged, and the message it was in is never handed out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

inline constexpr size_t kPacketHeaderSize = 58;
// The fixed part of a packed message, type word included.
inline constexpr size_t kMessageBlockSize = 34;
inline constexpr uint16_t kPackedMessageType = 2;
// The type word of older packers' messages, read the same way.
inline constexpr uint16_t kOldMessageType = 1;

// One whole packed message. The views point into the reader's buffer and stay
// valid until the next call of Next() or Open().
struct PackedMessage {
  int64_t offset = 0;       // byte offset of the type word in the file (from 0)
  std::string_view block;   // the 34-byte fixed part
  std::string_view toName;  // recipient
  std::string_view fromName;
  std::string_view subject;
  std::string_view text;  // the body, lines ended by CR LF or CR
};

// What Next() found.
enum class PacketStatus {
  kMessage,  // a whole message
  kEnd,      // type word 0, or the end of the file where a type word would be
  kDamaged,  // a bad type word, or a message cut off before its text
};

// Reads the messages of one packet file in order.
class PacketReader {
 public:
  // Largest read at once; a message longer than this grows the buffer, never
  // past the bytes the file still holds.
  static constexpr size_t kChunk = 1 << 20;

  PacketReader() = default;
  ~PacketReader();
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  // Opens a plain file (a symbolic link, FIFO or device is refused) and skips
  // the packet header; false with error() when it cannot be opened.
  bool Open(const std::string& path);
  // The next message; after kEnd or kDamaged every call returns the same.
  PacketStatus Next(PackedMessage* m);
  // Why Open() failed or the packet was damaged, for the sysop.
  const std::string& error() const { return error_; }
  // Byte offset (from 0) of the next message to read.
  int64_t offset() const { return base_ + static_cast<int64_t>(begin_); }
  void Close();

 private:
  // Makes at least `need` bytes from begin_ available when the file holds them;
  // false when it does not.
  bool Fill(size_t need);
  // Index in buf_ of the first NUL at or after from, reading more as needed;
  // npos when the file ends first.
  size_t FindNul(size_t from);
  PacketStatus Stop(PacketStatus s, std::string why);

  int fd_ = -1;
  int64_t size_ = 0;   // file size at open: nothing beyond it is read
  int64_t base_ = 0;   // file offset of buf_[0]
  std::string buf_;    // bytes buf_[0, end_) are file bytes base_.. base_+end_
  size_t begin_ = 0;   // start of the next message in buf_
  size_t end_ = 0;
  bool eof_ = false;   // nothing more can be read
  bool done_ = false;
  PacketStatus last_ = PacketStatus::kEnd;
  std::string error_;
};

}  // namespace kx
