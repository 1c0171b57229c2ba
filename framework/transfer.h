// File transfers to the caller through the sysop's scripts (xdown, ydown,
// zdown in the data directory), run by fork/exec with the argument vector
//   [script, port, file]
// where port is the caller's COM port number as decimal digits ("1"; "0" when
// the drop file names none) and file is the path of the file to send, relative
// to the data directory, which is the script's working directory.
//
// The script's stdin and stdout are the caller's line: the door's own stdin and
// stdout (a tty stays in raw mode), or the serial device. On a telnet socket the
// script gets one end of a socket pair and the door relays the bytes through its
// telnet layer (0xFF doubled toward the caller, the caller's telnet commands
// taken out). The door does not read the line while the script runs; its
// stderr goes to /dev/null.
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

// Relays between a telnet caller on `caller_fd` (a stream socket) and the child
// `pid` on `child_fd` (a stream socket, non-blocking) until the child has ended
// and its output is sent, or the caller is gone (end of file, an error, or
// hung_up() true), in which case the child gets SIGHUP, then SIGTERM and SIGKILL.
RelayResult RelayTelnetTransfer(int caller_fd, TelnetCodec& codec, pid_t pid, int child_fd,
                                const std::function<bool()>& hung_up);

}  // namespace kx
