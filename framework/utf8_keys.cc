#include "framework/utf8_keys.h"

#include "common/cp437.h"

namespace kx {

int Utf8Keys::Take(uint8_t byte) {
  if (need_ > 0) {
    if ((byte & 0xC0) != 0x80) {
      // The character broke off: it is dropped and this byte starts afresh.
      need_ = 0;
      int again = Take(byte);
      return again == kPending ? kPending : again;
    }
    ch_ = (ch_ << 6) | (byte & 0x3F);
    if (--need_ > 0) return kPending;
    // Overlong forms and surrogates are not characters.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ch_ < kLeast[length_] || ch_ > 0x10FFFF || (ch_ >= 0xD800 && ch_ <= 0xDFFF)) return kRefused;
    int code = UnicodeToCp437(ch_);
    return code < 0 ? kRefused : code;
  }
  if (byte < 0x80) return byte;
  if ((byte & 0xE0) == 0xC0) {
    need_ = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    need_ = 2;
  } else if ((byte & 0xF8) == 0xF0) {
    need_ = 3;
  } else {
    return kRefused;  // a stray continuation byte or no lead byte at all
  }
  length_ = need_ + 1;
  ch_ = byte & (0x3F >> need_);
  return kPending;
}

}  // namespace kx
