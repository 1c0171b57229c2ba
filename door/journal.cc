/*
 * Lets the caller browse and read the journal file from a menu. JournalMenu holds the one menu
 * loop: the screens it calls hand back a Next value, which leads to a redraw, the article prompt
 * or a return. Select in the index opens the same typed-title search as menu choice 2. The index
 * and the search each read the file afresh through JournalLines. Prompts and answers pass through
 * the shared d.screen and session fields, so an answer has to be used before the next one is read.
 */
#include "door/journal.h"

#include <string>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/input.h"

namespace kx {
namespace {

// Titles on one index page and text lines on one article page.
constexpr int kPageLines = 16;

// Where a journal screen goes next.
enum class Next { kMainMenu, kJournalMenu, kSelect };

bool StartsWith(const std::string& line, char c) { return !line.empty() && line[0] == c; }

// Characters 2 to 79 of a line: a title without its "@", at most 78 characters.
std::string TitleOf(const std::string& line) { return line.size() > 1 ? line.substr(1, 78) : ""; }

std::vector<std::string> JournalLines() {
  auto lines = ReadTextLines(kJournalName);
  if (!lines) ThrowFileError(kJournalLocation);
  return std::move(*lines);
}

// A prompt that leaves the cursor on its line, then a one-key answer.
void Ask(Door& d, std::string_view prompt, int colour, int maxLength) {
  d.screen.lineText = std::string(prompt);
  d.screen.lineColour = static_cast<int16_t>(colour);
  d.screen.keepLineOpen = 0;
  PrintLine(d);
  d.screen.answerMaxLength = static_cast<int16_t>(maxLength);
  ReadAnswer(d);
}

void IndexHeading(Door& d) {
  ClearScreen(d.s, 0);
  DrawBar(d);
  DisplayText(d.s, "Kestrix UFO Journal Index", 1, 7, 0, 0, 2, 1, 1, 1, 0, 1);
  NewLines(d.s, 2);
}

Next ShowIndex(Door& d) {
  IndexHeading(d);
  const std::vector<std::string> lines = JournalLines();
  int counter = 1;
  for (const std::string& line : lines) {
    if (!StartsWith(line, '@')) continue;
    PrintLine(d, TitleOf(line), 5);
    // The counter holds the place of the next title on the page, so it becomes 17 after the
    // sixteenth and the prompt appears. With exactly 16 titles, More opens a page that has just
    // the closing prompt. An answer other than S or Q counts as More.
    if (++counter > kPageLines) {
      Ask(d, "[^S^]elect [^M^]ore or [^Q^]uit : ", 3, 1);
      std::string a = Answer(d);
      if (a == "S") return Next::kSelect;
      if (a == "Q") return Next::kMainMenu;
      IndexHeading(d);
      counter = 1;
    }
  }
  Ask(d, "[^S^]elect or [^Q^]uit : ", 3, 1);
  return Answer(d) == "S" ? Next::kSelect : Next::kMainMenu;
}

void ArticleHeading(Door& d, const std::string& title) {
  ClearScreen(d.s, 0);
  DrawBar(d);
  DisplayText(d.s, title, 1, 7, 0, 0, 2, 1, 1, 1, 0, 1);
  NewLines(d.s, 2);
}

// Shows the article whose title line is lines[at], 16 lines a page, up to and
// including its "!" line, or to the end of the file when it has none.
Next ShowArticle(Door& d, const std::vector<std::string>& lines, size_t at, const std::string& title) {
  ArticleHeading(d, title);
  int counter = 1;
  for (size_t i = at + 1;; ++i) {
    // The test looks at the line before i, so a "!" line is printed first and ends the article one
    // step later. lines[i - 1] stays in range because i starts at most at lines.size() and the
    // loop ends there. An "@" line does not stop the text.
    if (StartsWith(lines[i - 1], '!') || i >= lines.size()) {
      PrintLine(d, "End of Article.", 2);
      PressEnter(d.s);
      return Next::kMainMenu;
    }
    PrintLine(d, lines[i], 10);
    if (++counter > kPageLines) {
      Ask(d, "[^M^]ore or [^Q^]uit :", 8, 1);
      if (Answer(d) == "Q") return Next::kJournalMenu;
      ArticleHeading(d, title);
      counter = 1;
    }
  }
}

Next SelectArticle(Door& d) {
  Ask(d, " Enter }ARTICLE NAME} to read or }Q} to Quit : ", 10, 40);
  if (Answer(d) == "Q") return Next::kMainMenu;
  const std::string target = "@" + Answer(d);
  ClearScreen(d.s, 0);
  PrintLine(d, "Searching....", 4);
  const std::vector<std::string> lines = JournalLines();
  for (size_t i = 0; i < lines.size(); ++i) {
    // The first match wins when two articles share a title. The heading comes from the typed
    // answer, not from the file's line; TitleOf drops the "@" added above.
    if (IsTitleLineFor(lines[i], d.s.con.inputText)) return ShowArticle(d, lines, i, TitleOf(target));
  }
  PrintLine(d, "Article not found.", 12);
  PressEnter(d.s);
  return Next::kMainMenu;
}

}  // namespace

bool IsTitleLineFor(std::string_view line, std::string_view answer) {
  return Upper(TrimRight(line)) == TrimRight("@" + Upper(answer));
}

void JournalMenu(Door& d) {
  Session& s = d.s;
  for (;;) {
    ClearScreen(s, 0);
    if (!PlainFileExists(kJournalName)) {
      PrintLine(d, " No Journal Exists", 12);
      PressEnter(s);
      return;
    }
    DrawBar(d);
    DisplayText(s, "Online UFO Journal", 4, 7, 0, 0, 2, 1, 1, 1, 0, 1);
    NewLines(s, 3);
    d.screen.lineColour = 9;
    for (const char* text : {"        Here you will be able to read articles and information on certain ",
                             " subjects than is available from the UFO Database section of this Program."}) {
      d.screen.lineText = text;
      PrintLine(d);
    }
    NewLines(s, 2);
    d.screen.lineColour = 5;
    for (const char* text : {"|[|1|]| @Index of Articles and Subjects & Select@",
                             "|[|2|]| @Enter an Article or Subject to Read@", "|[|3|]| @Quit to Main Menu@"}) {
      d.screen.lineText = text;
      PrintLine(d);
    }
    d.screen.answerMaxLength = 1;
    ReadAnswer(d);
    const std::string a = Answer(d);
    Next next = Next::kMainMenu;
    if (a == "1") {
      next = ShowIndex(d);
      if (next == Next::kSelect) next = SelectArticle(d);
    } else if (a == "2") {
      next = SelectArticle(d);
    }
    // Only Q at an article's More prompt gives kJournalMenu and so redraws this menu. A finished
    // article, a failed search, Quit and an unknown key all return to the main menu.
    if (next != Next::kJournalMenu) return;
  }
}

}  // namespace kx
