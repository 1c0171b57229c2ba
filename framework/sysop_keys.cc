/*
 * Turns the sysop's local key presses into changes to the session. HandleSysopKey adjusts time,
 * level or flags and redraws the line that shows them, or hands over to the shell, chat or exit.
 * SetLocalDisplay and BlankLocalDisplay switch the local screen, with screenOn as the shared
 * state: -1 on, 0 off.
 */
#include "framework/sysop_keys.h"

#include "framework/chat.h"
#include "framework/exit.h"
#include "framework/shell.h"
#include "framework/status_line.h"

namespace kx {
namespace {

// Any value other than -1 becomes -1, so a stray 1 turns on, not off.
void Toggle(int16_t& flag) { flag = flag == -1 ? 0 : -1; }

bool IsPcboard(const Session& s) {
  return s.caller.dropFormat == kDropPcboardSys || s.caller.dropFormat == kDropUsersSys;
}

// The same letter twice leaves a blank; X then N leaves N.
void ToggleSysopFlag(Session& s, const char* letter) {
  if (!IsPcboard(s)) return;
  s.caller.sysopFlag = s.caller.sysopFlag == letter ? " " : letter;
  if (s.caller.screenOn == -1) ShowStatusLine(s);
}

}  // namespace

void SetLocalDisplay(Session& s, bool on) {
  LocalConsole* local = s.local;
  if (on) {
    s.caller.screenOn = -1;
    if (local) {
      local->SetTerminalEnabled(true);
      local->SetColour(0, 7);
      for (int row = 24; row <= 25; ++row) local->PutText(row, 1, std::string(80, ' '), 0x70);
      // Rows 24 and 25 stay outside the window, so scrolling text cannot overwrite the status bar.
      local->SetWindow(1, 23);
      local->MoveCursor(1, 1);
    }
    ShowStatusLine(s);
  } else {
    s.caller.screenOn = 0;
    BlankLocalDisplay(s);
  }
}

void BlankLocalDisplay(Session& s) {
  LocalConsole* local = s.local;
  if (!local) return;
  local->SetWindow(1, 25);
  local->SetColour(7, 0);
  local->ShowCursor(false);
  local->ClearWindow();
  // Must precede the disabling below, or the old text would stay on the sysop's terminal.
  local->Present();
  local->SetTerminalEnabled(false);
}

bool HandleSysopKey(Session& s, int code) {
  switch (code) {
    // Negative adjustment gives time: three presses make -15, and 15 more minutes remain.
    case kKeyUp: s.caller.timeAdjustment = static_cast<int16_t>(s.caller.timeAdjustment - 5); ShowStatusLine(s); break;
    case kKeyDown: s.caller.timeAdjustment = static_cast<int16_t>(s.caller.timeAdjustment + 5); ShowStatusLine(s); break;
    case kKeyLeft: --s.caller.securityLevel; ShowStatusLine(s); break;
    case kKeyRight: ++s.caller.securityLevel; ShowStatusLine(s); break;
    case kKeyHome: ToggleHelpLine(s); break;
    case kKeyF3: Toggle(s.caller.printerOn); s.con.helpLineShown = 0; ToggleHelpLine(s); break;
    case kKeyF4: Toggle(s.caller.pageBell); s.con.helpLineShown = 0; ToggleHelpLine(s); break;
    case kKeyF7: Toggle(s.caller.callerAlarm); s.con.helpLineShown = 0; ToggleHelpLine(s); break;
    case kKeyF5: SysopShell(s); break;
    case kKeyF8: ExitDoor(s, "Y");
    case kKeyF9: SetLocalDisplay(s, s.caller.screenOn == 0); break;
    case kKeyF10: SysopChat(s); break;
    case kKeyAltX: ToggleSysopFlag(s, "X"); break;
    case kKeyAltN: ToggleSysopFlag(s, "N"); break;
    case kKeyEsc: return s.con.chatActive == 1;
    default: break;
  }
  return false;
}

}  // namespace kx
