/*
 * Draws the two rows below the 23-row text window of the local console, either as a status bar or
 * as a key bar. Both bars follow the same order: hide the cursor, blank rows 24 and 25, put fields
 * at fixed columns, then hand window, colour and cursor back through RestoreWindow. ShowStatusLine
 * first brings the minute counters in the session up to date, whether or not anything is drawn.
 * con.helpLineShown remembers which bar is up, and a screenOn of -1 means the display is on.
 */
#include "framework/status_line.h"

#include <algorithm>

#include "common/text.h"

namespace kx {
namespace {

constexpr uint8_t kBarAttr = 0x70;      // black on light grey
constexpr uint8_t kNodeAttr = 0x4E;     // yellow on red
constexpr uint8_t kFlagAttr = 0xF0;     // blinking black on light grey

std::string RightAligned(int n, size_t width) {
  std::string t = std::to_string(n);
  return t.size() < width ? std::string(width - t.size(), ' ') + t : t;
}

std::string WithThousands(int n) {
  const std::string digits = std::to_string(n);
  std::string t;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. The check for '-'
    // keeps -123 from turning into "-,123".
    if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) t += ',';
    t += digits[i];
  }
  return t;
}

void UpdateMinuteCounters(Session& s) {
  CallerInfo& c = s.caller;
  int clock_minute = MinuteOfDay(s);
  // Past midnight the clock runs on beyond 1440: a door started at minute 1430 and seen at minute
  // 10 gives 1450, so 20 minutes in the door.
  if (clock_minute < c.doorStartMinute) clock_minute += 1440;
  s.con.clockMinute = static_cast<int16_t>(clock_minute);
  s.con.minutesInDoor = static_cast<int16_t>(clock_minute - c.doorStartMinute);
  int used = clock_minute - c.logonMinute;
  // The logon may lie before midnight and the door start after it: minute 20 less logon 1430 is
  // -1410, which becomes 30.
  if (used < 0) used += 1440;
  c.minutesUsed = static_cast<int16_t>(used);
  // A negative adjustment gives time back: 60 left, adjustment -3 and 20 in the door leave 43.
  int remaining = c.minutesLeft - c.timeAdjustment - s.con.minutesInDoor;
  c.minutesRemaining = static_cast<int16_t>(std::clamp(remaining, 0, 32767));
}

// Writes the node number at row 24 column 1; returns the next column.
int PutNode(LocalConsole* local, int node) {
  std::string t = std::to_string(node);
  // Nodes 1 to 99 take two cells, so the text after them starts at column 3.
  if (node < 10) t += ' ';
  local->PutText(24, 1, t, kNodeAttr);
  return 1 + static_cast<int>(t.size());
}

void ClearBars(LocalConsole* local) {
  for (int row = 24; row <= 25; ++row) local->PutText(row, 1, std::string(80, ' '), kBarAttr);
}

void PutMinutes(LocalConsole* local, int row, int minutes) {
  // Three and four digits both end at column 73, just before the flag cell.
  if (minutes > 999) local->PutText(row, 70, RightAligned(minutes, 4), kBarAttr);
  else local->PutText(row, 71, RightAligned(minutes, 3), kBarAttr);
}

bool IsPcboard(const Session& s) {
  return s.caller.dropFormat == kDropPcboardSys || s.caller.dropFormat == kDropUsersSys;
}

void RestoreWindow(Session& s) {
  s.local->SetWindow(1, 23);
  s.local->SetColour(15, 0);
  s.local->MoveCursor(s.con.cursorRow, s.con.cursorCol);
  s.local->ShowCursor(true);
}

}  // namespace

std::string TimesOnPicture(int n) {
  auto pad = [](std::string t, size_t width) { return t.size() < width ? std::string(width - t.size(), ' ') + t : t; };
  if (n > 9999) return pad(WithThousands(n), 6);
  if (n > 999) return pad(WithThousands(n), 5);
  if (n > 99) return RightAligned(n, 3);
  if (n > 9) return RightAligned(n, 2);
  return " " + std::to_string(n) + " ";
}

void ShowStatusLine(Session& s) {
  UpdateMinuteCounters(s);
  if (s.caller.screenOn != -1 || !s.local) return;
  const CallerInfo& c = s.caller;
  LocalConsole* local = s.local;
  local->ShowCursor(false);
  // Drawing the status bar replaces the key bar, so the next toggle must bring the key bar up
  // again.
  s.con.helpLineShown = 0;
  ClearBars(local);

  int col = PutNode(local, c.nodeNumber);
  std::string who = "(" + c.connectRate;
  if (c.localMode != 1 && c.errorCorrected != 0) who += "E";
  who += ") " + c.userName;
  local->PutText(24, col, who, kBarAttr);
  int after_name = col + static_cast<int>(who.size());
  std::string title = c.doorTitle + c.doorVersion;
  int title_col = (79 - static_cast<int>(title.size())) / 2;
  // A long name pushes the title right: when the name ends before column 42, a title centred at 30
  // moves to 44.
  if (after_name > title_col) title_col = after_name + 2;
  if (title_col >= 1 && title_col <= 80) local->PutText(24, title_col, title, kBarAttr);
  PutMinutes(local, 24, c.minutesUsed);
  if (IsPcboard(s)) local->PutText(24, 74, c.sysopFlag.empty() ? " " : c.sysopFlag.substr(0, 1), kFlagAttr);
  local->PutText(24, 75, c.logonTime, kBarAttr);

  local->PutText(25, 1, c.ansiTerminal == -1 ? "G" : "A", kBarAttr);
  local->PutText(25, 3, "(" + c.lastDateOn + ")  ", kBarAttr);
  local->PutText(25, 15, "Sec(0)=" + std::to_string(c.securityLevel), kBarAttr);
  std::string times = "Times On=" + TimesOnPicture(c.timesOn);
  local->PutText(25, 27, times, kBarAttr);
  // The width of the times varies, so this field starts where that string ends.
  local->PutText(25, 27 + static_cast<int>(times.size()),
                 "  Up:Dn=" + std::to_string(c.uploads) + ":" + std::to_string(c.downloads), kBarAttr);
  local->PutText(25, 60, "HOME=Help", kBarAttr);
  PutMinutes(local, 25, c.minutesRemaining);
  WallTime now = s.clock->Now();
  local->PutText(25, 75, TwoDigits(now.hour) + ":" + TwoDigits(now.minute), kBarAttr);
  RestoreWindow(s);
}

void ToggleHelpLine(Session& s) {
  if (s.con.helpLineShown == 1) {
    s.con.helpLineShown = 0;
    if (s.caller.screenOn == -1) ShowStatusLine(s);
    return;
  }
  // The flag changes even with the display off, before the return below.
  s.con.helpLineShown = 1;
  if (s.caller.screenOn != -1 || !s.local) return;
  const CallerInfo& c = s.caller;
  LocalConsole* local = s.local;
  local->ShowCursor(false);
  ClearBars(local);
  int col = PutNode(local, c.nodeNumber);
  bool pcb = IsPcboard(s);
  std::string bar = pcb ? "ALT-N = NEXT   ALT-X = DOS    " : " ";
  bar += '\x18';
  bar += pcb ? " = Time+   " : " = Add Time     ";
  bar += '\x19';
  bar += pcb ? " = Time-   " : " = Subtract Time     ";
  bar += '\x1a';
  bar += pcb ? " = Level+   " : " = Add Level     ";
  bar += '\x1b';
  bar += pcb ? " = Level-" : " = Subtract Level ";
  local->PutText(24, col, bar, kBarAttr);
  local->PutText(25, 1, "  F3=Print[ ]  F4=Page[ ]  F5=Shell  F7=Alarm[ ]  F8=Dump  F9=Display  F10=Chat", kBarAttr);
  // Columns 12, 24 and 47 are the blanks between the brackets above; rewording that text moves
  // them.
  local->PutText(25, 12, c.printerOn == -1 ? "Y" : "N", kBarAttr);
  local->PutText(25, 24, c.pageBell == -1 ? "Y" : "N", kBarAttr);
  local->PutText(25, 47, c.callerAlarm == -1 ? "Y" : "N", kBarAttr);
  RestoreWindow(s);
}

}  // namespace kx
