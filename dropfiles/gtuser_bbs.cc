// GTUSER.BBS: one line of fields separated by single blanks; never written back.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/text.h"
#include "dropfiles/getsys.h"
#include "framework/errors.h"

namespace kx {
namespace {

// The door configuration file's errors are reported at this location.

// The security level a line's first character stands for.
int32_t SecurityForLetter(const std::string& line) {
  if (line.empty()) return 63;
  unsigned char ch = static_cast<unsigned char>(line[0]);
  if (ch >= '0' && ch <= '9') return 110 - ch;
  if (ch >= 'A' && ch <= 'Z') return 117 - ch;
  if (ch >= 'a' && ch <= 'z') return 123 - ch;
  return 63;
}

// Positions are 0-based; a blank that is not there is at the end of the line,
// so the fields after it come out empty.
class Fields {
 public:
  explicit Fields(const std::string& line) : line_(line) {}
  // The first blank at or after from.
  size_t BlankFrom(size_t from) const {
    if (from >= line_.size()) return line_.size();
    size_t at = line_.find(' ', from);
    return at == std::string::npos ? line_.size() : at;
  }
  // The characters from a up to b (exclusive), trimmed.
  std::string Between(size_t a, size_t b) const {
    if (a >= line_.size() || b <= a) return "";
    return Trim(std::string_view(line_).substr(a, b - a));
  }

 private:
  const std::string& line_;
};

int16_t AtLeastOne(int16_t v) { return v <= 0 ? 1 : v; }

}  // namespace

void ReadGtuserBbs(Session& s, const std::vector<std::string>& config) {
  CallerInfo& c = s.caller;
  const int loc = kGtuserReadLocation;
  if (config.size() >= 5) c.comPort = AtLeastOne(Int16Value(config[4], kConfigLocation));
  if (config.size() >= 6) c.nodeNumber = AtLeastOne(Int16Value(config[5], kConfigLocation));
  c.dropFormat = kDropGtuserBbs;
  std::vector<std::string> l = ReadDropLines(s, 1, loc, true);
  const std::string& line = l[1];
  Fields f(line);
  size_t p1 = f.BlankFrom(0);
  size_t p2 = f.BlankFrom(p1 + 1);
  size_t p3 = f.BlankFrom(p2 + 1);
  size_t p4 = f.BlankFrom(p3 + 1);
  size_t p5 = f.BlankFrom(p4 + 1);
  size_t p6 = f.BlankFrom(p5 + 2);
  size_t p7 = f.BlankFrom(p6 + 1);
  size_t p8 = f.BlankFrom(p7 + 1);

  c.securityLevel = SecurityForLetter(line);
  c.firstName = f.Between(p1, p2);
  c.lastName = f.Between(p2, p3);
  if (c.lastName == ";") c.lastName = " ";
  c.userName = c.firstName + " " + c.lastName;
  std::string speed = f.Between(p3, p4);
  size_t comma = speed.find(',');
  if (comma != std::string::npos) {
    c.portRate = TrimLeft(speed.substr(0, comma));
    c.connectRate = TrimRight(speed.substr(comma + 1));
  } else {
    c.connectRate = speed;
  }
  if (speed.find("LOCAL") != std::string::npos) {
    c.connectRate = "LOCAL";
    c.localMode = 1;
  }
  if (f.Between(p4, p5) == "ANSI") c.colorGraphics = -1;
  c.lastDateOn = f.Between(p5, p6);
  int64_t limitA = NumericValue(f.Between(p6, p7));
  int64_t limitB = NumericValue(f.Between(p7, p8));
  ApplyLogonTime(c, line.size() > 5 ? line.substr(line.size() - 5) : line);
  // No correction across midnight: a caller who logged on before it gains the day's minutes.
  int64_t elapsed = MinuteOfDay(s) - c.logonMinute;
  int64_t left = std::min(limitA, limitB) - elapsed;
  if (left < std::numeric_limits<int16_t>::min() || left > std::numeric_limits<int16_t>::max())
    throw DoorError(6, loc, "minutes left out of range: " + std::to_string(left));
  c.minutesLeft = static_cast<int16_t>(left);
  c.screenOn = -1;
  c.dropLines = std::move(l);
}

}  // namespace kx
