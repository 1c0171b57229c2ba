#include "framework/chat.h"

#include <string>

#include "common/text.h"
#include "framework/display.h"
#include "framework/input.h"
#include "framework/scrsave.h"
#include "framework/status_line.h"
#include "framework/sysop_keys.h"

namespace kx {
namespace {

std::string HourMinute(Session& s) {
  WallTime t = s.clock->Now();
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute);
}

// Whole minutes from one minute of the day to a later one, across midnight too.
int MinutesBetween(int from_minute, int to_minute) {
  int d = (to_minute - from_minute) % 1440;
  return d < 0 ? d + 1440 : d;
}

}  // namespace

void SysopChat(Session& s) {
  ConsoleState& con = s.con;
  if (con.chatActive != 0) return;
  const int16_t screen_was = s.caller.screenOn;
  const bool lit_for_spy = s.displayLitForSpy;
  s.caller.screenOn = -1;
  if (s.local) s.local->SetTerminalEnabled(true);
  SavedScreen saved;
  SaveScreen(s, saved);
  const int16_t row = con.cursorRow, col = con.cursorCol;
  const std::string input = con.inputText;

  ClearScreen(s, 0);
  DisplayText(s, "Sysop CHAT active at " + HourMinute(s), 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  const int start_minute = MinuteOfDay(s);
  con.chatActive = 1;
  con.cursorRow = 3;
  con.cursorCol = 1;
  // Each line is read from both sides and echoed on both; ESC on the local
  // keyboard ends the line input at once with the answer ESC.
  do {
    if (s.local) s.local->MoveCursor(con.cursorRow, con.cursorCol);
    GetInput(s, 0, 0, 10, 0, 1, "", 11, 0, 0, 0, 1);
  } while (con.inputText != "\x1b");

  con.inputText.clear();
  NewLines(s, 2);
  DisplayText(s, "Sysop CHAT ended at " + HourMinute(s), 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  s.caller.timeAdjustment =
      static_cast<int16_t>(s.caller.timeAdjustment - MinutesBetween(start_minute, MinuteOfDay(s)));
  ShowStatusLine(s);

  con.chatActive = 0;
  NoteActivity(s);
  // A display lit for a sysop who left during the chat goes off with the chat.
  s.caller.screenOn = lit_for_spy && !s.displayLitForSpy ? 0 : screen_was;
  if (s.caller.screenOn == 0) BlankLocalDisplay(s);
  else if (s.local) s.local->SetTerminalEnabled(true);  // F9 during the chat
  PressEnter(s);
  RestoreScreen(s, saved);
  con.cursorRow = row;
  con.cursorCol = col;
  DisplayText(s, "", 15, 0, 0, 0, row, col, 0, 0, 0, 0);
  con.inputText = input;
}

}  // namespace kx
