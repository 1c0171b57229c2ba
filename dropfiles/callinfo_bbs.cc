// CALLINFO.BBS: 36 trimmed lines, the connect rate as a one-digit speed code.
#include <algorithm>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "dropfiles/drop_file_io.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "framework/errors.h"

namespace kx {
namespace {

// Speed codes and the connect rates they stand for; any other text is a rate as it is.
constexpr std::pair<const char*, const char*> kSpeedCodes[] = {
    {"0", "2400"}, {"1", "300"}, {"2", "1200"}, {"3", "9600"}, {"4", "19200"}, {"5", "LOCAL"},
};

// Code "3" gives "9600", while "14400" matches no code and is returned unchanged.
std::string RateForCode(const std::string& code) {
  for (const auto& [c, rate] : kSpeedCodes)
    if (code == c) return rate;
  return code;
}

// The inverse of RateForCode, used for the write-back: "9600" becomes "3" again, and a rate
// without a code is written as text.
std::string CodeForRate(const std::string& rate) {
  for (const auto& [c, r] : kSpeedCodes)
    if (rate == r) return c;
  return rate;
}

}  // namespace

// Index n of l is line n of the file, and index 0 is unused. The same location goes to the read
// and to each number conversion.
void ReadCallinfoBbs(Session& s) {
  CallerInfo& c = s.caller;
  const int loc = kCallinfoReadLocation;
  c.dropFormat = kDropCallinfoBbs;
  std::vector<std::string> l = ReadDropLines(s, 36, loc, true);
  c.userName = l[1];
  c.connectRate = RateForCode(l[2]);
  if (c.connectRate == "LOCAL") c.localMode = 1;
  c.city = l[3];
  c.securityLevel = Int32Value(l[4], loc);
  c.minutesLeft = Int16Value(l[5], loc);
  c.graphicsText = l[6];
  // An exact match: "color" in small letters leaves colour off.
  c.colorGraphics = l[6] == "COLOR" ? -1 : 0;
  c.password = l[7];
  c.userRecord = Int16Value(l[8], loc);
  c.minutesUsed = Int16Value(l[9], loc);
  // Keeps five characters, so "18:30:15" becomes "18:30"; a shorter or empty line is taken whole.
  ApplyLogonTime(c, Trim(l[11].substr(0, 5)));
  c.filesToday = Int32Value(l[13], loc);
  c.maxDailyKb = Int32Value(l[14], loc);
  c.dailyKbTotal = Int32Value(l[15], loc);
  c.homePhone = l[17];
  // "07/02/93" is held as "07-02-93". WriteCallinfoBbs puts back the line as read, slashes
  // included.
  c.lastDateOn = l[18].substr(0, 8);
  std::replace(c.lastDateOn.begin(), c.lastDateOn.end(), '/', '-');
  c.expertMode = l[19];
  c.protocol = l[20];
  c.lastScanDate = l[21];
  c.timesOn = Int16Value(l[22], loc);
  c.pageLength = Int16Value(l[23], loc);
  c.uploads = Int32Value(l[25], loc);
  c.downloads = Int32Value(l[26], loc);
  if (Upper(l[28]) == "LOCAL") {
    c.connectRate = "LOCAL";
    c.localMode = 1;
  }
  c.comPortText = l[29];
  ApplyPortNumberRule(c);
  c.birthDate = l[30];
  if (!l[31].empty()) c.portRate = l[31];
  if (l[33].find("MNP") != std::string::npos) c.errorCorrected = -1;
  c.nodeNumber = 1;
  // An empty line keeps node 1, and a zero or negative number is raised to 1.
  if (!l[35].empty()) c.nodeNumber = std::max<int16_t>(1, Int16Value(l[35], loc));
  c.screenOn = -1;
  // Must come last, since the move empties the list that the steps above read from.
  c.dropLines = std::move(l);
}

void WriteCallinfoBbs(const CallerInfo& c) {
  auto line = [&](size_t n) -> const std::string& { return c.DropLine(n); };
  auto num = [](int64_t n) { return NumberText(n); };
  std::vector<std::string> out = {
      c.userName,
      CodeForRate(c.connectRate),
      c.city,
      num(c.securityLevel),
      num(c.minutesRemaining),
      c.graphicsText,
      c.password,
      num(c.userRecord),
      num(c.minutesUsed),
      line(10),
      line(11),
      line(12),
      num(c.filesToday),
      num(c.maxDailyKb),
      num(c.dailyKbTotal),
      num(NumericValue(line(16))),
      c.homePhone,
      line(18),
      c.expertMode,
      c.protocol,
      c.lastScanDate,
      num(c.timesOn),
      num(c.pageLength),
      line(24),
      num(c.uploads),
      num(c.downloads),
      line(27),
      line(28),
      c.comPortText,
      c.birthDate,
      c.portRate,
      line(32),
      line(33),
      line(34),
      num(c.nodeNumber),
      line(36),
  };
  RewriteDropFile(c.dropFilePath, CrLfText(out), kCallinfoWriteLocation);
}

}  // namespace kx
