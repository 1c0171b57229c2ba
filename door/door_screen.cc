/*
 * Prints lines and reads answers for the door by passing fixed argument sets to the framework's
 * DisplayText and GetInput. Text, colour and line ending travel in d.screen, which the next call
 * sees as the last one left it; answers are read back from the session.
 */
#include "door/door_screen.h"

#include "common/cp437.h"
#include "common/text.h"
#include "framework/display.h"
#include "framework/input.h"

namespace kx {

void PrintLine(Door& d) {
  DisplayText(d.s, d.screen.lineText, d.screen.lineColour, 0, 0, 0, 0, 0, d.screen.keepLineOpen, 0, 0, 1);
  // Restored after each line, so a 0 set by a caller holds for one PrintLine only.
  d.screen.keepLineOpen = 1;
}

void PrintLine(Door& d, std::string_view text, int colour) {
  d.screen.lineText.assign(text);
  d.screen.lineColour = static_cast<int16_t>(colour);
  PrintLine(d);
}

void ReadAnswer(Door& d) { GetInput(d.s, d.screen.answerMaxLength, 180, 14, 1, 1, " ", 0, 0, 0, 0, 1); }

void ReadMenuChoice(Door& d, int colour, std::span<const char* const> items) {
  d.screen.lineColour = static_cast<int16_t>(colour);
  for (const char* item : items) {
    d.screen.lineText = item;
    PrintLine(d);
  }
  // The empty line with keepLineOpen at 0 leaves the cursor in place for the answer.
  d.screen.lineText = "";
  d.screen.keepLineOpen = 0;
  PrintLine(d);
  // Stays at 1 afterwards, so a longer answer needs its own limit set before ReadAnswer.
  d.screen.answerMaxLength = 1;
  ReadAnswer(d);
}

void DrawBar(Door& d) {
  if (d.s.caller.ansiTerminal != -1) return;
  PrintLine(d, std::string(80, '\xDC'), 8);
  PrintLine(d, std::string(80, '\xDB'), 7);
  PrintLine(d, std::string(80, '\xDF'), 8);
}

void ShowHeading(Door& d, std::string_view text) { DisplayText(d.s, text, 4, 7, 0, 0, 2, 2, 1, 1, 0, 1); }

// Only the command line is upper-cased, so word must be given in capitals; it also matches inside
// a longer word.
bool HasPhase(const Session& s, std::string_view word) {
  return Upper(TrimLeft(s.commandLine)).find(word) != std::string::npos;
}

std::string Answer(const Door& d) { return Cp437UpperString(d.s.con.inputText); }

std::string TypedAnswer(const Door& d) {
  return d.s.con.inputTimedOut != 0 ? d.s.con.typedBeforeTimeout : d.s.con.inputText;
}

bool AnswerTimedOut(const Door& d) { return d.s.con.inputTimedOut != 0; }

}  // namespace kx
