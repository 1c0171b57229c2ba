// The small routines through which every door screen prints lines and reads
// answers, and the command-line feature words.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "framework/session.h"

namespace kx {

// The door's line printer state.
struct DoorScreenState {
  std::string lineText;      // what the next PrintLine shows
  int16_t lineColour = 15;   // its foreground; kept until changed
  int16_t keepLineOpen = 1;  // 0: the next PrintLine does not end the line
  int16_t answerMaxLength = 1;
};

// One door run: the framework session and the door's own screen state.
struct Door {
  Session& s;
  DoorScreenState screen;
};

// Shows screen.lineText in screen.lineColour, ending the line unless keepLineOpen is 0.
void PrintLine(Door& d);
// PrintLine with the given text and colour.
void PrintLine(Door& d, std::string_view text, int colour);
// Reads an answer of at most answerMaxLength characters; 180 seconds without a
// key leave an empty answer and AnswerTimedOut true.
void ReadAnswer(Door& d);
// A menu's items in one colour, one a line; the cursor stays on the line
// after them, where a one-key answer is read.
void ReadMenuChoice(Door& d, int colour, std::span<const char* const> items);
// Three rows of block characters (ANSI callers only).
void DrawBar(Door& d);
// A centred heading on row 2 in red on light grey.
void ShowHeading(Door& d, std::string_view text);
// True when word occurs in the command-line tail (leading blanks removed, upper-cased).
bool HasPhase(const Session& s, std::string_view word);
// The answer of the last ReadAnswer or GetInput, upper-cased through the CP437 case table.
std::string Answer(const Door& d);
// The last answer as typed; after a time-out, what was typed before it.
std::string TypedAnswer(const Door& d);
// True when the last ReadAnswer or GetInput ended on its time-out: no answer
// was given, and nothing is to be searched or sent for it.
bool AnswerTimedOut(const Door& d);

}  // namespace kx
