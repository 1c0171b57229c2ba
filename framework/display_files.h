// Display files: prepared screens sent unchanged, and text shown page by page.
#pragma once

#include <string>

#include "framework/session.h"

namespace kx {

// Sends the file unchanged to both sides in 256-byte blocks; Q, X or a space
// from the caller, or any local key, stops it. "File not found!" when missing.
void ShowFile(Session& s, const std::string& name, int pauseAfter, int nonstop);
// Shows a text file 21 lines a page with a pause between pages (E stops);
// a file with cursor movement in it is sent whole as a screen of its own.
void ShowPagedFile(Session& s, const std::string& name, int pauseAfter, int mode);

}  // namespace kx
