/*
 * Turns a command line into a started call: it fills s.caller with fixed values for a local call,
 * or from the configuration file and the drop file that file names, and then opens the line of a
 * remote caller. ReadDropFile drives the steps, and the tail of the drop-file path picks the
 * reader. The path must be in c.dropFilePath before a reader runs, and localMode and lineKind must
 * be settled before OpenLine. An unusable configuration leaves as DoorExit or DoorError, not as a
 * return value.
 */
#include "dropfiles/read_drop_file.h"

#include <cstdlib>

#include "common/files.h"
#include "common/text.h"
#include "dropfiles/drop_file_io.h"
#include "dropfiles/getsys.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/exit.h"
#include "framework/input.h"
#include "framework/status_line.h"

namespace kx {
namespace {

// A door configuration file is a handful of short lines.
constexpr size_t kMaxConfigLines = 64;

// The size test must come first: the subtraction is unsigned and would wrap for text shorter than
// the tail. Case counts, so callers pass upper-case text.
bool EndsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// An unset variable reads as empty text, since a std::string must not be built from the null
// pointer getenv returns.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

[[noreturn]] void ConfigurationError(Session& s, const std::string& config) {
  AttachSysopTerminal(s);
  // No caller line is open yet and the local screen flag is not known: the
  // message is for the sysop's screen, under the banner.
  s.caller.localMode = 1;
  s.caller.screenOn = -1;
  ShowErrorBanner(s);
  // The local screen can be absent even after attaching, so only the screen text depends on it;
  // the report line below is added either way.
  if (s.local) {
    s.local->PutText(18, 1, "Configuration error!  You must specify the path to one of the following:", 0x0F);
    s.local->PutText(19, 1, "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,", 0x0F);
    s.local->PutText(20, 1, "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS", 0x0F);
    s.local->MoveCursor(21, 1);
  }
  Pause(s, 3000, kWaitKeyboard);
  s.sysopReport += "kestrix: line 1 of the door's configuration file " + config + " names no drop file the door reads: " +
                   (s.caller.dropFilePath.empty() ? "(empty)" : s.caller.dropFilePath) + "\n";
  throw DoorExit{kExitConfiguration};
}

// The rate must be LOCAL here: ReadDropFile works out localMode again from connectRate, so setting
// localMode alone would not last.
void StartLocalCall(Session& s) {
  CallerInfo& c = s.caller;
  WallTime now = s.clock->Now();
  c.userName = c.firstName = "SysOp";
  c.minutesLeft = 999;
  c.timesOn = 1;
  c.bbsName = "Local";
  c.comPort = 1;
  c.localMode = 1;
  c.nodeNumber = 1;
  c.screenOn = -1;
  TakeLogonTimeNow(s);
  c.lastDateOn = TwoDigits(now.month) + TwoDigits(now.day) + TwoDigits(now.year % 100);
  c.connectRate = c.portRate = "LOCAL";
  c.ansiTerminal = -1;
  c.colorGraphics = -1;
}

void OpenLine(Session& s) {
  const CallerInfo& c = s.caller;
  // A line the session already has is kept. A new one belongs to ownedLine, and s.line only points
  // into it.
  if (!s.line && s.lineFactory) {
    s.ownedLine = s.lineFactory(s);
    s.line = s.ownedLine.get();
  }
  bool stdio = c.lineKind == LineKind::kStdio;
  if (!s.line || !OpenCallerLine(s)) {
    const std::string why = s.line ? s.line->OpenProblem() : "no driver for it";
    // Only a stdin and stdout caller gets a message, a wait and ExitDoor; another kind of line
    // raises error 68 at once.
    if (stdio) {
      s.sysopReport += "kestrix: cannot take the caller on stdin and stdout: " + why + "\n";
      ClearScreen(s, 0);
      DisplayText(s, "Fossil driver not initialized!", 12, 0, 1, 0, 10, 0, 1, 1, 0, 1);
      Pause(s, 5000);
      ExitDoor(s, "Y");
    }
    throw DoorError(68, 15, why);
  }
  // Reached only with an open line, so a failed opening leaves the flag as it was.
  s.carrierArmed = true;
}

}  // namespace

std::string ConfigFileName(const std::string& commandLine) {
  // Without a blank the whole text is used, because npos + 1 wraps to 0 and would give an empty
  // name. A leading blank would also give one, which is why ReadDropFile strips the left side
  // first.
  size_t blank = commandLine.find(' ');
  return Trim(blank == std::string::npos ? commandLine : commandLine.substr(0, blank + 1));
}

std::string ExpandDropPath(const std::string& line) {
  std::string path = Trim(line);
  for (const char* name : {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"}) {
    std::string token = std::string("%") + name + "%";
    // The search uses an upper-case copy, so %pcbnode% matches while path keeps its own case. The
    // copy is made anew each round because a replacement shifts the text behind it.
    size_t at = Upper(path).find(token);
    if (at != std::string::npos) path.replace(at, token.size(), Env(name));
  }
  return path;
}

int DropFormatForPath(const std::string& path) {
  std::string p = Upper(path);
  if (EndsWith(p, "PCBOARD.SYS")) return kDropPcboardSys;
  if (EndsWith(p, "USERS.SYS")) return kDropUsersSys;
  if (EndsWith(p, "DOOR32.SYS")) return kDropDoor32Sys;
  if (EndsWith(p, "DOOR.SYS")) return kDropDoorSys;
  if (EndsWith(p, "CALLINFO.BBS")) return kDropCallinfoBbs;
  if (p.size() >= 12 ? p.substr(p.size() - 12).find("DORINFO") != std::string::npos
                     : p.find("DORINFO") != std::string::npos)
    return kDropDorinfoDef;
  if (EndsWith(p, "SFDOORS.DAT")) return kDropSfdoorsDat;
  if (EndsWith(p, "USERINFO.DAT")) return kDropUserinfoDat;
  if (EndsWith(p, "GTUSER.BBS")) return kDropGtuserBbs;
  if (EndsWith(p, "TRIBBS.SYS")) return kDropTribbsSys;
  return kDropNone;
}

void ReadDropFile(Session& s) {
  CallerInfo& c = s.caller;
  c.timeAdjustment = 0;
  c.doorStartMinute = MinuteOfDay(s);
  s.con.lastKeySeconds = ClockSeconds(s);
  s.con.cursorRow = s.con.cursorCol = 1;

  std::string cmd = Upper(s.commandLine);
  // With %IRQ% the variable gives the interrupt; otherwise the two characters after the first
  // slash do, so /05 gives 5 and /FD gives 0.
  if (cmd.find_first_of("/*") != std::string::npos) {
    if (cmd.find("%IRQ%") != std::string::npos) {
      c.portIrq = static_cast<int16_t>(NumericValue(Env("IRQ")));
    } else {
      size_t slash = cmd.find('/');
      std::string two = slash == std::string::npos ? cmd.substr(0, 2) : cmd.substr(slash + 1, 2);
      c.portIrq = static_cast<int16_t>(NumericValue(two));
    }
  }
  if (cmd.find("/FD") != std::string::npos) c.useFossil = 1;
  std::string config = ConfigFileName(TrimLeft(s.commandLine));

  // Tested before the configuration name, so LOCAL alone starts a call without any file.
  if (CommandLineSaysLocal(s)) {
    StartLocalCall(s);
  } else {
    if (config.empty()) {
      AttachSysopTerminal(s);
      ShowErrorBanner(s);
      if (s.local) s.local->PutText(20, 20, "No Configuration file has been specified!", 0x0F);
      Pause(s, 3000, kWaitKeyboard);
      s.sysopReport += std::string("kestrix: no configuration file named; ") + kDoorUsage + "\n";
      throw DoorExit{kExitConfiguration};
    }
    // Read like a drop file: a FIFO or a device named by mistake ends the door at once.
    std::string text;
    DropFileProblem problem;
    if (!ReadWholeDropFile(config, kMaxLineDropFileBytes, &text, &problem))
      throw DoorError(problem.number, kConfigLocation, problem.detail, config);
    std::vector<std::string> lines = SplitLines(text);
    if (lines.size() > kMaxConfigLines) lines.resize(kMaxConfigLines);
    if (lines.size() < 4) throw DoorError(62, kConfigLocation, "shorter than 4 lines", config);
    c.dropFilePath = ExpandDropPath(lines[0]);
    c.bbsName = Trim(lines[1]);
    c.sysopFirstName = Trim(lines[2]);
    c.sysopLastName = Trim(lines[3]);
    c.sysopName = c.sysopFirstName + " " + c.sysopLastName;
    switch (DropFormatForPath(c.dropFilePath)) {
      case kDropPcboardSys: ReadPcboardSys(s); break;
      case kDropUsersSys: ReadUsersSys(s); break;
      case kDropDoorSys: ReadDoorSys(s); break;
      case kDropDoor32Sys: ReadDoor32Sys(s); break;
      case kDropCallinfoBbs: ReadCallinfoBbs(s); break;
      case kDropDorinfoDef: ReadDorinfoDef(s); break;
      case kDropSfdoorsDat: ReadSfdoorsDat(s); break;
      case kDropUserinfoDat: {
        // USERINFO.DAT completes the DOOR.SYS in the same directory.
        std::string path = c.dropFilePath;
        // USERINFO.DAT has 12 characters, so C:\BBS\USERINFO.DAT becomes C:\BBS\DOOR.SYS. DOOR.SYS
        // is read first so that the second reader overrides it, and the path is put back because
        // WriteUserinfoDat rewrites the file it names.
        c.dropFilePath = path.substr(0, path.size() - 12) + "DOOR.SYS";
        ReadDoorSys(s);
        c.dropFilePath = path;
        ReadUserinfoDat(s);
        break;
      }
      case kDropGtuserBbs: ReadGtuserBbs(s, lines); break;
      case kDropTribbsSys: ReadTribbsSys(s); break;
      default: ConfigurationError(s, config);
    }
  }
  // Copied before the onCallerKnown hook receives the session, so it holds what the reader or the
  // local start set.
  c.dropAnsiTerminal = c.ansiTerminal;
  if (c.firstName.empty()) {
    size_t blank = c.userName.find(' ');
    if (blank != std::string::npos) c.firstName = c.userName.substr(0, blank);
  }
  // The rate alone decides and replaces any earlier localMode; readers store LOCAL for a rate of
  // 0.
  c.localMode = c.connectRate == "LOCAL" ? 1 : 0;
  if (c.lineKind == LineKind::kNone) c.lineKind = c.useFossil == 1 ? LineKind::kStdio : LineKind::kSerial;
  if (s.onCallerKnown) s.onCallerKnown(s);
  ShowStatusLine(s);
  if (c.localMode == 0) OpenLine(s);
}

}  // namespace kx
