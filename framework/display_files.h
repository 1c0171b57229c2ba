// Display files: prepared screens sent unchanged, and text shown page by page.
#pragma once

#include <string>

#include "framework/session.h"

namespace kx {

// Sends the file to both sides in 256-byte blocks, unchanged but for a home
// after each clear the caller gets; Q, X or a space from the caller, or any
// local key, stops it, and the caller's other keys wait in s.typeAhead for the
// next prompt. "File not found!" when missing.
void ShowFile(Session& s, const std::string& name, int pauseAfter, int nonstop);
// Shows a text file 21 lines a page with a pause between pages (E stops);
// a file with cursor movement in it is sent whole as a screen of its own. The
// caller gets each clear in the file followed by a home, as ShowFile sends it.
void ShowPagedFile(Session& s, const std::string& name, int pauseAfter, int mode);

}  // namespace kx
