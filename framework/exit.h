// The one way out of a call (ExitDoor), the error trap's report (ReportError)
// with its log PORTICO.ERR, and the local block-letter banner.
#pragma once

#include <string>
#include <string_view>

#include "framework/session.h"

namespace kx {

// The error log in the door's directory.
inline constexpr const char* kErrorLogName = "PORTICO.ERR";

// Ends the call: mode "Y" says goodbye, "N" does not, "G" also logs the caller
// off and hangs up. Writes the drop file back (not with LOCAL), logs a trapped
// error, gives the caller's terminal its whole screen back (the cursor below the
// last line), closes the line and throws DoorExit with the exit code (62, 1 or 0).
[[noreturn]] void ExitDoor(Session& s, std::string_view mode);
// Shows the "ERROR!" banner on the sysop's terminal, logs the error to
// PORTICO.ERR, adds the sysop's readable line (naming file, or the location's
// own file, and detail, the cause) to s.sysopReport and throws DoorExit{0}.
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
