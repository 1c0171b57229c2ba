/*
 * Writes the drop file back in the format it was read in, choosing the writer by dropFormat. The
 * DOOR.SYS text is put together here from the caller record and the kept lines, joined with CR LF
 * and handed over whole to replace the file; the other formats go to their own writers.
 */
#include "dropfiles/putsys.h"

#include "common/files.h"
#include "common/text.h"
#include "dropfiles/drop_file_io.h"
#include "framework/errors.h"

namespace kx {
namespace {

std::string YesNo(bool yes) { return yes ? "Y" : "N"; }
std::string Num(int64_t n) { return NumberText(n); }

void WriteLines(const CallerInfo& c, const std::vector<std::string>& lines, int location) {
  RewriteDropFile(c.dropFilePath, CrLfText(lines), location);
}

}  // namespace

std::string CrLfText(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::vector<std::string> DoorSysLines(const CallerInfo& c) {
  // The explicit return type keeps this a reference to the kept line; plain auto would copy the
  // string on each call.
  auto line = [&](size_t n) -> const std::string& { return c.DropLine(n); };
  // Parses the kept text and prints it again, so the line goes back as a plain number rather than
  // as it was read.
  auto num_of = [&](size_t n) { return Num(NumericValue(line(n))); };
  std::vector<std::string> out = {
      c.comPortText,
      line(2),
      num_of(3),
      Num(c.nodeNumber),
      c.portRate,
      YesNo(c.screenOn == -1),
      YesNo(c.printerOn == -1),
      YesNo(c.pageBell == -1),
      YesNo(c.callerAlarm == -1),
      c.userName,
      c.city,
      c.homePhone,
      c.dataPhone,
      c.password,
      Num(c.securityLevel),
      Num(c.timesOn),
      c.lastDateOn,
      line(18),
      Num(c.minutesRemaining),
      c.graphicsText,
      Num(c.pageLength),
      c.expertMode,
      line(23),
      TrimLeft(c.conference),
      c.expirationDate,
      Num(c.userRecord),
      c.protocol,
      Num(c.uploads),
      Num(c.downloads),
      Num(c.dailyKbTotal),
      Num(c.maxDailyKb),
      c.birthDate,
  };
  if (line(33).empty()) return out;
  out.push_back(line(33));
  if (line(34).empty()) return out;
  for (const std::string& l : {line(34), line(35), c.aliasName, line(37), YesNo(c.errorCorrected == 1), line(39),
                               line(40), num_of(41), num_of(42), c.lastScanDate, c.logonTime, line(45), num_of(46),
                               Num(c.filesToday), Num(c.uploadKb), Num(c.downloadKb), c.userComment, num_of(51),
                               Num(c.messagesLeft)})
    out.push_back(l);
  return out;
}

bool WriteBackDropFile(Session& s) {
  const CallerInfo& c = s.caller;
  switch (c.dropFormat) {
    case kDropPcboardSys:
      WritePcboardSysBack(s);
      return true;
    case kDropUsersSys:
      WriteUsersSysBack(s);
      return true;
    case kDropDoorSys:
      WriteLines(c, DoorSysLines(c), kDoorSysWriteLocation);
      return true;
    case kDropCallinfoBbs:
      WriteCallinfoBbs(c);
      return true;
    case kDropDorinfoDef:
      WriteDorinfoDef(c);
      return true;
    case kDropSfdoorsDat:
      WriteSfdoorsDat(c);
      return true;
    case kDropUserinfoDat:
      WriteUserinfoDat(c);
      return true;
    case kDropTribbsSys:
      WriteTribbsSys(c);
      return true;
    case 5:
    case kDropGtuserBbs:
    case kDropDoor32Sys:
      // Returning true keeps a known format without a writer apart from an unknown one, which
      // gives false.
      return true;  // these are never written back
    default:
      return false;
  }
}

}  // namespace kx
