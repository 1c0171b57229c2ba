// File transfers to the caller through the sysop's scripts (xdown, ydown,
// zdown in the data directory), run by fork/exec with the argument vector
//   [script, port, file]
// where port is the caller's COM port number as decimal digits ("1"; "0" when
// the drop file names none) and file is the path of the file to send, relative
// to the data directory, which is the script's working directory.
//
// On a serial device, or pipes, the script's stdin and stdout are the caller's
// line itself. On a terminal (usually a pseudo-terminal) the script gets one
// end of a socket pair and the door relays the bytes unchanged, the terminal
// staying in the door's raw mode: a program that flushes its terminal on exit
// (lrzsz does, right after the ZMODEM session's closing "OO") would otherwise
// throw away what the caller had not yet taken in. On a telnet socket the door
// relays the same way through its telnet layer (0xFF doubled toward the caller,
// the caller's telnet commands taken out). The script's stderr goes to /dev/null.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/process.h"
#include "framework/session.h"
#include "framework/telnet.h"

namespace kx {

// Where the sysop's transfer script for `base` ("zdown") is: `base`, `base.sh`
// or `base.bat` in `data_dir`, found without regard to case, a plain file with
// the execute bit. When there is none, path is empty and problem says why.
struct TransferScript {
  std::string path;  // absolute
  std::string problem;
};
TransferScript FindTransferScript(std::string_view base, const std::string& data_dir = ".");

// Shows a line on the sysop's console only (red); the caller never sees it.
void TellSysop(Session& s, std::string_view text);

// The port argument: the COM port number without the blank STR puts before it.
std::string TransferPortArgument(const CallerInfo& caller);

// How a transfer went.
struct TransferResult {
  bool ran = false;          // the script was started
  ProcessResult process;     // how it ended, when it ran
  bool callerGone = false;   // the caller hung up meanwhile (the script was stopped)
  std::string message;       // for the sysop: why it did not run or did not succeed
};

// Runs the script `base` for `file` on the caller's line and waits for it. Tells
// the sysop (local console only) when it cannot run or fails. When the caller
// hangs up meanwhile, the script is stopped and, with the carrier watch armed,
// the call ends as a carrier loss.
TransferResult RunTransfer(Session& s, std::string_view base, const std::string& file);

// The relay's outcome.
struct RelayResult {
  ProcessResult process;
  bool callerGone = false;
};

// Relays between the caller, read on `caller_in` and written on `caller_out`
// (one stream socket, or a terminal or pipes), and the child `pid` on
// `child_fd` (a stream socket, non-blocking) until the child has ended and its
// output is sent, or the caller is gone (end of file, an error, or hung_up()
// true), in which case the child gets SIGHUP, then SIGTERM and SIGKILL. With a
// codec the bytes pass through the telnet layer; without one they pass unchanged.
RelayResult RelayTransfer(int caller_in, int caller_out, TelnetCodec* codec, pid_t pid, int child_fd,
                          const std::function<bool()>& hung_up);

}  // namespace kx
