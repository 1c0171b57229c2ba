// Stopping a program at any instant: the strace tool delivers SIGKILL as the
// Nth system call of a kind begins, so a test can kill a run at every call
// that changes a file and check what the next run makes of it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/process.h"

namespace kx {

// The calls a kill is put before: every one that writes, names, removes or
// syncs a file, and the starts of child processes.
const std::vector<std::string>& FileChangingCalls();

// Whether a program is installed in /usr/bin, /bin or /usr/local/bin.
bool Installed(const char* program);

// Runs argv in cwd with every standard stream on /dev/null.
ProcessResult RunQuiet(const std::vector<std::string>& argv, const std::string& cwd);

// Runs argv in cwd under strace, its trace in trace_path, and counts the calls
// of each kind of FileChangingCalls it made.
std::map<std::string, int> CountFileCalls(const std::vector<std::string>& argv, const std::string& cwd,
                                          const std::string& trace_path);

// Runs argv in cwd, killed as its nth call of the kind begins; true when it
// was killed (false when it ended before).
bool RunKilledAt(const std::vector<std::string>& argv, const std::string& cwd, const std::string& call, int n);

// For each call of counts and each n up to its count, under a trace naming
// them: prepare(), then argv run in cwd and killed at that call, then check();
// it stops after the first check the test fails. Returns how many runs were
// killed.
int KillAtEveryCall(const std::map<std::string, int>& counts, const std::vector<std::string>& argv,
                    const std::string& cwd, const std::function<void()>& prepare,
                    const std::function<void()>& check);

}  // namespace kx
