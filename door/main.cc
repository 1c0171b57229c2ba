// kestrix: the door. Wires the real platform pieces to a session and runs the call.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/run_door.h"
#include "door/stats_report.h"
#include "framework/errors.h"
#include "framework/exit.h"
#include "framework/serial_line.h"
#include "framework/shell.h"
#include "framework/socket_line.h"
#include "framework/stdio_line.h"
#include "framework/sysop_terminal.h"

namespace kx {
namespace {

// The sysop's terminal: where the local console is shown and local keys come from.
struct SysopSide {
  SysopTerminal raw;
  std::unique_ptr<Keyboard> keyboard = std::make_unique<NoKeyboard>();
  bool attached = false;
  int owned_fd = -1;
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
    }
  }
  if (in < 0 || !sysop.raw.Take(in)) return;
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
  s.lineFactory = [&](Session& session) {
    auto line = MakeLine(session.caller);
    waiter.set_line(line.get());
    return line;
  };
  s.onCallerKnown = [&](Session& session) {
    bool stdio = session.caller.localMode != 1 && session.caller.lineKind == LineKind::kStdio;
    AttachSysop(session, sysop, waiter, stdio);
  };

  Door door{s, {}};
  int code = 0;
  try {
    try {
      RunDoor(door);
    } catch (const DoorError& e) {
      if (!sysop.attached) AttachSysop(s, sysop, waiter, !CommandLineSaysLocal(s));
      ReportError(s, e.number(), e.location());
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
  local.Release();
  sysop.raw.Restore();
  if (s.line && s.portOpen) s.line->Close();
  return code;
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) { return kx::Main(argc, argv); }
