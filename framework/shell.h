// The sysop's shell key: the caller is told and waits while the sysop works in a
// command interpreter on the local terminal; both screens come back afterwards.
#pragma once

#include "framework/session.h"

namespace kx {

// The shell key: saves the screen, tells the caller, runs s.runSysopShell with the
// local console given back, then "I'm back", a pause and both screens restored.
// Does nothing when runSysopShell is unset.
void SysopShell(Session& s);

// Runs $SHELL (or /bin/sh when it is unset or not an absolute path) by fork/exec
// with tty_fd as its standard input, output and error, and waits for it to end.
// The door ignores interrupt and quit keys meanwhile and gets its terminal's
// foreground back afterwards. Returns the exit code, 128 + the signal that ended
// it, or -1 when it could not be started.
int RunInteractiveShell(int tty_fd);

}  // namespace kx
