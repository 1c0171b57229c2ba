// The sysop's two-line status bar and key bar on rows 24 and 25 of the local console.
#pragma once

#include "framework/session.h"

namespace kx {

// Recomputes the minute counters and, with the local display on, draws the status bar.
void ShowStatusLine(Session& s);
// Draws the bar rows 24-25 last showed (status or key bar) again when a display
// file or a clear has wiped them, from the counters as they stand: the minute
// bookkeeping does not run, the cursor and the text window stay as they are,
// and nothing goes to the caller.
void RepaintBarsIfWiped(Session& s);
// Switches rows 24-25 between the key bar and the status bar.
void ToggleHelpLine(Session& s);
// "Times On" as its format picture shows it (" 5 ", "12", "1,234", "12,345").
std::string TimesOnPicture(int n);

}  // namespace kx
