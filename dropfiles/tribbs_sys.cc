// TRIBBS.SYS: 18 lines kept exactly as read, blanks included.
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "dropfiles/drop_file_io.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "framework/errors.h"

namespace kx {
namespace {

// Text without a blank comes back whole, because find then gives npos and substr runs to the end.
std::string BeforeBlank(const std::string& text) { return text.substr(0, text.find(' ')); }

}  // namespace

void ReadTribbsSys(Session& s) {
  CallerInfo& c = s.caller;
  const int loc = kTribbsReadLocation;
  c.dropFormat = kDropTribbsSys;
  // The false keeps blanks, so they survive the write-back. Fields that are compared or split are
  // trimmed one by one below.
  std::vector<std::string> l = ReadDropLines(s, 18, loc, false);
  c.userRecord = Int16Value(l[1], loc);
  c.userName = l[2];
  if (c.userName.find(' ') != std::string::npos) c.firstName = BeforeBlank(c.userName);
  c.password = l[3];
  c.securityLevel = Int32Value(l[4], loc);
  c.expertMode = Trim(l[5]);
  c.ansiTerminal = Trim(l[6]) == "Y" ? -1 : 0;
  c.minutesLeft = Int16Value(l[7], loc);
  c.homePhone = l[8];
  c.city = l[9];
  c.birthDate = l[10];
  c.nodeNumber = Int16Value(l[11], loc);
  c.comPort = Int16Value(l[12], loc);
  c.connectRate = l[13] == "0" ? "LOCAL" : l[13];
  c.portRate = l[14] == "0" ? c.connectRate : l[14];
  // Yes is -1 here, not the 1 of SFDOORS.DAT, and WriteTribbsSys tests for -1; change both
  // together.
  c.errorCorrected = Trim(l[16]) == "Y" ? -1 : 0;
  c.sysopName = Trim(l[18]);
  // The split is at the first blank, so A B C gives A and B C. A single word leaves the first and
  // last names from the configuration file.
  size_t blank = c.sysopName.find(' ');
  if (blank != std::string::npos) {
    c.sysopFirstName = c.sysopName.substr(0, blank);
    c.sysopLastName = c.sysopName.substr(blank + 1);
  }
  c.screenOn = -1;
  TakeLogonTimeNow(s);
  c.timesOn = 1;
  c.lastDateOn = "01-01-80";
  c.dropLines = std::move(l);
}

void WriteTribbsSys(const CallerInfo& c) {
  auto line = [&](size_t n) -> const std::string& { return c.DropLine(n); };
  auto num = [](int64_t n) { return NumberText(n); };
  std::vector<std::string> out = {
      num(c.userRecord),
      c.userName,
      c.password,
      num(c.securityLevel),
      c.expertMode,
      c.ansiTerminal == -1 ? "Y" : "N",
      num(c.minutesRemaining),
      c.homePhone,
      c.city,
      c.birthDate,
      num(c.nodeNumber),
      num(c.comPort),
      c.connectRate == "LOCAL" ? "0" : c.connectRate,
      c.portRate == "LOCAL" ? "0" : c.portRate,
      line(15),
      c.errorCorrected == -1 ? "Y" : "N",
      line(17),
      c.sysopName,
  };
  RewriteDropFile(c.dropFilePath, CrLfText(out), kTribbsWriteLocation);
}

}  // namespace kx
