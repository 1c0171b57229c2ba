// Output to both screens: the local console and the caller's line, with the
// shared cursor, ANSI colour pairs and the in-text colour-code language.
#pragma once

#include <string>
#include <string_view>

#include "framework/session.h"

namespace kx {

// The ANSI colour pair of a PC foreground and background: ESC "[1;33;" + "44m".
// Always the bright white on black pair when colour is not allowed.
std::string AnsiColour(const Session& s, int fg, int bg);
// The pair regardless of the colour flag.
std::string AnsiPair(int fg, int bg);

// The text without its colour codes: the plain copy DisplayText sends to a
// plain terminal and whose length moves the cursor.
std::string StripCodes(std::string_view text);
// The text as a caller without colour reads it when its codes are
// interpreted: the prefixes and the span characters taken out.
std::string PlainCopy(std::string_view text);
// The coloured copy of a text: colour pair, text and code spans turned into pairs.
std::string ColouredCopy(std::string_view text, int fg, int bg, bool blink, bool codes);

// Shows text on both screens; see the argument list in the framework's docs:
// colours, blink, bell to the caller, row/col (0 = keep), newline, centre,
// caseMode (1 upper, -1 lower) and whether colour codes are interpreted.
void DisplayText(Session& s, std::string_view text, int fg, int bg, int blink, int bell, int row,
                 int col, int newline, int centre, int caseMode, int colourCodes);
// The door's usual one-line call: text in a colour, ending the line.
void ShowLine(Session& s, std::string_view text, int fg);
// Ends the current line count times on both sides; past row 23 an ANSI caller
// gets a second line end.
void NewLines(Session& s, int count);
// Clears both screens in background bg (folded into 0..7); cursor to 1,1.
void ClearScreen(Session& s, int bg);
// Probes the caller's terminal for ANSI; sets ansiTerminal to -1 when it answers.
void DetectAnsi(Session& s);
// Sends bytes to the caller (not in a local call) and watches the carrier. The
// line may hold them back until the door next waits or calls FlushCaller.
void SendToCaller(Session& s, std::string_view bytes);
// Sends what the caller's line holds back now: before slow work that the text
// just shown announces.
void FlushCaller(Session& s);

}  // namespace kx
