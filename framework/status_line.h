// The sysop's two-line status bar and key bar on rows 24 and 25 of the local console.
#pragma once

#include "framework/session.h"

namespace kx {

// Recomputes the minute counters and, with the local display on, draws the status bar.
void ShowStatusLine(Session& s);
// Switches rows 24-25 between the key bar and the status bar.
void ToggleHelpLine(Session& s);
// "Times On" as its format picture shows it (" 5 ", "12", "1,234", "12,345").
std::string TimesOnPicture(int n);

}  // namespace kx
