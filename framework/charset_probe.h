// Whether the caller's terminal shows UTF-8 or code page 437.
#pragma once

#include "framework/session.h"

namespace kx {

// The probe's character: U+2500, three bytes in UTF-8 and three glyphs in CP437.
inline constexpr char kCharsetProbe[] = "\xE2\x94\x80\x1b[6n\b \b";

// Sets callerUtf8. The command-line words UTF8 and CP437 decide without a probe
// (CP437 when both are given). Otherwise a caller whose ANSI probe was answered
// is sent one UTF-8 character and a cursor report request: the cursor moving one
// column means UTF-8. No answer within two seconds, a plain caller and a local
// call mean CP437.
void ChooseCallerCharset(Session& s);

}  // namespace kx
