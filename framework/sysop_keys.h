// The sysop's keys at the local console: time, level, flags, display, exit.
#pragma once

#include <cstdint>

#include "framework/session.h"

namespace kx {

// PC key codes (first byte + 256 x second byte) of the sysop keys.
enum SysopKey : int {
  kKeyUp = 0x4800,
  kKeyDown = 0x5000,
  kKeyLeft = 0x4B00,
  kKeyRight = 0x4D00,
  kKeyHome = 0x4700,
  kKeyF3 = 0x3D00,
  kKeyF4 = 0x3E00,
  kKeyF5 = 0x3F00,
  kKeyF7 = 0x4100,
  kKeyF8 = 0x4200,
  kKeyF9 = 0x4300,
  kKeyF10 = 0x4400,
  kKeyAltX = 0x2D00,
  kKeyAltN = 0x3100,
  kKeyEsc = 27,
};

// Acts on a key typed at the local keyboard (code as KeyCode gives it).
// True when the key ends the current input at once (ESC during a chat).
bool HandleSysopKey(Session& s, int code);
// Turns the local display on (the screen is kept and shown again, from a clear
// text window and a fresh status bar) or off, as F9 does.
void SetLocalDisplay(Session& s, bool on);
// Turns the local display off: the local screen is cleared and nothing more
// reaches the sysop's terminal until the display is turned on again.
void BlankLocalDisplay(Session& s);

}  // namespace kx
