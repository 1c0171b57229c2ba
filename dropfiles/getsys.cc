/*
 * Turns DOOR.SYS and DOOR32.SYS into the session's CallerInfo, and holds the line loading, number
 * conversion, port and logon-time rules this needs. A reader notes the format, loads its lines
 * through ReadDropLines, then assigns fields by line number. A file that cannot be read or is not
 * text ends in DropFileUnreadable, which does not return; a number too large for its field throws
 * DoorError. The lines move into dropLines after the numbers are converted, so a read that stops
 * on one leaves the caller partly filled.
 */
#include "dropfiles/getsys.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/files.h"
#include "dropfiles/drop_file_io.h"
#include "common/text.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/exit.h"

namespace kx {
namespace {


// Only an upper-case Y gives -1; a lower-case y or an empty line gives 0.
int16_t Flag(const std::string& text) { return text == "Y" ? -1 : 0; }

}  // namespace

void DropFileUnreadable(Session& s, int number, int location, const std::string& file, const std::string& detail,
                        const char* text) {
  AttachSysopTerminal(s);
  ClearScreen(s, 0);
  // Without a local screen the message is skipped, but the error is still reported.
  if (s.local) {
    s.local->SetColour(12, 0);
    s.local->PutText(19, 20, text, 0x0C);
  }
  Pause(s, 4000, kWaitKeyboard);
  ReportError(s, number, location, file, detail, text);
}

// The result has exactly count + 1 entries whatever the file's length: extra lines are dropped and
// lacking ones come back empty. Readers rely on this to index up to count unchecked, as with l[52]
// when a DOOR.SYS has 36 lines.
std::vector<std::string> ReadDropLines(Session& s, size_t count, int location, bool trim) {
  std::string bytes;
  DropFileProblem problem;
  if (!ReadWholeDropFile(s.caller.dropFilePath, kMaxLineDropFileBytes, &bytes, &problem))
    DropFileUnreadable(s, problem.number, location, s.caller.dropFilePath, problem.detail);
  // Random bytes are no drop file: read as one, a DOOR32.SYS would name a stdio call.
  const std::string not_text = TextProblem(bytes);
  if (!not_text.empty()) DropFileUnreadable(s, 75, location, s.caller.dropFilePath, not_text);
  std::vector<std::string> lines = SplitLines(bytes);
  if (lines.size() > count) lines.resize(count);
  lines.resize(count);
  if (trim)
    for (auto& l : lines) l = Trim(l);
  // The filler makes an index equal its line number, and goes in after the resize so that it does
  // not use up one of the count lines.
  lines.insert(lines.begin(), std::string());
  return lines;
}

// A value of 40000 throws here, where a bare cast would turn it into -25536.
int16_t Int16Value(const std::string& text, int location) {
  int32_t v = NumericValue(text);
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    throw DoorError(6, location, "value too large for its field: " + text);
  return static_cast<int16_t>(v);
}

// Works in double so that a value beyond int32 is still seen as too large. The test is negated
// because comparisons with NaN are false, which makes NaN throw too.
int32_t Int32Value(const std::string& text, int location) {
  double v = std::nearbyint(LeadingNumber(text));
  if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
    throw DoorError(6, location, "value too large for its field: " + text);
  return static_cast<int32_t>(v);
}

// Overwrites connectRate for a local call, so connectRate must be set before this runs. The length
// test keeps substr(3) from throwing on a shorter text.
void ApplyPortNumberRule(CallerInfo& c) {
  int32_t port = NumericValue(c.comPortText.size() > 3 ? c.comPortText.substr(3) : std::string());
  if (port >= 1 && port <= 15) {
    c.comPort = static_cast<int16_t>(port);
  } else {
    c.comPort = 0;
    c.localMode = 1;
    c.connectRate = "LOCAL";
  }
}

// Hours are the first two characters and minutes the last two, so "14:35" gives 14 * 60 + 35 =
// 875.
void ApplyLogonTime(CallerInfo& c, const std::string& text) {
  c.logonTime = text;
  std::string last2 = text.size() >= 2 ? text.substr(text.size() - 2) : text;
  int32_t minute = NumericValue(text.substr(0, 2)) * 60 + NumericValue(last2);
  c.logonMinute = static_cast<int16_t>(std::clamp<int32_t>(minute, -32768, 32767));
}

void TakeLogonTimeNow(Session& s) { ApplyLogonTime(s.caller, TimeText(s.clock->Now()).substr(0, 5)); }

void ReadDoorSys(Session& s) {
  CallerInfo& c = s.caller;
  const int loc = kDoorSysReadLocation;
  c.dropFormat = kDropDoorSys;
  std::vector<std::string> l = ReadDropLines(s, 52, loc, true);
  // "COM0:" gives port 0, outside 1..15, so ApplyPortNumberRule makes the call local.
  c.comPortText = Upper(l[1]) == "LOCAL" ? "COM0:" : l[1];
  c.connectRate = l[2];
  ApplyPortNumberRule(c);
  c.nodeNumber = Int16Value(l[4], loc);
  c.portRate = l[5];
  c.screenOn = Flag(l[6]);
  c.printerOn = Flag(l[7]);
  c.pageBell = Flag(l[8]);
  c.callerAlarm = Flag(l[9]);
  c.userName = l[10];
  c.city = l[11];
  c.homePhone = l[12];
  c.dataPhone = l[13];
  c.password = l[14];
  c.securityLevel = Int32Value(l[15], loc);
  c.timesOn = Int16Value(l[16], loc);
  // Joins characters 1-2, 4-5 and the last two, so MM/DD/YY and MM/DD/YYYY both become MM-DD-YY.
  // The size tests keep substr within a short or empty line.
  const std::string& d = l[17];
  c.lastDateOn = d.substr(0, std::min<size_t>(2, d.size())) + "-" + (d.size() > 3 ? d.substr(3, 2) : "") + "-" +
                 (d.size() >= 2 ? d.substr(d.size() - 2) : d);
  c.minutesLeft = Int16Value(l[19], loc);
  c.graphicsText = Upper(l[20]);
  std::string g = Trim(c.graphicsText);
  c.colorGraphics = (g == "GR" || g == "RIP") ? -1 : 0;
  c.pageLength = Int16Value(l[21], loc);
  c.expertMode = l[22];
  c.conference = l[24];
  c.expirationDate = l[25];
  c.userRecord = Int16Value(l[26], loc);
  c.protocol = l[27];
  c.uploads = Int32Value(l[28], loc);
  c.downloads = Int32Value(l[29], loc);
  c.dailyKbTotal = Int32Value(l[30], loc);
  c.maxDailyKb = Int32Value(l[31], loc);
  c.birthDate = l[32];
  c.aliasName = l[36];
  c.errorCorrected = l[38] == "Y" ? 1 : 0;
  c.lastScanDate = l[43];
  if (!l[44].empty()) ApplyLogonTime(c, l[44]);
  c.filesToday = Int32Value(l[47], loc);
  c.uploadKb = Int32Value(l[48], loc);
  c.downloadKb = Int32Value(l[49], loc);
  c.userComment = l[50];
  c.messagesLeft = Int32Value(l[52], loc);
  // l must not be read after this, nor d, which refers into it.
  c.dropLines = std::move(l);
  if (c.logonTime.empty()) TakeLogonTimeNow(s);
}

void ReadDoor32Sys(Session& s) {
  CallerInfo& c = s.caller;
  const int loc = kDoor32SysReadLocation;
  c.dropFormat = kDropDoor32Sys;
  std::vector<std::string> l = ReadDropLines(s, 11, loc, true);
  int32_t comm = NumericValue(l[1]);
  int32_t handle = l[2].empty() ? -1 : NumericValue(l[2]);
  if (comm == 2 && handle >= 0) {
    c.lineKind = LineKind::kSocket;
    c.lineHandle = handle;
  } else if (comm == 1 && handle >= 0) {
    c.lineKind = LineKind::kSerial;
    c.lineHandle = handle;
  } else {
    c.lineKind = LineKind::kStdio;
  }
  c.connectRate = l[3].empty() ? "38400" : l[3];
  c.portRate = c.connectRate;
  c.userRecord = Int16Value(l[5], loc);
  c.userName = l[6];
  c.aliasName = l[7];
  c.securityLevel = Int32Value(l[8], loc);
  c.minutesLeft = Int16Value(l[9], loc);
  int32_t emulation = NumericValue(l[10]);
  c.ansiTerminal = emulation >= 1 ? -1 : 0;
  c.colorGraphics = emulation >= 1 ? -1 : 0;
  c.nodeNumber = Int16Value(l[11], loc);
  if (c.nodeNumber < 1) c.nodeNumber = 1;
  c.screenOn = -1;
  c.timesOn = 1;
  // No line read here gives a last date, so today's stands in, and the logon time likewise comes
  // from the clock.
  WallTime now = s.clock->Now();
  c.lastDateOn = TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + TwoDigits(now.year % 100);
  c.dropLines = std::move(l);
  TakeLogonTimeNow(s);
}

}  // namespace kx
