#include "framework/exit.h"

#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/text.h"
#include "dropfiles/putsys.h"
#include "framework/big_font.h"
#include "framework/display.h"
#include "framework/error_report.h"
#include "framework/errors.h"

namespace kx {
namespace {

std::string Stamp(Session& s) {
  WallTime t = s.clock->Now();
  return " ON " + DateText(t) + " AT " + TimeText(t);
}

bool IsLocal(const Session& s) { return s.caller.localMode == 1; }

// Logs the line to PORTICO.ERR and adds the sysop's line for it, which also says
// what a partly stored record lacks and, when PORTICO.ERR cannot be written, the
// line it lost.
void LogError(Session& s, const std::string& logLine, std::string report, int location) {
  std::string note = PartlyStoredNote(location);
  if (!note.empty()) report += "; " + note;
  if (!AppendErrorLog(logLine))
    report += std::string("; ") + kErrorLogName + " not written (" + std::strerror(errno) + "): " + logLine;
  s.sysopReport += report + "\n";
}

// The goodbye line for a plain caller: centred by hand on the upper-cased text.
void Goodbye(Session& s, const std::string& shown, const std::string& measure, int fg, bool newline) {
  if (s.caller.ansiTerminal == -1) {
    DisplayText(s, shown, fg, 0, 0, 0, 0, 0, newline ? 1 : 0, 1, 0, 1);
    return;
  }
  // The cap at 78 leaves at least one blank and keeps the unsigned subtraction from wrapping: 90
  // characters count as 78 and give a pad of 1. The measured text is passed without the ^ and |
  // markers.
  std::string cut = measure.substr(0, 78);
  std::string pad((80 - cut.size()) / 2, ' ');
  DisplayText(s, pad + shown, fg, 0, 0, 0, 0, 0, newline ? 1 : 0, 0, 0, 1);
}

void HangUp(Session& s) {
  // Off before DTR drops, since dropping it normally makes the carrier go.
  s.carrierArmed = false;
  if (!s.line->IsModem()) {
    s.line->SetDtr(false);
    return;
  }
  // DTR stays low for two seconds so that the modem can notice the drop; once it is up again, ATH1
  // takes the modem off hook.
  Pause(s, 2000);
  s.line->SetDtr(false);
  Pause(s, 2000);
  s.line->SetDtr(true);
  Pause(s, 2000);
  s.line->SendText("ATH1\r\n");
  Pause(s, 2000);
}

// Gives the caller's terminal back with its whole screen scrolling again. The
// reset homes the cursor on most terminals, so the cursor is put back where the
// next text would have gone: below the door's last line, which the board's
// next text then does not overwrite.
void ResetCallerScreen(Session& s) {
  if (!s.callerScrollRegion || s.line->CarrierLost()) return;
  s.line->SendText("\x1b[r\x1b[" + std::to_string(s.con.cursorRow) + ";" + std::to_string(s.con.cursorCol) + "H");
  s.callerScrollRegion = false;
}

}  // namespace

std::string ErrorText(int number) {
  for (const ErrorNumber& e : ErrorNumbers())
    if (e.number == number) return e.text;
  return "Undefined error";
}

std::string LogNumber(long n) { return (n >= 0 ? " " : "") + std::to_string(n) + " "; }

bool AppendErrorLog(const std::string& line) { return AppendFileBytes(kErrorLogName, line + "\r\n"); }

void BigText(Session& s, std::string_view text, std::string_view fill, int row, int col, int attr) {
  if (!s.local) return;
  uint8_t ch = fill.empty() ? 219 : static_cast<uint8_t>(fill[0]);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t* glyph = BigGlyph(static_cast<uint8_t>(text[i]));
    // A character without a glyph still keeps its eight columns.
    if (!glyph) continue;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // Letter i starts at col + 8 * i, so "ERROR!" at column 20 covers 20 to 67. Bit 0x80 is
        // the leftmost pixel, and pixels outside the 25 by 80 screen are clipped.
        int r = row + y, c = col + static_cast<int>(i) * 8 + x;
        if ((glyph[y] & (0x80 >> x)) && r >= 1 && r <= 25 && c >= 1 && c <= 80)
          s.local->PutCell(r, c, ch, static_cast<uint8_t>(attr));
      }
  }
}

void ShowErrorBanner(Session& s) {
  if (!s.local) return;
  s.local->SetWindow(1, 25);
  s.local->SetColour(7, 0);
  s.local->ClearWindow();
  // The bars went with the clear, and stay gone: no pause draws them again.
  s.local->MarkBarsDrawn();
  BigText(s, "ERROR!", "#", 8, 20, 207);
}

void ExitDoor(Session& s, std::string_view mode) {
  CallerInfo& c = s.caller;
  std::string m = Upper(mode);
  int code = kExitOk;
  bool local_command = CommandLineSaysLocal(s);
  if (local_command) {
    if (s.local) {
      s.local->SetColour(7, 0);
      s.local->NewLine();
      s.local->Write("Returning you to DOS");
      s.local->NewLine();
    }
  } else {
    if (m == "Y") {
      NewLines(s, 1);
      Goodbye(s, "Thank you for using ^" + c.doorTitle + "^", "Thank YOU FOR USING " + c.doorTitle, 14, true);
      NewLines(s, 1);
      std::string board = Trim(c.bbsName);
      Goodbye(s, "Please wait while |" + board + "| reloads.", "PLEASE WAIT WHILE " + board + " RELOADS.", 11, false);
      DisplayText(s, " ", 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
    }
    if (m == "G") c.logoffOnExit = 1;
    // A display lit for a watching sysop is written back as the drop file gave it.
    const int16_t screen_on = c.screenOn;
    if (s.displayLitForSpy) c.screenOn = 0;
    const bool written = WriteBackDropFile(s);
    c.screenOn = screen_on;
    if (!written) {
      ShowErrorBanner(s);
      if (s.local) s.local->PutText(20, 20, "Error writing System File!!", 0x0F);
      Pause(s, 4000);
    }
  }
  if (c.logoffOnExit == 1) {
    code = (c.dropFormat == kDropCallinfoBbs || c.dropFormat == kDropUserinfoDat) ? kExitLogOffCallinfo : kExitLogOff;
    NewLines(s, 1);
    DisplayText(s, "Minutes Used:" + BlankNumber(c.minutesUsed), 11, 0, 0, 0, 0, 0, 1, 0, 0, 0);
    NewLines(s, 1);
    DisplayText(s, "Thanks for calling, " + c.firstName + "!", 10, 0, 0, 0, 0, 0, 1, 0, 0, 0);
    if (!IsLocal(s) && s.line && s.portOpen) HangUp(s);
  }
  if (s.con.lastErrorCode != 0)
    LogError(s,
             "Portico: ERROR # " + LogNumber(s.con.lastErrorCode) + " AT LINE " +
                 LogNumber(s.con.lastErrorLocation) + Stamp(s),
             ErrorReportLine(s.con.lastErrorCode, s.con.lastErrorLocation, "", ""), s.con.lastErrorLocation);
  s.carrierArmed = false;
  if (s.local) s.local->Present();
  if (!IsLocal(s) && s.line && s.portOpen) {
    ResetCallerScreen(s);
    s.line->Close();
    s.portOpen = false;
  }
  throw DoorExit{code};
}

void ReportError(Session& s, int number, int location, const std::string& file, const std::string& detail,
                 const char* note) {
  AttachSysopTerminal(s);
  if (location >= 10 && location <= 70 && location % 10 == 0) {
    s.caller.localMode = 1;
    s.caller.screenOn = -1;
  }
  s.carrierArmed = false;
  std::string text = ErrorText(number);
  ShowErrorBanner(s);
  if (s.local) {
    if (note) s.local->PutText(19, 20, note, 0x0C);
    s.local->PutText(20, 20, text, 0x8C);
    s.local->PutText(20, 20 + static_cast<int>(text.size()), "  Aborting.......", 0x0F);
    s.local->MoveCursor(21, 1);
  }
  Pause(s, 2000, kWaitKeyboard);
  LogError(s, "Portico: ERROR # " + LogNumber(number) + " in Line" + LogNumber(location) + Stamp(s),
           ErrorReportLine(number, location, file, detail), location);
  if (s.line && s.portOpen) {
    ResetCallerScreen(s);
    s.line->Close();
    s.portOpen = false;
  }
  throw DoorExit{ErrorExitCode(ErrorKindAt(location))};
}

}  // namespace kx
