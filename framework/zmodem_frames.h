// Zmodem frames in the caller's typing: a caller's terminal sends them at a
// prompt when its file-transfer program starts by itself (a download it thinks
// is coming, a stray receive command) and when it gives up. They are
// recognised in the caller's bytes and dropped whole, so that none of their
// bytes is taken for a key.
//
// Forms (ZDLE is CAN, 0x18):
//   hex header     '*' '*' ZDLE 'B', 14 hex digits, CR LF (either may have bit
//                  7 set), then XON (0x11) but after some frame types;
//   binary header  '*' ZDLE 'A' and 7 bytes (CRC-16), or '*' ZDLE 'C' and 9
//                  bytes (CRC-32), any of them escaped as ZDLE + byte;
//   cancel run     ZDLE repeated, with the backspaces sent after it.
#pragma once

#include <string>

namespace kx {

// Filters the caller's bytes, one at a time.
class ZmodemFrames {
 public:
  // Takes one byte; returns the bytes that are keys after all: none while a
  // frame, or what may start one, is held.
  std::string Take(unsigned char b);
  // No byte follows for now: stars held as a possible frame start are keys
  // after all (returned); a frame under way stays under way.
  std::string Settle();
  // Forgets whatever is held.
  void Reset();

 private:
  std::string Ground(unsigned char b);

  enum class State { kGround, kStars, kZdle, kHex, kHexEnd, kHexTail, kBinary, kBinaryEscape, kCancel };
  State state_ = State::kGround;
  int stars_ = 0;  // held '*' bytes
  int left_ = 0;   // bytes of the header still to come
};

}  // namespace kx
