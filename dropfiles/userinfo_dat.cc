// USERINFO.DAT: 19 trimmed lines over the values of the DOOR.SYS beside it.
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "dropfiles/drop_file_io.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "framework/errors.h"

namespace kx {

void ReadUserinfoDat(Session& s) {
  CallerInfo& c = s.caller;
  const int loc = kUserinfoReadLocation;
  c.dropFormat = kDropUserinfoDat;
  std::vector<std::string> l = ReadDropLines(s, 19, loc, true);
  c.userName = l[1];
  c.connectRate = l[2];
  c.errorCorrected = l[5] == "Y" ? 1 : 0;
  ApplyLogonTime(c, Trim(l[6].substr(0, 5)));
  c.minutesLeft = Int16Value(l[8], loc);
  c.aliasName = l[15];
  c.lastScanDate = l[19];
  // Lines 10, 11 and 13 go back as 16-bit numbers: a value that cannot is refused
  // now, not when the caller leaves.
  for (size_t n : {10, 11, 13}) Int16Value(l[n], loc);
  c.dropLines = std::move(l);
}

void WriteUserinfoDat(const CallerInfo& c) {
  auto line = [&](size_t n) -> const std::string& { return c.DropLine(n); };
  auto num16 = [&](size_t n) { return NumberText(Int16Value(line(n), kUserinfoWriteLocation)); };
  auto num32 = [&](size_t n) { return NumberText(NumericValue(line(n))); };
  std::vector<std::string> out = {
      c.userName,
      c.connectRate,
      line(3),
      line(4),
      c.errorCorrected == 1 ? "Y" : "N",
      line(6),
      line(7),
      NumberText(c.minutesRemaining),
      line(9),
      num16(10),
      num16(11),
      line(12),
      num16(13),
      line(14),
      c.aliasName,
      c.logoffOnExit == 1 ? "Y" : line(16),
      num32(17),
      num32(18),
      Trim(c.lastScanDate),
  };
  RewriteDropFile(c.dropFilePath, CrLfText(out), kUserinfoWriteLocation);
}

}  // namespace kx
