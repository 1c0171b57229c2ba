// SFDOORS.DAT: 32 or 33 trimmed lines; the logon time in seconds since midnight.
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "dropfiles/drop_file_io.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "framework/clock.h"
#include "framework/errors.h"

namespace kx {
namespace {

// Case does not matter, but blanks do, so the text must arrive trimmed. Anything else, empty text
// included, counts as false.
bool IsTrue(const std::string& text) { return Upper(text) == "TRUE"; }

}  // namespace

void ReadSfdoorsDat(Session& s) {
  CallerInfo& c = s.caller;
  const int loc = kSfdoorsReadLocation;
  c.dropFormat = kDropSfdoorsDat;
  c.screenOn = -1;
  WallTime now = s.clock->Now();
  c.lastDateOn = TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + TwoDigits(now.year % 100);
  TakeLogonTimeNow(s);
  c.timesOn = 1;
  // Lines count from 1, so l[5] is the file's fifth line. The true asks for trimmed lines, on
  // which IsTrue relies.
  std::vector<std::string> l = ReadDropLines(s, 33, loc, true);
  c.userRecord = Int16Value(l[1], loc);
  c.userName = l[2];
  c.password = l[3];
  c.firstName = l[4];
  // A rate of 0 becomes LOCAL, from which ReadDropFile makes the call local. WriteSfdoorsDat turns
  // LOCAL back into 0.
  c.connectRate = NumericValue(l[5]) != 0 ? l[5] : "LOCAL";
  c.comPort = Int16Value(l[6], loc);
  c.minutesLeft = Int16Value(l[7], loc);
  // Without TRUE both flags keep the values they had; nothing is cleared here.
  if (IsTrue(l[10])) {
    c.ansiTerminal = -1;
    c.colorGraphics = -1;
  }
  c.securityLevel = Int32Value(l[11], loc);
  c.uploads = Int32Value(l[12], loc);
  c.downloads = Int32Value(l[13], loc);
  c.timeAllowed = Int16Value(l[14], loc);
  // logonMinute keeps the time taken above; only the text comes from the file.
  c.logonSeconds = Int32Value(l[15], loc);
  // For 39900 seconds the hour is 39900 / 3600 = 11 and the minute 300 / 60 = 5.
  c.logonTime = NumberText(c.logonSeconds / 3600) + ":" + NumberText(c.logonSeconds % 3600 / 60);
  if (IsTrue(l[21])) c.errorCorrected = 1;
  c.nodeNumber = Int16Value(l[24], loc);
  c.filesToday = Int32Value(l[26], loc);
  c.maxDailyKb = Int32Value(l[27], loc);
  c.dailyKbTotal = Int32Value(l[28], loc);
  c.uploadKb = Int32Value(l[29], loc);
  c.downloadKb = Int32Value(l[30], loc);
  c.homePhone = l[31];
  c.city = l[32];
  // Must stay last, because the move empties l. The writer takes the lines that have no field of
  // their own from here.
  c.dropLines = std::move(l);
}

// The order of the list is the file format: entry n becomes line n. Values the door may change
// come from the record, the others from the carried lines.
void WriteSfdoorsDat(const CallerInfo& c) {
  auto line = [&](size_t n) -> const std::string& { return c.DropLine(n); };
  auto num = [](int64_t n) { return NumberText(n); };
  std::vector<std::string> out = {
      num(c.userRecord),
      c.userName,
      c.password,
      c.firstName,
      c.connectRate == "LOCAL" ? "0" : c.connectRate,
      num(c.comPort),
      num(c.minutesRemaining),
      num(NumericValue(line(8))),
      line(9),
      line(10),
      num(c.securityLevel),
      num(c.uploads),
      num(c.downloads),
      num(c.timeAllowed),
      num(c.logonSeconds),
      // Line 16 goes back as the numeric value the BBS wrote, never scaled.
      num(NumericValue(line(16))),
      line(17),
      line(18),
      line(19),
      line(20),
      c.errorCorrected == 1 ? "TRUE" : "FALSE",
      line(22),
      line(23),
      num(c.nodeNumber),
      num(NumericValue(line(25))),
      num(c.filesToday),
      num(c.maxDailyKb),
      num(c.dailyKbTotal),
      num(c.uploadKb),
      num(c.downloadKb),
      c.homePhone,
      c.city,
  };
  // A file of 32 lines goes back with 32; an empty extra line would change its length.
  if (!line(33).empty()) out.push_back(line(33));
  RewriteDropFile(c.dropFilePath, CrLfText(out), kSfdoorsWriteLocation);
}

}  // namespace kx
