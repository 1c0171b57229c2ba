// kestrix: the door. Wires the real platform pieces to a session and runs the call.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/usage.h"
#include "common/files.h"
#include "door/publish_site.h"
#include "door/run_door.h"
#include "door/spy_client.h"
#include "door/stats_report.h"
#include "dropfiles/read_drop_file.h"
#include "framework/console_socket.h"
#include "framework/error_report.h"
#include "framework/errors.h"
#include "framework/exit.h"
#include "framework/serial_line.h"
#include "framework/shell.h"
#include "framework/socket_line.h"
#include "framework/spy_keyboard.h"
#include "framework/stdio_line.h"
#include "framework/sysop_keys.h"
#include "framework/sysop_terminal.h"

namespace kx {
namespace {

// The sysop's terminal: where the local console is shown and local keys come from.
struct SysopSide {
  SysopTerminal raw;
  std::unique_ptr<Keyboard> keyboard = std::make_unique<NoKeyboard>();
  bool attached = false;
  int owned_fd = -1;
  // The node's console socket, and the keyboard that adds its keys to the local ones.
  std::unique_ptr<ConsoleSocket> socket;
  std::unique_ptr<Keyboard> spy_keyboard;
  ~SysopSide() {
    if (owned_fd >= 0) close(owned_fd);
  }
};

// True when /dev/tty (open on fd) is the caller's stdin. /dev/tty has a device
// number of its own, so the test is whether stdin is this session's controlling terminal.
bool SameTerminalAsStdin(int fd) {
  if (!isatty(STDIN_FILENO) || !isatty(fd)) return false;
  pid_t sid = tcgetsid(STDIN_FILENO);
  return sid != -1 && sid == getsid(0);
}

// True when the door was started from a terminal that is its stdin and its
// controlling terminal, and no drop file has named a caller yet: an early error
// is then the sysop's to read there (it is shown there, and named on stderr).
bool StartedFromTerminal(const Session& s) {
  if (s.caller.lineKind != LineKind::kNone || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool same = SameTerminalAsStdin(fd);
  close(fd);
  return same;
}

// Tells the sysop, on the terminal out_fd and once before the door's first
// screen, that a terminal of fewer than 25 rows cannot show the status bar, and
// that one of fewer than 80 columns cuts the door's screens (each line fits 80
// columns). The lines stay on the terminal's main screen, under the door's own;
// a local sysop, who is also the caller, gets three seconds to read them first.
void WarnIfSmall(int out_fd, bool local) {
  struct winsize ws = {};
  if (ioctl(out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
  std::string note;
  if (ws.ws_row < 25)
    note += "Kestrix: " + std::to_string(ws.ws_row) + " rows here; the sysop's status bar needs 25.\r\n";
  if (ws.ws_col < 80) note += "Kestrix: " + std::to_string(ws.ws_col) + " columns here; the door needs 80.\r\n";
  if (note.empty()) return;
  WriteAllFd(out_fd, note);
  if (local) poll(nullptr, 0, 3000);
}

// Picks the sysop's terminal for the line the caller uses and attaches it.
void AttachSysop(Session& s, SysopSide& sysop, PollWaiter& waiter, bool caller_on_stdio) {
  if (sysop.attached) return;
  sysop.attached = true;
  int in = -1, out = -1;
  if (!caller_on_stdio) {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) in = STDIN_FILENO, out = STDOUT_FILENO;
  } else {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !SameTerminalAsStdin(fd)) {
      sysop.owned_fd = in = out = fd;
    } else if (fd >= 0) {
      close(fd);
      if (StartedFromTerminal(s)) in = STDIN_FILENO, out = STDOUT_FILENO;
    }
  }
  if (in < 0 || !sysop.raw.Take(in)) return;
  // On a remote call the sysop's terminal is another device than the caller's
  // line: its hang-up stops the local display only.
  if (s.caller.localMode != 1 && !CommandLineSaysLocal(s)) SetSysopTerminal(in);
  WarnIfSmall(out, s.caller.localMode == 1);
  s.local->AttachTerminal(out);
  sysop.keyboard = std::make_unique<TerminalKeyboard>(in);
  s.keyboard = sysop.keyboard.get();
  waiter.set_keyboard(s.keyboard);
  // The shell key: the sysop's own modes while the shell runs, raw mode after.
  s.runSysopShell = [&sysop, in](Session&) {
    sysop.raw.Suspend();
    RunInteractiveShell(in);
    sysop.raw.Resume();
  };
}

// Opens the node's console socket for `kestrix --spy`; a call without it goes on as before.
void OpenConsoleSocket(Session& s, SysopSide& sysop, PollWaiter& waiter) {
  std::string why;
  sysop.socket = ConsoleSocket::Open(s.caller.nodeNumber, &why);
  if (!sysop.socket) return;
  // A sysop who attaches sees the screen even where the BBS keeps the local
  // display off; it goes off again when they leave.
  auto on_attach = [&s](bool attached) {
    if (attached && s.caller.screenOn == 0) {
      SetLocalDisplay(s, true);
      s.displayLitForSpy = true;
    } else if (!attached && s.displayLitForSpy) {
      s.displayLitForSpy = false;
      if (s.caller.screenOn == -1) SetLocalDisplay(s, false);
    }
    s.local->Present();
  };
  sysop.spy_keyboard = std::make_unique<SpyKeyboard>(
      s.keyboard, sysop.socket.get(), on_attach, [&s] { s.local->Present(); },
      [&s] { return s.con.chatActive == 1; });
  s.keyboard = sysop.spy_keyboard.get();
  waiter.set_keyboard(s.keyboard);
  s.local->SetMirror(sysop.socket.get());
}

std::unique_ptr<CallerLine> MakeLine(const CallerInfo& c) {
  switch (c.lineKind) {
    case LineKind::kSocket: return std::make_unique<SocketLine>(c.lineHandle);
    case LineKind::kSerial:
      if (c.lineHandle >= 0) return std::make_unique<SerialLine>(c.lineHandle);
      return std::make_unique<SerialLine>(SerialDevicePath(c.comPort));
    default: return MakeStdioLine();
  }
}

int Main(int argc, char** argv) {
  // The sysop's report: before any configuration, drop file or error log.
  if (argc > 1 && std::string(argv[1]) == kStatsOption)
    return RunStatsCommand(std::vector<std::string>(argv + 2, argv + argc), stdout, stderr);
  if (argc > 1 && std::string(argv[1]) == kPublishOption)
    return RunPublishCommand(std::vector<std::string>(argv + 2, argv + argc), stdout, stderr);
  if (argc >= 2 && std::string(argv[1]) == "--spy") return RunSpy(std::vector<std::string>(argv + 2, argv + argc));
  // Without arguments, -h and --help: the usage, and not a file touched.
  if (AsksForVersion(argc, argv)) return ShowVersion("kestrix");
  if (argc == 1 || (argc == 2 && std::string(argv[1]) == "-h") || AsksForHelp(argc, argv))
    return ShowUsage((std::string(kDoorUsage) +
                      "\nThe BBS starts the door with its configuration file (line 1: the drop file's path, 2: the "
                      "board's name, 3 and 4: the sysop's first and last name); LOCAL runs a local call, /FD takes "
                      "the caller on stdin and stdout, PHASE1-PHASE3 switch on the relay queue, queries and "
                      "echomail exports, STATS adds the Statistics choice, UTF8 or CP437 names the caller's terminal "
                      "charset (no probe), EDITOR opens the sysop editor. kestrix --spy [N], run in the data "
                      "directory, lists the running nodes or watches node N; kestrix --stats [--ansi|--text] DIR prints the "
                      "database's charts; kestrix --publish [--with-names] DIR OUT writes DIR's sightings as a "
                      "static web archive into OUT.")
                         .c_str());
  // Past a file size limit a write fails with EFBIG (reported, records rolled
  // back) instead of the signal ending the program mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
  std::string command;
  for (int i = 1; i < argc; ++i) command += (i > 1 ? " " : "") + std::string(argv[i]);

  RealClock clock;
  LocalConsole local(-1);
  SysopSide sysop;
  PollWaiter waiter(nullptr, sysop.keyboard.get());
  Session s;
  s.clock = &clock;
  s.local = &local;
  s.keyboard = sysop.keyboard.get();
  s.waiter = &waiter;
  s.commandLine = command;
  // A hang-up or SIGTERM ends a call through the carrier watch, whatever the
  // line (the editor keeps the signals' own actions).
  if (!IsEditorMode(s)) CatchHangupSignals();
  s.lineFactory = [&](Session& session) {
    auto line = MakeLine(session.caller);
    waiter.set_line(line.get());
    return line;
  };
  s.onCallerKnown = [&](Session& session) {
    AttachSysop(session, sysop, waiter, CallerMayBeOnStdio(session));
    // Once the drop file named the line: a watching sysop's socket for a real call.
    if (session.caller.lineKind != LineKind::kNone && session.caller.localMode != 1 && !sysop.socket)
      OpenConsoleSocket(session, sysop, waiter);
  };

  Door door{s, {}};
  int code = 0;
  try {
    try {
      RunDoor(door);
    } catch (const DoorError& e) {
      ReportError(s, e.number(), e.location(), e.file(), e.detail());
    } catch (const std::bad_alloc&) {
      ReportError(s, 7, 0);
    } catch (const std::out_of_range&) {
      ReportError(s, 9, 0);
    } catch (const std::length_error&) {
      ReportError(s, 14, 0);
    } catch (const std::exception&) {
      ReportError(s, 5, 0);
    }
  } catch (const DoorExit& e) {
    code = e.code;
  }
  local.Present();
  local.SetMirror(nullptr);
  sysop.socket.reset();
  local.ReleaseKeepingLastScreen();
  sysop.raw.Restore();
  if (s.line && s.portOpen) s.line->Close();
  if (StartedFromTerminal(s))
    WriteAllFd(STDERR_FILENO, s.sysopReport);
  else
    WriteSysopReport(s);
  return code;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) { return kx::Main(argc, argv); }
