// DORINFOx.DEF: 13 trimmed lines; the node is the digit in the file's name.
#include <algorithm>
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

// The node digit: the 8th of the path's last 12 characters (DORINFO3.DEF gives 3), at least 1.
int16_t NodeFromName(const std::string& path) {
  // Cutting to 12 characters drops any directory: "/bbs/DORINFO3.DEF" leaves "DORINFO3.DEF", whose
  // index 7 is "3". A path under 8 characters, or a digit 0, gives node 1.
  std::string tail = path.size() > 12 ? path.substr(path.size() - 12) : path;
  int32_t node = tail.size() >= 8 ? NumericValue(tail.substr(7, 1)) : 0;
  return static_cast<int16_t>(std::max(1, node));
}

}  // namespace

void ReadDorinfoDef(Session& s) {
  CallerInfo& c = s.caller;
  const int loc = kDorinfoReadLocation;
  c.dropFormat = kDropDorinfoDef;
  std::vector<std::string> l = ReadDropLines(s, 13, loc, true);
  c.comPortText = l[4];
  size_t blank = l[5].find(' ');
  // Keeps the part before the first blank, so "38400 BAUD,N,8,1" gives "38400". Without a blank
  // the rate is left as it was.
  if (blank != std::string::npos) c.connectRate = l[5].substr(0, blank);
  ApplyPortNumberRule(c);
  c.firstName = l[7];
  c.lastName = l[8];
  c.userName = c.firstName + " " + c.lastName;
  c.city = l[9];
  c.graphicsText = l[10];
  // Just "0" turns colour off; any other text, even an empty line, turns it on.
  c.colorGraphics = TrimLeft(l[10]) == "0" ? 0 : -1;
  c.securityLevel = Int32Value(l[11], loc);
  c.minutesLeft = Int16Value(l[12], loc);
  c.nodeNumber = NodeFromName(c.dropFilePath);
  c.screenOn = -1;
  // No port rate is read from the file, so the connect rate stands for both.
  c.portRate = c.connectRate;
  TakeLogonTimeNow(s);
  // Fixed values, as neither field is taken from the file.
  c.timesOn = 1;
  c.lastDateOn = "01-01-80";
  c.dropLines = std::move(l);
}

void WriteDorinfoDef(const CallerInfo& c) {
  auto line = [&](size_t n) -> const std::string& { return c.DropLine(n); };
  // Entries follow the file's line order. Names, city, security level and remaining minutes come
  // from the caller record; a local caller's port is written as COM0.
  std::vector<std::string> out = {
      Trim(line(1)),
      line(2),
      line(3),
      c.localMode == 1 ? "COM0" : c.comPortText,
      line(5),
      line(6),
      c.firstName,
      c.lastName,
      c.city,
      c.graphicsText,
      BlankNumber(c.securityLevel),
      BlankNumber(c.minutesRemaining),
  };
  if (!line(13).empty()) out.push_back(line(13));
  RewriteDropFile(c.dropFilePath, CrLfText(out), kDorinfoWriteLocation);
}

}  // namespace kx
