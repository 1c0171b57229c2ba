// The caller's typing when the caller's terminal speaks UTF-8: the bytes of one
// character are gathered, across reads, and the character taken as its CP437 code.
#pragma once

#include <cstdint>

namespace kx {

// Turns the caller's bytes into CP437 codes one byte at a time.
class Utf8Keys {
 public:
  // What Take returns while a character is still arriving.
  static constexpr int kPending = -1;
  // What Take returns for a character that has no CP437 code or a broken sequence.
  static constexpr int kRefused = -2;

  // Takes the next byte: an ASCII byte is returned as it is; the last byte of a
  // character returns the character's CP437 code, or kRefused.
  int Take(uint8_t byte);
  // Forgets a character not yet complete.
  void Reset() { need_ = 0; }

 private:
  int need_ = 0;      // continuation bytes still to come
  int length_ = 0;    // bytes of the character being read
  char32_t ch_ = 0;   // its value so far
};

// True for the CP437 letters a caller may type above 127: 0x80-0xA5 (the
// accented letters and their capitals) and 0xE1 (sharp s).
inline bool IsCp437Letter(int code) { return (code >= 0x80 && code <= 0xA5) || code == 0xE1; }

}  // namespace kx
