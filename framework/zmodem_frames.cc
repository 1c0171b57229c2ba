/*
 * Separates typed keys from Zmodem frames with a state machine fed one byte at a time. Take picks
 * its action by state_; a byte that cannot continue the form under way goes to Ground, which
 * returns to kGround and judges that byte afresh, so it can be a key or start another frame. Of
 * the bytes held back, only stars are ever returned as keys.
 */
#include "framework/zmodem_frames.h"

namespace kx {
namespace {

constexpr unsigned char kZdle = 0x18;
constexpr unsigned char kXon = 0x11;
constexpr unsigned char kBackspace = 0x08;
constexpr int kHexDigits = 14;     // type, four flag bytes and a CRC-16, two digits each
constexpr int kCrc16Bytes = 7;     // type, four flag bytes, CRC-16
constexpr int kCrc32Bytes = 9;     // type, four flag bytes, CRC-32

// Lower case only: an "A" among the digits ends the header and comes out as a key.
bool IsHexDigit(unsigned char b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f'); }

}  // namespace

std::string ZmodemFrames::Ground(unsigned char b) {
  state_ = State::kGround;
  if (b == '*') {
    state_ = State::kStars;
    stars_ = 1;
    return "";
  }
  if (b == kZdle) {
    state_ = State::kZdle;
    return "";
  }
  return std::string(1, static_cast<char>(b));
}

std::string ZmodemFrames::Take(unsigned char b) {
  switch (state_) {
    case State::kGround:
      return Ground(b);
    case State::kStars:
      if (b == '*') {
        // At most two stars are held. In "***" followed by ZDLE, the first is returned and the
        // other two go with the frame.
        if (stars_ < 2) {
          ++stars_;
          return "";
        }
        return "*";  // a third star is typing: the last two may still start a frame
      }
      if (b == kZdle) {
        stars_ = 0;
        state_ = State::kZdle;
        return "";
      }
      {
        std::string keys(static_cast<size_t>(stars_), '*');
        stars_ = 0;
        return keys + Ground(b);
      }
    case State::kZdle:
      if (b == 'B') {
        state_ = State::kHex;
        left_ = kHexDigits;
      } else if (b == 'A' || b == 'C') {
        state_ = State::kBinary;
        left_ = b == 'A' ? kCrc16Bytes : kCrc32Bytes;
      } else if (b == kZdle || b == kBackspace) {
        state_ = State::kCancel;
      } else {
        return Ground(b);  // a lone Ctrl-X: the key after it is a key
      }
      return "";
    case State::kHex:
      if (!IsHexDigit(b)) return Ground(b);  // no header after all
      if (--left_ == 0) state_ = State::kHexEnd;
      return "";
    case State::kHexEnd:
      // The mask drops bit 7, so 0x8a counts as LF.
      if ((b & 0x7F) == '\r') return "";
      if ((b & 0x7F) == '\n') {
        state_ = State::kHexTail;
        return "";
      }
      return Ground(b);
    case State::kHexTail:
      // XON is optional: after a header without one, "Q" reaches Ground and is kept.
      if (b == kXon) {
        state_ = State::kGround;
        return "";
      }
      return Ground(b);
    case State::kBinary:
      if (b == kZdle) {
        state_ = State::kBinaryEscape;
        return "";
      }
      if (--left_ == 0) state_ = State::kGround;
      return "";
    case State::kBinaryEscape:
      // An escaped pair counts as one header byte, so left_ drops here and not at the ZDLE.
      state_ = --left_ == 0 ? State::kGround : State::kBinary;
      return "";
    case State::kCancel:
      if (b == kZdle || b == kBackspace) return "";
      return Ground(b);
  }
  return "";
}

// A ZDLE arriving after this still starts a frame from kGround, but its stars have already gone
// out as keys.
std::string ZmodemFrames::Settle() {
  if (state_ != State::kStars) return "";
  std::string keys(static_cast<size_t>(stars_), '*');
  stars_ = 0;
  state_ = State::kGround;
  return keys;
}

void ZmodemFrames::Reset() {
  state_ = State::kGround;
  stars_ = 0;
  left_ = 0;
}

}  // namespace kx
