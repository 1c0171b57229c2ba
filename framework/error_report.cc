/*
 * Builds the sysop's one-line error report and writes the pending one to descriptor 2. The wording
 * comes from the error table, with a general phrase for a location it does not list. Writing is
 * skipped when descriptor 2 turns out to be the caller's line.
 */
#include "framework/error_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "framework/error_table.h"
#include "framework/exit.h"

namespace kx {

std::string ErrorReportLine(int number, int location, const std::string& file, const std::string& detail) {
  const ErrorPlace* place = FindErrorPlace(location);
  std::string out = "kestrix: ";
  if (place) {
    out += FailureText(*place, file);
  } else {
    out += "failed";
    if (!file.empty()) out += " on " + file;
  }
  out += ": ";
  out += detail.empty() ? ErrorText(number) : detail;
  out += " (error " + std::to_string(number) + " at " + std::to_string(location) + ")";
  return out;
}

bool StandardErrorIsCallerLine(const Session& s) {
  struct stat err {};
  // When fstat fails the answer is yes, so nothing gets written.
  if (fstat(STDERR_FILENO, &err) != 0) return true;
  auto same = [&](int fd) {
    struct stat st {};
    // Device and inode together identify a file, so duplicated descriptors match although their
    // numbers differ.
    return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino;
  };
  if (CallerMayBeOnStdio(s) && (same(STDIN_FILENO) || same(STDOUT_FILENO))) return true;
  if (s.line && (same(s.line->PollFd()) || same(s.line->TransferOutputFd()))) return true;
  return s.caller.lineKind != LineKind::kStdio && same(s.caller.lineHandle);
}

void WriteSysopReport(const Session& s) {
  if (s.sysopReport.empty() || StandardErrorIsCallerLine(s)) return;
  WriteAllFd(STDERR_FILENO, s.sysopReport);
}

}  // namespace kx
