// End-to-end runs of the door under each drop-file format: the BBS leaves its
// drop file (and, for PCBoard, its other files) in the board's directory, the
// door shows the caller on the sysop's status bar, the caller quits at the main
// menu, and the BBS finds its file written back.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/harness.h"

namespace kx {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kSocketFd = 5;
constexpr const char* kPressEnter = " Press (ENTER) to Continue ";
constexpr const char* kStatus = "Node Number :";
constexpr const char* kGoodbye = "Thank you for using Varnly's Kestrix";

// ---------------------------------------------------------------- clock

// The local time of day now as HH:MM, and as HH:MM:SS when `seconds`.
std::string TimeNow(bool seconds = false) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, seconds ? "%02d:%02d:%02d" : "%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Minutes since midnight now.
int MinuteNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

// The time left the door may write back: what it was given, or one less when
// a minute turned while the caller was in the door.
const std::vector<std::string> kMinutesBack = {std::to_string(kMinutesLeft), std::to_string(kMinutesLeft - 1)};
// The minutes used of a caller who logged on just before the door started.
const std::vector<std::string> kJustLoggedOn = {"0", "1"};

// ---------------------------------------------------------------- records

// n bytes that are neither blanks, NULs nor digits, marking what no field names.
std::string Filler(size_t n, uint8_t seed) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(0x80 | ((seed + i) & 0x7F));
  return b;
}

// Text at `at`, blank-padded (or padded with `pad`) to `width`.
void PutText(std::string& r, size_t at, size_t width, const std::string& text, char pad = ' ') {
  std::string field = text.substr(0, width);
  field.resize(width, pad);
  r.replace(at, width, field);
}

// Little-endian integers at `at`.
void PutLe(std::string& r, size_t at, int64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) r[at + i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}
int64_t GetLe16(const std::string& r, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(r[at]) | (static_cast<uint8_t>(r[at + 1]) << 8));
}

// The caller as PCBoard keeps them: the user file and USERS.SYS hold the same values.
constexpr const char* kPcbCity = "DALLAS, TX";
constexpr const char* kPcbDataPhone = "214-555-0101";
constexpr const char* kPcbHomePhone = "214-555-0199";
constexpr const char* kPcbProtocol = "Z";
constexpr const char* kPcbComment = "LIKES SAUCERS";
constexpr int kPcbSecurity = 20, kPcbTimesOn = 42, kPcbPageLength = 23, kPcbUploads = 7, kPcbDownloads = 3;
constexpr int kPcbElapsed = 12;
constexpr int kPcbUserRecord = 2;
// The expiry date in the user file, and its day number as USERS.SYS stores it:
// (95 x 36525) div 100 + 31 + 334 days before December.
constexpr const char* kPcbExpires = "951231";
constexpr int kPcbExpiresDay = 35063;

// PCBOARD.SYS of a 9600 error-correcting caller JOHN Q SMITH on node 3 who logged on now.
std::string PcboardSys() {
  std::string r = Filler(128, 1);
  PutText(r, 0, 8, "-1 0-1 0");  // screen on, printer off, page bell on, alarm off
  PutText(r, 8, 1, " ");          // sysop flag
  PutText(r, 9, 2, "-1");         // error-correcting
  PutText(r, 11, 1, "Y");         // graphics
  PutText(r, 13, 5, "38400");
  PutText(r, 18, 5, "9600");
  PutLe(r, 23, kPcbUserRecord, 2);
  PutText(r, 25, 15, "JOHN");
  PutText(r, 40, 12, "SECRET");
  PutLe(r, 52, MinuteNow(), 2);
  PutLe(r, 54, 0, 2);  // minutes used
  PutText(r, 56, 5, TimeNow());
  PutLe(r, 61, 60, 2);   // minutes allowed
  PutLe(r, 63, 500, 2);  // kilobytes allowed
  PutText(r, 65, 1, "2");
  PutText(r, 80, 4, "EN");  // language, written back trimmed
  PutText(r, 84, 25, "JOHN Q SMITH");
  PutLe(r, 109, kMinutesLeft, 2);
  PutLe(r, 111, 3, 1);  // node
  PutText(r, 125, 1, "2");
  return r;
}

// PCBOARD.DAT: line 29 the user file, line 30 the caller log, 119 lines.
std::string PcboardDat() {
  std::string out;
  for (int n = 1; n <= 119; ++n) {
    out += n == 29 ? "USERS" : n == 30 ? "CALLER" : n == 78 ? "0" : "line " + std::to_string(n);
    out += "\r\n";
  }
  return out;
}

// The user file with the caller as its record kPcbUserRecord (of 400 bytes).
std::string PcbUserFile() {
  std::string r = Filler(400, 9);
  PutText(r, 25, 24, kPcbCity);
  PutText(r, 61, 13, kPcbDataPhone);
  PutText(r, 74, 13, kPcbHomePhone);
  PutText(r, 87, 6, "931224");  // last call, YYMMDD
  PutText(r, 98, 1, "Y");       // expert mode
  PutText(r, 99, 1, kPcbProtocol);
  PutText(r, 101, 6, "931220");
  PutLe(r, 107, kPcbSecurity, 1);
  PutLe(r, 108, kPcbTimesOn, 2);
  PutLe(r, 110, kPcbPageLength, 1);
  PutLe(r, 111, kPcbUploads, 2);
  PutLe(r, 113, kPcbDownloads, 2);
  PutText(r, 123, 30, kPcbComment);
  PutLe(r, 183, kPcbElapsed, 2);
  PutText(r, 185, 6, kPcbExpires);
  return Filler(400, 77) + r;
}

// USERS.SYS (version 1400, 258 bytes) for JANE DOE, the not-yet-updated byte 39 at 0.
std::string UsersSys() {
  std::string r = Filler(258, 5);
  PutLe(r, 0, 1400, 2);
  PutLe(r, 39, 0, 1);
  PutText(r, 40, 26, "JANE DOE", '\0');
  PutText(r, 66, 25, kPcbCity, '\0');
  PutText(r, 91, 13, "UFO", '\0');
  PutText(r, 104, 14, kPcbDataPhone);
  PutText(r, 118, 14, kPcbHomePhone);
  PutLe(r, 140, 1, 1);  // expert mode
  PutText(r, 141, 1, kPcbProtocol);
  PutLe(r, 145, kPcbSecurity, 2);
  PutLe(r, 147, kPcbTimesOn, 2);
  PutLe(r, 149, kPcbPageLength, 1);
  PutLe(r, 150, kPcbUploads, 2);
  PutLe(r, 152, kPcbDownloads, 2);
  PutText(r, 158, 31, kPcbComment, '\0');
  PutLe(r, 220, kPcbElapsed, 2);
  PutLe(r, 254, 70000, 4);
  return r;
}

// ---------------------------------------------------------------- line files

// Lines joined with CR LF after each.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// DOOR.SYS of the door tests with the sysop's screen on (line 6).
std::vector<std::string> DoorSys() {
  std::vector<std::string> l = DoorSysLines();
  l[5] = "Y";
  return l;
}

// CALLINFO.BBS: speed code 3 (9600), COM2, an MNP connection, node 3, logged on now.
std::vector<std::string> Callinfo() {
  return {"JOHN SMITH", "3",        "DALLAS, TX",   "30",       "45",        "COLOR",      "SECRET",
          "12",         "5",        "LINE10",       TimeNow(true), "LINE12", "2",          "1000",
          "150",        "7",        "214-555-0199", "12/24/93", "N",         "Z",          "12/20/93",
          "42",         "23",       "LINE24",       "7",        "3",         "LINE27",     "REMOTE",
          "COM2",       "01/01/60", "19200",        "LINE32",   "V.42/MNP",  "LINE34",     "3",
          "LINE36"};
}

// DORINFO1.DEF: COM2 at 2400 (node 1 from the file name).
const std::vector<std::string> kDorinfo = {
    "THE SAUCER PAD", "SAM", "SYSOP", "COM2", "2400 BAUD,N,8,1", "0", "JOHN", "SMITH", "DALLAS, TX", "1", "30",
    "45",             "-1",
};

// SFDOORS.DAT: 9600 on port 2, error-correcting, node 3.
const std::vector<std::string> kSfdoors = {
    "12",     "JOHN SMITH", "SECRET", "JOHN",   "9600",   "2",      "45",     "2",            "LINE9",
    "TRUE",   "30",         "7",      "3",      "60",     "37230",  "90",     "LINE17",       "LINE18",
    "LINE19", "LINE20",     "TRUE",   "LINE22", "LINE23", "3",      "100000", "2",            "1000",
    "150",    "500",        "900",    "214-555-0199", "DALLAS, TX", "LINE33",
};

// USERINFO.DAT: JOHN SMITH at 9600, error-correcting; the rest comes from its DOOR.SYS.
const std::vector<std::string> kUserinfo = {
    "JOHN SMITH", "9600", "LINE3",  "LINE4",  "Y",        "10:30AM", "LINE7",  "45",     "LINE9", "2",
    "100",        "LINE12", "7",    "LINE14", "SPACEMAN", "N",       "100000", "3",      "12/20/93",
};
// The DOOR.SYS beside USERINFO.DAT: COM2, node 3, screen on.
const std::vector<std::string> kUserinfoDoorSys = {
    "COM2:", "2400", "1", "3", "19200", "Y", "N", "Y", "N", "DOOR NAME",
    "DALLAS, TX", "", "", "", "30", "", "", "", "99",
};

// TRIBBS.SYS, read untrimmed: the blanks around name, password and city stay.
const std::vector<std::string> kTribbs = {
    "12",       "JOHN SMITH  ", "SECRET ", "30",       " N ",              "Y ", "45", "214-555-0199", "DALLAS, TX  ",
    "01/01/60", "3",            "2",       "9600",     "19200",            "LINE15  ", "Y", "The Saucer Pad  ",
    " Sam Sysop ",
};

// ---------------------------------------------------------------- checks

// A check of what the BBS finds in the board's directory after the call.
using Check = std::function<void(const TempDir&)>;

// The file `name` holds `lines` again, CR LF ended, except that each line numbered
// in `changed` holds one of the values listed for it.
Check LinesBack(std::string name, std::vector<std::string> lines,
                std::map<size_t, std::vector<std::string>> changed) {
  return [=](const TempDir& dir) {
    const std::string text = dir.Read(name);
    const std::vector<std::string> out = SplitCrLf(text);
    ASSERT_EQ(out.size(), lines.size()) << name << ":\n" << text;
    for (size_t i = 0; i < lines.size(); ++i) {
      auto it = changed.find(i + 1);
      if (it == changed.end()) {
        EXPECT_EQ(out[i], lines[i]) << name << " line " << i + 1;
      } else {
        bool known = false;
        for (const std::string& v : it->second) known |= out[i] == v;
        EXPECT_TRUE(known) << name << " line " << i + 1 << ": " << out[i];
      }
    }
  };
}

// The file `name` still holds exactly `bytes`.
Check Unchanged(std::string name, std::string bytes) {
  return [=](const TempDir& dir) { EXPECT_EQ(dir.Read(name), bytes) << name; };
}

// Offsets of `a` and `b` where they differ, outside the given [from, to) ranges.
std::vector<size_t> DiffOutside(const std::string& a, const std::string& b,
                                const std::vector<std::pair<size_t, size_t>>& allowed) {
  std::vector<size_t> at;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool skip = false;
    for (const auto& [from, to] : allowed) skip |= i >= from && i < to;
    if (!skip && a[i] != b[i]) at.push_back(i);
  }
  return at;
}

// PCBOARD.SYS `in` after a return to the BBS: only the minutes used (54) and
// the minutes left (109) have changed.
Check PcboardSysBack(std::string name, std::string in) {
  return [=](const TempDir& dir) {
    const std::string out = dir.Read(name);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(DiffOutside(in, out, {{54, 56}, {109, 111}}), std::vector<size_t>{});
    EXPECT_TRUE(GetLe16(out, 54) == 0 || GetLe16(out, 54) == 1) << GetLe16(out, 54);
    EXPECT_TRUE(GetLe16(out, 109) == kMinutesLeft || GetLe16(out, 109) == kMinutesLeft - 1) << GetLe16(out, 109);
  };
}

// USERS.SYS after the call: marked updated (39), the time of day (134) and the
// expiry day number (222) written, nothing else changed.
Check UsersSysBack() {
  return [](const TempDir& dir) {
    const std::string in = UsersSys(), out = dir.Read("USERS.SYS");
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(DiffOutside(in, out, {{39, 40}, {134, 140}, {222, 224}}), std::vector<size_t>{});
    EXPECT_EQ(out[39], '\x01');
    const std::string time = out.substr(134, 6);
    EXPECT_TRUE(isdigit(time[0]) && isdigit(time[1]) && time[2] == ':' && isdigit(time[3]) && isdigit(time[4]) &&
                time[5] == ' ')
        << time;
    EXPECT_EQ(GetLe16(out, 222), static_cast<int16_t>(kPcbExpiresDay));
  };
}

// ---------------------------------------------------------------- the table

// One BBS handing a caller to the door.
struct DropCase {
  const char* name;
  // door.cfg line 1 (upper case, as a BBS names it) and any lines after line 4.
  std::string config;
  // Files the BBS leaves, by their names on disk.
  std::vector<std::pair<std::string, std::string>> files;
  // DOOR32.SYS hands over a telnet socket; the others run with /FD.
  bool socket = false;
  // The start of the sysop's row 24: node, "(" rate [E] ") " and the caller's name.
  std::string row24;
  // What the BBS finds afterwards.
  std::vector<Check> checks;
};

std::vector<DropCase> Cases() {
  const std::string gtuser = "A JOHN SMITH 19200,9600 ANSI 12/24/93 60 45 " + TimeNow() + "\r\n";
  const std::vector<std::string> callinfo = Callinfo();
  const std::string door32 = Door32SysText(kSocketFd);
  const std::string pcboard_sys = PcboardSys();  // logged on now: built once
  std::vector<DropCase> cases;
  cases.push_back({"PCBOARD.SYS",
                   "PCBOARD.SYS",
                   {{"PCBOARD.SYS", pcboard_sys}, {"PCBOARD.DAT", PcboardDat()}, {"USERS", PcbUserFile()}},
                   false,
                   "3 (9600E) JOHN Q SMITH",
                   {PcboardSysBack("PCBOARD.SYS", pcboard_sys), Unchanged("USERS", PcbUserFile()),
                    [](const TempDir& dir) { EXPECT_FALSE(dir.Exists("CALLER3")); }}});
  cases.push_back({"USERS.SYS",
                   "USERS.SYS",
                   {{"USERS.SYS", UsersSys()},
                    {"PCBOARD.SYS", pcboard_sys},
                    {"PCBOARD.DAT", PcboardDat()},
                    {"USERS", PcbUserFile()}},
                   false,
                   "3 (9600E) JANE DOE",
                   {UsersSysBack(), PcboardSysBack("PCBOARD.SYS", pcboard_sys), Unchanged("USERS", PcbUserFile())}});
  cases.push_back({"DOOR.SYS",
                   "DOOR.SYS",
                   {{"door.sys", CrLf(DoorSys())}},
                   false,
                   "3 (38400E) Jane Observer",
                   {LinesBack("door.sys", DoorSys(), {{17, {"12-01-24"}}, {19, kMinutesBack}})}});
  cases.push_back({"CALLINFO.BBS",
                   "CALLINFO.BBS",
                   {{"CALLINFO.BBS", CrLf(callinfo)}},
                   false,
                   "3 (9600E) JOHN SMITH",
                   {LinesBack("CALLINFO.BBS", callinfo, {{5, kMinutesBack}, {9, kJustLoggedOn}})}});
  cases.push_back({"DORINFO1.DEF",
                   "DORINFO1.DEF",
                   {{"dorinfo1.def", CrLf(kDorinfo)}},
                   false,
                   "1 (2400) JOHN SMITH",
                   {LinesBack("dorinfo1.def", kDorinfo, {{11, {" 30"}}, {12, {" 45", " 44"}}})}});
  cases.push_back({"SFDOORS.DAT",
                   "SFDOORS.DAT",
                   {{"SFDOORS.DAT", CrLf(kSfdoors)}},
                   false,
                   "3 (9600E) JOHN SMITH",
                   {LinesBack("SFDOORS.DAT", kSfdoors, {{7, kMinutesBack}})}});
  cases.push_back({"USERINFO.DAT",
                   "USERINFO.DAT",
                   {{"USERINFO.DAT", CrLf(kUserinfo)}, {"door.sys", CrLf(kUserinfoDoorSys)}},
                   false,
                   "3 (9600E) JOHN SMITH",
                   {LinesBack("USERINFO.DAT", kUserinfo, {{8, kMinutesBack}}),
                    Unchanged("door.sys", CrLf(kUserinfoDoorSys))}});
  cases.push_back({"GTUSER.BBS",
                   "GTUSER.BBS\r\n2\r\n4",  // port 2, node 4
                   {{"GTUSER.BBS", gtuser}},
                   false,
                   "4 (9600) JOHN SMITH",
                   {Unchanged("GTUSER.BBS", gtuser)}});
  cases.push_back({"TRIBBS.SYS",
                   "TRIBBS.SYS",
                   {{"TRIBBS.SYS", CrLf(kTribbs)}},
                   false,
                   "3 (9600E) JOHN SMITH  ",
                   // Expert mode and the sysop's name go back trimmed, the terminal flag as Y/N.
                   {LinesBack("TRIBBS.SYS", kTribbs,
                              {{5, {"N"}}, {6, {"Y"}}, {7, kMinutesBack}, {18, {"Sam Sysop"}}})}});
  cases.push_back({"DOOR32.SYS",
                   "DOOR32.SYS",
                   {{"DOOR32.SYS", door32}},
                   true,
                   "3 (38400) Jane Observer",
                   {Unchanged("DOOR32.SYS", door32)}});
  return cases;
}

// door.cfg naming the drop file; lines after the first go after the sysop's name.
std::string DoorCfg(const std::string& config) {
  size_t split = config.find("\r\n");
  std::string drop = config.substr(0, split);
  std::string rest = split == std::string::npos ? "" : config.substr(split + 2) + "\r\n";
  return drop + "\r\n" + kBoardName + "\r\nDana\r\nSkywatch\r\n" + rest;
}

TEST(DropFilesTest, EachFormatShowsTheCallerToTheSysopAndIsWrittenBack) {
  for (const DropCase& tc : Cases()) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    // The demo menus, then the board's own door.cfg and drop files over MakeBoard's.
    ASSERT_TRUE(MakeBoard(dir, DropKind::kNone));
    ASSERT_TRUE(dir.Write("door.cfg", DoorCfg(tc.config)));
    for (const auto& [name, bytes] : tc.files) ASSERT_TRUE(dir.Write(name, bytes)) << name;

    SessionOptions o = DoorOptions(dir, tc.socket ? std::vector<std::string>{} : std::vector<std::string>{"/FD"});
    o.env = {{"PCBDAT", ""}};
    if (tc.socket) {
      o.mode = LineMode::kSocket;
      o.socket_fd = kSocketFd;
      o.telnet = true;
      o.sysop_pty = true;
    } else {
      o.sysop_ctty = true;
    }
    Session s;
    ASSERT_TRUE(s.Start(o)) << s.error();

    ASSERT_TRUE(s.WaitFor(kPressEnter, kWaitMs))
        << s.Caller().Dump() << s.Sysop().Dump() << "door ended with " << s.WaitExit(kWaitMs) << "\n"
        << dir.Read("PORTICO.ERR");
    EXPECT_TRUE(s.WaitUntil([&] { return s.Sysop().Row(24).rfind(tc.row24, 0) == 0; }, kWaitMs))
        << s.Sysop().Dump();
    // The caller's screen, mirrored above the status bar.
    EXPECT_TRUE(s.WaitUntil([&] { return s.Sysop().Contains(kPressEnter); }, kWaitMs)) << s.Sysop().Dump();

    ASSERT_TRUE(s.Send("\r"));
    ASSERT_TRUE(s.WaitFor(kStatus, kWaitMs)) << s.Caller().Dump();
    s.Pump(100);  // let the prompt settle
    ASSERT_TRUE(s.Send("7"));
    EXPECT_TRUE(s.WaitFor(kGoodbye, kWaitMs)) << s.Caller().Dump();
    EXPECT_EQ(s.WaitExit(kWaitMs), 0);

    for (const Check& check : tc.checks) check(dir);
  }
}

}  // namespace
}  // namespace kx
