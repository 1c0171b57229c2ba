// The one way out of a call (ExitDoor), the error trap's report (ReportError)
// with its log PORTICO.ERR, and the local block-letter banner.
#pragma once

#include <string>
#include <string_view>

#include "framework/error_table.h"
#include "framework/session.h"

namespace kx {

// The door's exit codes. ExitDoor ends a call with 0, or with 62 (1 for the
// CALLINFO.BBS and USERINFO.DAT boards) when it logs the caller off, as a
// BBS's scripts expect. A fatal error (ReportError) ends it with a code of its
// own, by the kind of its location in the error table, so the BBS can tell a
// failed door from one that ran.
inline constexpr int kExitOk = 0;
inline constexpr int kExitLogOff = 62;
inline constexpr int kExitLogOffCallinfo = 1;
// The door's configuration, its drop file or a list the sysop keeps could not
// be read (or the drop file written back).
inline constexpr int kExitConfiguration = 10;
// A data file (ufo.dat, a queue, an export, the journal, a scratch file)
// could not be read or written.
inline constexpr int kExitDataFile = 11;
// The caller's line could not be opened.
inline constexpr int kExitCallerLine = 12;
// An unexpected failure (location 0: memory, a broken invariant).
inline constexpr int kExitUnexpected = 13;

// The exit code of an error of this kind.
constexpr int ErrorExitCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kConfiguration: return kExitConfiguration;
    case ErrorKind::kDataFile: return kExitDataFile;
    case ErrorKind::kCallerLine: return kExitCallerLine;
    case ErrorKind::kUnexpected: break;
  }
  return kExitUnexpected;
}

// The error log in the door's directory.
inline constexpr const char* kErrorLogName = "PORTICO.ERR";

// Ends the call: mode "Y" says goodbye, "N" does not, "G" also logs the caller
// off and hangs up. Writes the drop file back (not with LOCAL), logs a trapped
// error, gives the caller's terminal its whole screen back (the cursor below the
// last line), closes the line and throws DoorExit with the exit code
// (kExitLogOff, kExitLogOffCallinfo or kExitOk).
[[noreturn]] void ExitDoor(Session& s, std::string_view mode);
// Shows the "ERROR!" banner on the sysop's terminal, logs the error to
// PORTICO.ERR, adds the sysop's readable line (naming file, or the location's
// own file, and detail, the cause) to s.sysopReport and throws DoorExit with
// the code of the location's kind (ErrorExitCode).
// A note ("Error reading System File!!") stays on row 19 under the banner.
[[noreturn]] void ReportError(Session& s, int number, int location, const std::string& file = "",
                              const std::string& detail = "", const char* note = nullptr);
// The text of an error number ("File not found" for 53, "Undefined error" when unknown).
std::string ErrorText(int number);
// A number as the log writes it: sign position, digits, one blank (" 53 ").
std::string LogNumber(long n);
// Appends one line (CR LF added) to PORTICO.ERR; false (errno set) when it cannot.
bool AppendErrorLog(const std::string& line);
// Draws text in 8x8 block letters on the local console: each set pixel is the
// fill character (a full block when empty) in attr, 8 columns per letter.
void BigText(Session& s, std::string_view text, std::string_view fill, int row, int col, int attr);
// The "ERROR!" banner at row 8, column 20 on a local screen cleared whole: the
// status bar on rows 24-25 goes too and is not drawn again under the banner.
void ShowErrorBanner(Session& s);

}  // namespace kx
