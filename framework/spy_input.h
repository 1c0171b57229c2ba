// What a sysop watching a node over its console socket types: raw terminal bytes
// decoded into PC key strings, with the keys the socket may not pass taken out.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "framework/key_decoder.h"

namespace kx {

// The detach key (Ctrl-]).
constexpr char kSpyDetachKey = 0x1D;
// What `kestrix --spy N` sends first on the console socket: it comes to watch.
// A peer that closes without a byte (the node listing) only looked.
inline constexpr std::string_view kSpyHello = "kxspy attach\n";

// Incremental decoder of one attached sysop's bytes.
class SpyInput {
 public:
  // Decodes bytes. Ctrl-] asks to detach: the bytes before it are decoded, those
  // after it (and every later Feed) are dropped until Reset.
  void Feed(std::string_view bytes);
  // True when an ESC waits to see whether a sequence follows it.
  bool PendingEscape() const { return decoder_.PendingEscape(); }
  // Settles a pending ESC as a key of its own (no byte followed it in time).
  void SettleEscape();
  // True when a key may be read.
  bool HasKey() const { return !keys_.empty(); }
  // The next key the door may take, or "" when none.
  std::string NextKey();
  // Keys taken out since the last call, as their PC key strings (F5: a shell).
  std::deque<std::string> TakeRefused();
  // True once Ctrl-] arrived.
  bool detach() const { return detach_; }
  // Drops every key and half-decoded sequence (the peer left or the door was busy).
  void Reset();

 private:
  void Collect();

  KeyDecoder decoder_;
  std::deque<std::string> keys_;
  std::deque<std::string> refused_;
  bool detach_ = false;
};

// A readable name for a PC key string ("F8", "Up", "Alt-X", "'a'", "0x1B").
std::string KeyName(std::string_view key);

}  // namespace kx
