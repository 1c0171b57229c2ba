#include "framework/input.h"

#include <algorithm>
#include <vector>

#include "framework/display.h"
#include "framework/exit.h"
#include "framework/clreol.h"
#include "framework/status_line.h"
#include "framework/stdio_line.h"
#include "framework/sysop_keys.h"

namespace kx {
namespace {

constexpr int kMaxWrappedLines = 20;
// Longest sleep of the input loop; short enough that no whole second goes unseen.
constexpr int kPollSliceMs = 500;

bool IsLocal(const Session& s) { return s.caller.localMode == 1; }

// Moves the cursor on both sides without writing anything.
void PlaceCursor(Session& s) { DisplayText(s, "", 15, 0, 0, 0, s.con.cursorRow, s.con.cursorCol, 0, 0, 0, 0); }

void Echo(Session& s, std::string_view text, int fg, int bg) { DisplayText(s, text, fg, bg, 0, 0, 0, 0, 0, 0, 0, 0); }

// A byte from the caller as the character the door acts on: a UTF-8 caller's
// characters are gathered and taken as their CP437 codes (0 while one is still
// arriving, and for one code page 437 lacks); 0 stays 0.
int CallerCharacter(Session& s, int byte) {
  if (byte == 0 || !s.callerUtf8) return byte;
  int code = s.utf8Keys.Take(static_cast<uint8_t>(byte));
  return code < 0 ? 0 : code;
}

// The caller's next byte as the door reads keys: type-ahead first, then the
// line, with Zmodem frames dropped whole; 0 when none is waiting.
int NextCallerByte(Session& s) {
  for (;;) {
    if (!s.unframedKeys.empty()) {
      const int c = static_cast<unsigned char>(s.unframedKeys.front());
      s.unframedKeys.erase(0, 1);
      return c;
    }
    int b = 0;
    if (!s.typeAhead.empty()) {
      b = static_cast<unsigned char>(s.typeAhead.front());
      s.typeAhead.erase(0, 1);
    } else {
      b = s.line->ReadChar();
    }
    s.unframedKeys = b == 0 ? s.zmodemFrames.Settle() : s.zmodemFrames.Take(static_cast<unsigned char>(b));
    if (b == 0 && s.unframedKeys.empty()) return 0;
  }
}

}  // namespace

// Packs the key with its first byte low and its second byte high: "A" gives 65, and the bytes 0
// and 59 give 256 * 59 = 15104. An empty key gives 0.
int16_t KeyCode(Session& s, std::string_view key) {
  int code = 0;
  if (!key.empty()) code = static_cast<unsigned char>(key[0]);
  if (key.size() > 1) code += 256 * static_cast<unsigned char>(key[1]);
  s.con.lastKeyCode = static_cast<int16_t>(code);
  return s.con.lastKeyCode;
}

void FlushInput(Session& s, int which) {
  if (which != 2) {
    s.typeAhead.clear();
    s.unframedKeys.clear();
    s.zmodemFrames.Reset();
  }
  if (which != 2 && s.line && s.portOpen) s.line->PurgeInput();
  if (which != 1 && s.keyboard) s.keyboard->Flush();
}

void NoteActivity(Session& s) {
  s.con.lastKeySeconds = ClockSeconds(s);
  s.con.inputTimedOut = 0;
}

bool OpenCallerLine(Session& s) {
  if (!s.line) return false;
  // A write the caller does not take gives up after the keyboard time-out,
  // on the session's clock.
  if (s.con.keyboardTimeoutSeconds < 60) s.con.keyboardTimeoutSeconds = 300;
  s.line->SetSendTimeout(s.clock, int64_t{s.con.keyboardTimeoutSeconds} * 1000);
  bool ok = s.line->Open();
  s.con.fossilStatus = ok ? 0x1954 : 0;
  s.portOpen = ok;
  return ok;
}

void HandleCarrierLoss(Session& s) {
  s.carrierArmed = false;
  s.carrierGone = true;
  if (s.line && s.line->SendTimedOut())
    s.sysopReport += "kestrix: the caller's line took nothing sent to it for " +
                     std::to_string(s.con.keyboardTimeoutSeconds) +
                     " seconds (the caller stopped reading): the call ended as a lost carrier\n";
  if (s.caller.screenOn == -1) {
    // Only the sysop sees this: the caller is gone.
    int16_t local = s.caller.localMode;
    s.caller.localMode = 1;
    ClearScreen(s, 0);
    DisplayText(s, "Carrier lost ...", 12, 0, 0, 0, 10, 20, 0, 0, 0, 0);
    DisplayText(s, " Loading " + s.caller.bbsName, 11, 0, 0, 0, 0, 0, 1, 0, 0, 0);
    s.caller.localMode = local;
  }
  ExitDoor(s, "N");
}

// Checks idle time first, then the remaining minutes, then the idle reopening of the line. A
// lastKeySeconds below 1 counts as not set and starts the idle time now.
void CheckTimeLimits(Session& s, int32_t& lastKeySeconds) {
  if (lastKeySeconds < 1) lastKeySeconds = ClockSeconds(s);
  int32_t idle = SecondsSince(s, lastKeySeconds);
  // A limit below one minute is replaced by five minutes, so an unset 0 does not end the call at
  // once.
  if (s.con.keyboardTimeoutSeconds < 60) s.con.keyboardTimeoutSeconds = 300;
  if (idle > s.con.keyboardTimeoutSeconds) {
    int32_t t = s.con.keyboardTimeoutSeconds;
    NewLines(s, 2);
    // The remainder is turned into hundredths of a minute: 90 seconds gives 1 and 30 * 100 / 60 =
    // 50, shown as 1.50.
    DisplayText(s,
                "Keyboard timeout after " + std::to_string(t / 60) + "." + std::to_string((t % 60) * 100 / 60) +
                    " minutes . . .",
                12, 0, 0, 1, 0, 0, 1, 1, 0, 1);
    Pause(s, 3000);
    ExitDoor(s, "Y");
  }
  // The call ends while one minute is still left, not at zero.
  if (s.caller.minutesRemaining < 2) {
    NewLines(s, 1);
    DisplayText(s, "Sorry, but your time has expired!", 12, 0, 0, 1, 0, 0, 1, 1, 0, 1);
    ExitDoor(s, "Y");
  }
  if (s.local && s.caller.screenOn == -1) s.local->MoveCursor(s.con.cursorRow, s.con.cursorCol);
  bool remote = s.caller.connectRate != "LOCAL" || s.caller.localMode == 0;
  // Each window is six seconds wide, so the half-second polls cannot step over it, and the line
  // may be reopened more than once inside it.
  bool in_window = (idle >= 50 && idle <= 55) || (idle >= 110 && idle <= 115);
  if (remote && in_window && s.line && s.portOpen) {
    // The idle re-initialisation of the line. Our drivers re-apply their settings
    // without closing anything, so the call is never dropped; the settling pause
    // ends early when the caller types.
    s.carrierArmed = false;
    s.line->Reopen();
    Pause(s, 2000, kWaitLine);
    if (s.caller.useFossil == 1 && s.con.fossilStatus != 0x1954) {
      ClearScreen(s, 0);
      DisplayText(s, "Fossil driver not initialized!", 12, 0, 1, 0, 10, 0, 1, 1, 0, 1);
      Pause(s, 5000);
      ExitDoor(s, "Y");
    }
    // The carrier flag is armed again only when the carrier survived the reopening; otherwise the
    // call ends here.
    if (!s.line->CarrierLost()) {
      s.carrierArmed = true;
      s.caller.localMode = 0;
    } else {
      HandleCarrierLoss(s);
    }
  }
}

void GetInput(Session& s, int maxLength, int32_t timeoutSeconds, int echoFg, int echoBg, int autoReturn,
              std::string_view prompt, int promptFg, int promptBg, int row, int col, int echo) {
  ConsoleState& con = s.con;
  if (s.local) s.local->ShowCursor(true);
  con.inputText.clear();
  // A prompt shown again after a time-out is no sign of life: the idle clock
  // keeps running from the caller's last key.
  if (con.inputTimedOut == 0) con.lastKeySeconds = ClockSeconds(s);
  con.inputTimedOut = 0;
  con.typedBeforeTimeout.clear();
  // The time-out counts from the prompt or the last key, whichever is later.
  int32_t keySeconds = ClockSeconds(s);
  // A full answer waits for Enter; only one-key prompts answer at once.
  if (maxLength != 1) autoReturn = 0;
  int startCol = con.cursorCol;
  std::vector<std::string> wrapped;
  size_t wrappedTotal = 0;
  DisplayText(s, prompt, promptFg, promptBg, 0, 0, row, col, 0, 0, 0, 1);

  for (;;) {
    CheckTimeLimits(s, con.lastKeySeconds);
    int32_t now = ClockSeconds(s);
    if (now % 30 == 0) {
      if (s.statusSecondShown != now) {
        ShowStatusLine(s);
        s.statusSecondShown = now;
      }
    } else {
      s.statusSecondShown = -1;
    }
    if (!IsLocal(s) && s.line && s.portOpen && (s.line->CarrierLost() || HangupSignalled())) HandleCarrierLoss(s);
    // A local call has only the sysop's terminal: losing it ends the call the same way.
    if (IsLocal(s) && (HangupSignalled() || (s.keyboard && s.keyboard->Lost()))) HandleCarrierLoss(s);

    int serial = 0;
    if (!IsLocal(s) && s.line && s.portOpen) {
      serial = NextCallerByte(s);
      if (s.caller.useFossil == 1 && serial == '*') serial = 0;
      if (serial == 127) serial = 8;  // today's terminals send DEL for backspace
      serial = CallerCharacter(s, serial);
    }
    std::string key = s.keyboard ? s.keyboard->ReadKey() : "";
    bool got_anything = serial != 0 || !key.empty();

    int ch = 0;  // the character this poll acts on
    if (key.size() == 1) ch = static_cast<unsigned char>(key[0]);
    else if (key.empty()) ch = serial;

    if (ch == 8 || ch == 13) keySeconds = ClockSeconds(s);
    if (ch == 8) {
      if (!con.inputText.empty()) {
        if (con.cursorCol > 1) {
          --con.cursorCol;
        } else if (con.cursorRow > 1) {
          --con.cursorRow;
          con.cursorCol = 80;
        }
        if (s.caller.screenOn == -1 && s.local) {
          s.local->MoveCursor(con.cursorRow, con.cursorCol);
          s.local->Write(" ");
        }
        if (!IsLocal(s)) SendToCaller(s, "\b \b");
        con.inputText.pop_back();
        if (s.local) s.local->MoveCursor(con.cursorRow, con.cursorCol);
      } else if (!wrapped.empty()) {
        con.inputText = wrapped.back();
        bool first = wrapped.size() == 1;
        wrapped.pop_back();
        con.cursorCol = static_cast<int16_t>(con.inputText.size() + (first ? startCol : 1));
        con.cursorRow = static_cast<int16_t>(std::max(1, con.cursorRow - 1));
        PlaceCursor(s);
        wrappedTotal = 0;
        for (auto& w : wrapped) wrappedTotal += w.size();
      }
    } else if (ch == 13) {
      break;
    } else if ((ch > 31 && ch <= 127) || IsCp437Letter(ch)) {
      con.lastKeySeconds = keySeconds = ClockSeconds(s);
      size_t total = con.inputText.size() + wrappedTotal;
      bool full = maxLength > 0 && total == static_cast<size_t>(maxLength) && autoReturn == 0;
      bool no_room = wrapped.size() >= kMaxWrappedLines && con.cursorCol >= 80;
      if (full || no_room) {
        DisplayText(s, "", 15, 0, 0, 1, 0, 0, 0, 0, 0, 0);
      } else {
        if (echo == 1) Echo(s, std::string(1, static_cast<char>(ch)), echoFg, echoBg);
        con.inputText += static_cast<char>(ch);
        if (con.cursorCol >= 80 && wrapped.size() < kMaxWrappedLines) {
          size_t space = con.inputText.rfind(' ');
          if (space != std::string::npos) {
            std::string rest = con.inputText.substr(space + 1);
            wrapped.push_back(con.inputText.substr(0, space + 1));
            wrappedTotal += wrapped.back().size();
            con.inputText = rest;
            int back = 80 - static_cast<int>(rest.size());
            DisplayText(s, std::string(rest.size(), ' '), echoFg, echoBg, 0, 0, 0, std::max(back, 1), 1, 0, 0, 0);
            Echo(s, rest, echoFg, echoBg);
          }
        }
        if (maxLength > 0 && con.inputText.size() + wrappedTotal >= static_cast<size_t>(maxLength) &&
            autoReturn == 1)
          break;
      }
    }
    if (!key.empty()) {
      con.lastKeySeconds = ClockSeconds(s);
      bool ends_line = HandleSysopKey(s, KeyCode(s, key));
      // A chat or a shell run by the key may have lasted long; the clocks start after it.
      con.lastKeySeconds = keySeconds = ClockSeconds(s);
      if (ends_line) {
        con.inputText = "\x1b";  // ESC ends a chat line at once
        return;
      }
    }
    if (timeoutSeconds != 0 && SecondsSince(s, keySeconds) > timeoutSeconds) {
      // Not an answer: the prompt gets an empty one and the door decides.
      for (auto it = wrapped.rbegin(); it != wrapped.rend(); ++it) con.inputText.insert(0, *it);
      con.typedBeforeTimeout = std::move(con.inputText);
      con.inputText.clear();
      con.inputTimedOut = 1;
      return;
    }
    if (!got_anything) {
      RepaintBarsIfWiped(s);
      if (s.local) s.local->Present();
      s.waiter->Wait(kPollSliceMs, IsLocal(s) ? kWaitKeyboard : kWaitAny);
    }
  }
  if (con.skipInputNewline == 1) {
    con.skipInputNewline = 0;
  } else {
    NewLines(s, 1);
  }
  std::string answer;
  for (auto& w : wrapped) answer += w;
  con.inputText = answer + con.inputText;
}

namespace {

// The two pause prompts: the text centred on row 23 for an ANSI caller (and
// cleared again afterwards, the cursor put back), or indented on its own line
// for a plain one; then the key read as `key_input` asks.
struct PausePrompt {
  const char* ansi;
  std::string plain;
  int plain_newline;
  void (*key_input)(Session&);
};

void RunPausePrompt(Session& s, const PausePrompt& p) {
  ConsoleState& con = s.con;
  bool ansi = s.caller.ansiTerminal == -1;
  // Saved before row 23 is cleared and written, so that the door's output can go on where it
  // stopped.
  int16_t row = con.cursorRow, col = con.cursorCol;
  if (ansi) {
    ClearToEol(s, 23, 1, 0);
    DisplayText(s, p.ansi, 12, 0, 0, 0, 23, 1, 0, 1, 0, 1);
  } else {
    if (con.cursorRow < 23) NewLines(s, 1);
    DisplayText(s, p.plain, 15, 0, 0, 0, 0, 0, p.plain_newline, 0, 0, 0);
  }
  // Must be set before the key is read, or GetInput would end with a new line and move the screen.
  con.skipInputNewline = 1;
  p.key_input(s);
  if (ansi) {
    ClearToEol(s, 23, 1, 0);
    con.cursorRow = row;
    con.cursorCol = col;
  }
}

}  // namespace

void PressEnter(Session& s) {
  // Leaves row 23 first, because the ANSI prompt clears and reuses that row.
  if (s.con.cursorRow == 23) NewLines(s, 1);
  RunPausePrompt(s, {" Press (%}ENTER}) to Continue ", std::string(27, ' ') + " Press (ENTER) to Continue ", 0,
                     [](Session& session) { GetInput(session, 80, 0, 0, 0, 0, "", 11, 0, 0, 0, 0); }});
}

void PressEnterOrExit(Session& s) {
  if (s.con.cursorRow == 23) NewLines(s, 1);
  else ClearToEol(s, 23, 1, 0);
  // Length 1 with autoReturn 1 ends the input at the first printable key, which stays in inputText
  // for the calling code to test; Enter alone leaves it empty.
  RunPausePrompt(s, {" Press (%}ENTER}) to Continue or (%}E}) to Exit ",
                     std::string(20, ' ') + "Press (ENTER) to Continue or (E) to Exit", 1,
                     [](Session& session) { GetInput(session, 1, 0, 10, 0, 1, "", 11, 0, 0, 0, 0); }});
}

}  // namespace kx
