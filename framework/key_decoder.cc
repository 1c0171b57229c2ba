/*
 * Decodes terminal input one byte at a time with a state machine, so a sequence may be cut
 * anywhere between calls. Byte picks the handling by state: plain bytes go to Ground, which queues
 * a key or starts a sequence, and a completed sequence goes to FinishCsi or FinishSs3, which look
 * up a scan code and queue it through Extended. Keys leave in order through NextKey. A lone ESC
 * cannot be told from the start of a sequence by its bytes, so the caller has to settle it with
 * FlushEscape once nothing more arrives.
 */
#include "framework/key_decoder.h"

#include <algorithm>

#include "common/cp437.h"

namespace kx {
namespace {

constexpr unsigned char kEsc = 0x1B;

// PC scan codes.
constexpr int kUp = 0x48, kDown = 0x50, kRight = 0x4D, kLeft = 0x4B;
constexpr int kHome = 0x47, kEnd = 0x4F, kInsert = 0x52, kDelete = 0x53;
constexpr int kPageUp = 0x49, kPageDown = 0x51;
constexpr int kF1 = 0x3B;  // F1..F10 are consecutive
// These do not follow on from F10, which is 0x44, so they cannot be reached by counting from kF1.
constexpr int kF11 = 0x85, kF12 = 0x86;

// Alt scan code for a letter, by the PC keyboard's rows.
int AltScan(unsigned char letter) {
  static constexpr char kRow1[] = "qwertyuiop";
  static constexpr char kRow2[] = "asdfghjkl";
  static constexpr char kRow3[] = "zxcvbnm";
  const char c = static_cast<char>(letter | 0x20);
  for (int i = 0; kRow1[i]; ++i) if (kRow1[i] == c) return 0x10 + i;
  for (int i = 0; kRow2[i]; ++i) if (kRow2[i] == c) return 0x1E + i;
  for (int i = 0; kRow3[i]; ++i) if (kRow3[i] == c) return 0x2C + i;
  return -1;
}

bool IsLetter(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// Scan code of a letter-final cursor key (CSI or SS3), or -1.
int CursorKey(unsigned char final_byte) {
  switch (final_byte) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    default: return -1;
  }
}

// Scan code of ESC [ n ~, or -1.
int TildeKey(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 4: case 8: return kEnd;
    case 2: return kInsert;
    case 3: return kDelete;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + (n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return -1;
  }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  // The cast matters where char is signed: bytes above 127 would turn negative and miss the range
  // tests.
  for (char c : bytes) Byte(static_cast<unsigned char>(c));
}

// No queued key is ever an empty string, so "" can only mean that none is waiting.
std::string KeyDecoder::NextKey() {
  if (keys_.empty()) return "";
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool KeyDecoder::PendingEscape() const {
  // A half-read UTF-8 character is left out on purpose: it holds no ESC, and FlushEscape must
  // leave it to be completed.
  return state_ == State::kEscape || state_ == State::kCsi || state_ == State::kCsiBracket ||
         state_ == State::kSs3;
}

void KeyDecoder::FlushEscape() {
  // In the SS3 state nparams_ is only a flag for digits seen. ESC O alone is Alt-O, while ESC O 5
  // settles as a plain ESC, like a partial CSI sequence.
  if (state_ == State::kSs3 && nparams_ == 0) {
    Extended(AltScan('o'));
  } else if (PendingEscape()) {
    keys_.push_back("\x1b");
  } else {
    return;
  }
  state_ = State::kGround;
}

void KeyDecoder::Reset() {
  keys_.clear();
  // The parameter and UTF-8 fields need no clearing, as each is set again when its state is
  // entered.
  state_ = State::kGround;
  after_cr_ = false;
}

void KeyDecoder::Extended(int scan) {
  std::string key(1, '\0');
  key += static_cast<char>(scan);
  keys_.push_back(std::move(key));
}

void KeyDecoder::Byte(unsigned char b) {
  switch (state_) {
    case State::kGround:
      Ground(b);
      return;
    case State::kEscape:
      if (b == '[') {
        state_ = State::kCsi;
        first_param_ = 0;
        nparams_ = 0;
        odd_ = false;
        return;
      }
      if (b == 'O') {
        state_ = State::kSs3;
        nparams_ = 0;
        return;
      }
      // The state goes back to ground before Ground runs, because Ground may start a new sequence:
      // ESC ESC [ A gives an ESC key and then Up.
      state_ = State::kGround;
      if (IsLetter(b)) {
        Extended(AltScan(b));
        return;
      }
      // ESC before anything else was an ESC key of its own.
      keys_.push_back("\x1b");
      Ground(b);
      return;
    case State::kCsi:
      // Only a bracket directly after ESC [ opens the Linux console form of F1 to F5; later it
      // counts as a final byte.
      if (b == '[' && nparams_ == 0 && !odd_) {
        state_ = State::kCsiBracket;
        return;
      }
      if (b >= '0' && b <= '9') {
        if (nparams_ == 0) nparams_ = 1;
        // Only the first parameter is kept, and the cap at 9999 stops a long run of digits from
        // overflowing.
        if (nparams_ == 1) first_param_ = std::min(first_param_ * 10 + (b - '0'), 9999);
        return;
      }
      if (b == ';') {
        // A semicolon with nothing before it means an empty first parameter, so the count goes
        // straight to 2. Later code only asks whether there is more than one, so stopping at 100
        // loses nothing.
        nparams_ = std::min(nparams_ + (nparams_ == 0 ? 2 : 1), 100);
        return;
      }
      if ((b >= 0x3A && b <= 0x3F) || (b >= 0x20 && b <= 0x2F)) {
        // Reading goes on to the final byte, so the whole sequence disappears instead of leaving
        // its tail as typed text.
        odd_ = true;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
        FinishCsi(b);
        return;
      }
      // Not part of any sequence: the partial sequence is dropped.
      state_ = State::kGround;
      // The interrupting byte still counts: ESC [ 1 followed by CR gives Enter.
      Ground(b);
      return;
    case State::kCsiBracket:
      state_ = State::kGround;
      if (b >= 'A' && b <= 'E') {
        Extended(kF1 + (b - 'A'));
      } else if (b < 0x40 || b > 0x7E) {
        Ground(b);
      }
      return;
    case State::kSs3:
      if ((b >= '0' && b <= '9') || b == ';') {
        nparams_ = 1;  // modifier digits, as in ESC O 5 A
        return;
      }
      state_ = State::kGround;
      if (b >= 0x40 && b <= 0x7E) {
        FinishSs3(b);
      } else {
        Ground(b);
      }
      return;
    case State::kUtf8:
      if ((b & 0xC0) == 0x80) {
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 x 64 + 0x29 =
        // 0xE9.
        utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
        if (--utf8_left_ == 0) {
          state_ = State::kGround;
          const int code = UnicodeToCp437(utf8_value_);
          if (code >= 0x80) keys_.push_back(std::string(1, static_cast<char>(code)));
        }
        return;
      }
      // A broken character is dropped; the byte starts afresh.
      state_ = State::kGround;
      Ground(b);
      return;
  }
}

void KeyDecoder::Ground(unsigned char b) {
  // The flag is cleared for every byte and set again only by CR, so just an LF directly after CR
  // is swallowed. A lone LF counts as Enter.
  const bool after_cr = after_cr_;
  after_cr_ = false;
  if (b == kEsc) {
    state_ = State::kEscape;
    return;
  }
  if (b == '\r') {
    keys_.push_back("\r");
    after_cr_ = true;
    return;
  }
  if (b == '\n') {
    if (!after_cr) keys_.push_back("\r");
    return;
  }
  if (b == 0) return;  // NUL after CR is padding; a lone NUL is no key either
  if (b == 0x7F || b == 0x08) {
    keys_.push_back("\x08");
    return;
  }
  if (b < 0x80) {
    keys_.push_back(std::string(1, static_cast<char>(b)));
    return;
  }
  // The number of leading one bits in the first byte tells how many continuation bytes follow; the
  // mask keeps the value bits.
  if ((b & 0xE0) == 0xC0) {
    utf8_value_ = b & 0x1F;
    utf8_left_ = 1;
  } else if ((b & 0xF0) == 0xE0) {
    utf8_value_ = b & 0x0F;
    utf8_left_ = 2;
  } else if ((b & 0xF8) == 0xF0) {
    utf8_value_ = b & 0x07;
    utf8_left_ = 3;
  } else {
    return;  // a stray continuation or invalid byte
  }
  state_ = State::kUtf8;
}

// Modifiers are read but dropped, so Ctrl-Up arrives as Up. With several parameters a letter
// counts as a cursor key only if the first is 1.
void KeyDecoder::FinishCsi(unsigned char final_byte) {
  if (odd_) return;
  int scan = -1;
  if (final_byte == '~') {
    scan = TildeKey(first_param_);
  } else if (nparams_ <= 1 || first_param_ == 1) {
    // ESC [ A, and the modified form ESC [ 1 ; 5 A.
    scan = CursorKey(final_byte);
  }
  if (scan >= 0) Extended(scan);
}

void KeyDecoder::FinishSs3(unsigned char final_byte) {
  int scan = CursorKey(final_byte);
  if (final_byte >= 'P' && final_byte <= 'S') scan = kF1 + (final_byte - 'P');
  if (scan >= 0) Extended(scan);
}

}  // namespace kx
