// Turns the bytes a terminal sends for keys into PC key strings: an ordinary key
// is its CP437 character, an extended key is NUL followed by its scan code.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace kx {

// Incremental decoder of terminal key input (VT/xterm/Linux console sequences, UTF-8 text).
class KeyDecoder {
 public:
  // Decodes bytes; a sequence split across calls is completed by the next one.
  void Feed(std::string_view bytes);
  // True when a decoded key is waiting.
  bool HasKey() const { return !keys_.empty(); }
  // The next decoded key, or "" when none.
  std::string NextKey();
  // True when an ESC (maybe with part of a sequence) waits to see what follows.
  bool PendingEscape() const;
  // Settles a pending ESC as a key of its own (ESC O settles as Alt-O): call when no
  // byte followed it within a short time.
  void FlushEscape();
  // Drops every decoded key and any half-decoded input.
  void Reset();

 private:
  void Byte(unsigned char b);
  void Ground(unsigned char b);
  void FinishCsi(unsigned char final_byte);
  void FinishSs3(unsigned char final_byte);
  void Extended(int scan);

  enum class State { kGround, kEscape, kCsi, kCsiBracket, kSs3, kUtf8 };
  State state_ = State::kGround;
  std::deque<std::string> keys_;
  bool after_cr_ = false;  // the last byte was CR, so LF or NUL right after it is dropped
  // CSI collection.
  int first_param_ = 0;
  int nparams_ = 0;
  bool odd_ = false;  // private marker or intermediate seen: not a key sequence
  // UTF-8 collection.
  char32_t utf8_value_ = 0;
  int utf8_left_ = 0;
};

}  // namespace kx
