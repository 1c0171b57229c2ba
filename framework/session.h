// The door run's shared state: the caller record, the framework's console
// state, and the platform pieces (clock, line, keyboard, local console, waits).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dropfiles/caller_info.h"
#include "framework/caller_line.h"
#include "framework/clock.h"
#include "framework/keyboard.h"
#include "framework/local_console.h"
#include "framework/utf8_keys.h"
#include "framework/zmodem_frames.h"
#include "framework/waiter.h"

namespace kx {

// The framework's own state for the door run.
struct ConsoleState {
  int16_t cursorRow = 1;
  int16_t cursorCol = 1;
  std::string inputText;
  int16_t skipInputNewline = 0;
  int16_t lastKeyCode = 0;
  int32_t lastKeySeconds = 0;
  int16_t keyboardTimeoutSeconds = 300;
  int16_t minutesInDoor = 0;
  int16_t clockMinute = 0;
  int16_t fossilStatus = 0;
  int16_t helpLineShown = 0;
  int16_t chatActive = 0;
  int16_t lastErrorCode = 0;
  int32_t lastErrorLocation = 0;
  // 1 when the last GetInput ended on its time-out (its answer is then empty).
  int16_t inputTimedOut = 0;
  // What was typed at that prompt before its time-out.
  std::string typedBeforeTimeout;
};

// One door run. The platform pointers are owned elsewhere and outlive the session.
struct Session {
  CallerInfo caller;
  ConsoleState con;
  Clock* clock = nullptr;
  CallerLine* line = nullptr;
  Keyboard* keyboard = nullptr;
  LocalConsole* local = nullptr;
  Waiter* waiter = nullptr;

  // The door's command line after the program name, words joined by blanks.
  std::string commandLine;
  // Armed while a lost carrier must end the call (HandleCarrierLoss).
  bool carrierArmed = false;
  // Set once HandleCarrierLoss has started, so the exit does not re-enter it.
  bool carrierGone = false;
  // The ClockSeconds value at which the 30-second status refresh last ran.
  int32_t statusSecondShown = -1;
  // The line is open (OpenPort succeeded).
  bool portOpen = false;
  // The caller's terminal scrolls rows 1-24 only (set for ANSI callers, reset at exit).
  bool callerScrollRegion = false;
  // The caller's terminal shows UTF-8: every byte 0x80-0xFF sent becomes its glyph,
  // and the caller's UTF-8 typing is decoded.
  bool callerUtf8 = false;
  // The column of the last cursor report the ANSI probe got; 0 when none.
  int ansiReportCol = 0;
  // A UTF-8 character the caller has sent part of.
  Utf8Keys utf8Keys;
  // Bytes the caller typed while a display file was sent, read before the line's
  // own by the next prompt.
  std::string typeAhead;
  // Zmodem frames are dropped from the caller's bytes before they are keys;
  // the keys the filter gave back wait here.
  ZmodemFrames zmodemFrames;
  std::string unframedKeys;
  // Where a plain (non-ANSI) caller's cursor is, from the bytes sent to it.
  int16_t plainRow = 1;
  int16_t plainCol = 1;

  // Makes the driver for the line the caller record names; used when `line` is
  // not set yet. The result is kept in ownedLine.
  std::function<std::unique_ptr<CallerLine>(Session&)> lineFactory;
  std::unique_ptr<CallerLine> ownedLine;
  // Attaches the sysop's terminal (the program's part; only the first call acts):
  // called once the drop file is read and the line is known, before anything is
  // shown on the local console, and by every early error before it shows itself.
  std::function<void(Session&)> onCallerKnown;
  // The sysop's readable lines about the errors of this run (each ended by a
  // line feed), for the program's standard error once the terminal is given back.
  std::string sysopReport;
  // Runs an interactive command interpreter on the sysop's terminal, in the modes
  // the sysop had before the door, and returns once it has ended. Set by the
  // program when the sysop has a terminal; while unset the shell key does nothing.
  std::function<void(Session&)> runSysopShell;
  // The local display is on only because a sysop watches over the console
  // socket (the drop file had it off): the drop file is written back as it came.
  bool displayLitForSpy = false;
};

// Seconds since midnight of the wall clock now.
int32_t ClockSeconds(Session& s);
// Seconds from `from` (a ClockSeconds value) to now, counting across midnight.
int32_t SecondsSince(Session& s, int32_t from);
// Minutes since midnight now.
int16_t MinuteOfDay(Session& s);
// Shows pending local output, then sleeps ms; input from `sources` ends it early.
// True when input ended it.
bool Pause(Session& s, int ms, int sources = kWaitNothing);
// True when one of the command line's words is LOCAL, in any case (a path
// holding "local", such as /usr/local/..., is no local call).
bool CommandLineSaysLocal(const Session& s);
// True when one of the command line's blank-separated words is `word` in any case.
bool CommandLineHasWord(const Session& s, std::string_view word);
// True when the caller is, or before the drop file is read may be, on the door's
// stdin and stdout: not with LOCAL, and not on a line the drop file names (a
// serial port or an inherited socket); before then, with /FD or a DOOR32.SYS.
bool CallerMayBeOnStdio(const Session& s);
// Shows the early error's screens on the sysop's terminal: attaches it first.
void AttachSysopTerminal(Session& s);

}  // namespace kx
