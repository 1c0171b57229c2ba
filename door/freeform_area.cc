/*
 * Runs the caller's screens for the sysop-defined question-and-answer database: entry, three ways
 * of reading, and two downloads. FreeFormMenu calls one screen at a time and loops while the
 * screen returns true; a screen that finds no database returns false through NoData, which ends
 * the menu. The screens share no state but the Door: prompts go through Ask, and the answer is
 * then picked up with Answer or from the session's input text, so it must be used before the next
 * prompt. Both downloads end in SendFreeFormFile. File errors leave by ThrowFileError with a
 * location code for the screen concerned.
 */
#include "door/freeform_area.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "common/export.h"
#include "common/files.h"
#include "common/freeform.h"
#include "common/freeform_search.h"
#include "common/text.h"
#include "door/download_listing.h"
#include "door/questionnaire.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/input.h"
#include "framework/transfer.h"

namespace kx {
namespace {

// Reading fufo.dat failed part way.

constexpr const char* kBrowseHeading = "Searching/Browsing Kestrix SysOp Definable Data";
// The three wordings of the missing-database message.
constexpr const char* kNoDataMixed = "No SysOp Definable Kestrix Data Exists!";
constexpr const char* kNoDataUpper = "No SysOp Definable KESTRIX Data Exists!";
constexpr const char* kNoDataFirst = "No Kestrix SysOp Definable Data Exists!";

// The empty test must come first here and in IsEndLine: blank lines are normal in a record, and
// indexing an empty string_view is undefined.
bool IsStartLine(std::string_view l) { return !l.empty() && l[0] == kFreeFormStart; }
bool IsEndLine(std::string_view l) { return !l.empty() && l[0] == kFreeFormEnd; }

// Says that there is no free-form data and waits; false sends the caller to the main menu.
bool NoData(Door& d, const char* text) {
  PrintLine(d, text, 12);
  PressEnter(d.s);
  return false;
}

// A prompt that keeps the cursor on its line, then an answer of at most max characters.
void Ask(Door& d, std::string_view prompt, int colour, int max) {
  // The answer limit travels in the shared screen state rather than as an argument, so it has to
  // be set before ReadAnswer. It is narrowed to 16 bits, which max must fit.
  d.screen.keepLineOpen = 0;
  PrintLine(d, prompt, colour);
  d.screen.answerMaxLength = static_cast<int16_t>(max);
  ReadAnswer(d);
}

// The count line and the record number question of the two reading screens.
int64_t AskRecordNumber(Door& d, int64_t count, std::string_view prompt) {
  PrintLine(d, " There are " + BlankNumber(count) + " Free Form Records in the Database.", 13);
  Ask(d, prompt, 15, 4);
  // Typed text that is no number comes out as a value that the callers' range test refuses, so no
  // separate check for digits is needed.
  return NumericValue(d.s.con.inputText);
}

void NoSuchRecord(Door& d) {
  PrintLine(d, "No Such Record!", 12);
  PressEnter(d.s);
}

void Headed(Door& d, std::string_view heading, int newLines) {
  ClearScreen(d.s, 0);
  DrawBar(d);
  ShowHeading(d, heading);
  NewLines(d.s, newLines);
}

// A private working directory in the data directory, removed with its contents.
class DownloadDir {
 public:
  DownloadDir() {
    // mkdtemp writes the unique suffix over the six X's, so the template must be a writable array
    // and not a pointer to a literal. The name is relative, which puts the directory in the
    // current one.
    char name[] = "kxfd.XXXXXX";
    if (mkdtemp(name) == nullptr) ThrowFileError(kFreeFormDownloadLocation);
    name_ = name;
  }
  // Runs on a normal return and also when an error is thrown after the directory was made. The
  // error_code overload keeps a failed removal from throwing out of a destructor.
  ~DownloadDir() {
    std::error_code ec;
    std::filesystem::remove_all(name_, ec);
  }
  // A copy would remove the same directory a second time, possibly while the first object still
  // needs it.
  DownloadDir(const DownloadDir&) = delete;
  DownloadDir& operator=(const DownloadDir&) = delete;
  std::string File(const std::string& file) const { return name_ + "/" + file; }

 private:
  std::string name_;
};

void EndOfRecords(Door& d) {
  // This first pause leaves the last text on the screen until the caller has read it; the next
  // line wipes it.
  PressEnter(d.s);
  ClearScreen(d.s, 0);
  PrintLine(d, "End of Records", 12);
  PressEnter(d.s);
}

// Shows a record the search found, 16 lines on the first page and 15 on the
// others; false when the caller answers N at the MORE prompt.
bool ShowFoundRecord(Door& d, const std::vector<std::string>& lines) {
  ClearScreen(d.s, 0);
  int counter = 1;
  for (const std::string& line : lines) {
    // Start and end lines hold control bytes, so they are shown as blank lines. They still count
    // toward the page length.
    PrintLine(d, IsStartLine(line) || IsEndLine(line) ? std::string_view() : std::string_view(line), 10);
    if (counter > 15) {
      PressEnter(d.s);
      ClearScreen(d.s, 0);
      // The increment below still runs after this reset, so a later page starts at 2 and pauses at
      // 16, after 15 lines, while the first page starts at 1 and gets 16.
      counter = 1;
    }
    ++counter;
  }
  Ask(d, "MORE: [^Y^]es or [^N^]o : ", 3, 1);
  return Answer(d) != "N";
}

}  // namespace

std::string EntryScratchName(int nodeNumber) { return NumberText(nodeNumber) + ".$$$"; }

std::string RecordDownloadName(int hour, int second, int year) {
  // The modulo and the padding hold the year at four digits for years from 0 up: 795 gives "0795"
  // and 12026 gives "2026".
  std::string y = NumberText(year % 10000);
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  return TwoDigits(hour) + TwoDigits(second) + y + ".DWN";
}

void FreeFormMenu(Door& d) {
  for (;;) {
    Headed(d, "Free Form UFO Database", 3);
    static constexpr const char* kItems[] = {"[`1`] Enter UFO Sighting to Sysop Definable Database",
                                             "[`2`] Search Data Forward",
                                             "[`3`] Search Data Individual Record",
                                             "[`4`] Keyword Data Search",
                                             "[`5`] Download Free Form Database",
                                             "[`6`] Download Individual Record from Free Form Database",
                                             "[`7`] Goto Main"};
    ReadMenuChoice(d, 2, kItems);
    // Entry returns nothing and so stays in the menu, as does an unknown choice, which just draws
    // the menu again.
    bool stay = true;
    switch (LeadingDigits(d.s.con.inputText)) {
      case 1: EnterFreeForm(d); break;
      case 2: stay = ReadFreeFormForward(d); break;
      case 3: stay = ReadFreeFormRecord(d); break;
      case 4: stay = KeywordSearchFreeForm(d); break;
      case 5: stay = DownloadFreeFormDatabase(d); break;
      case 6: stay = DownloadFreeFormRecord(d); break;
      case 7: stay = false; break;
      default: break;
    }
    if (!stay) return;
  }
}

void EnterFreeForm(Door& d) {
  Session& s = d.s;
  ClearScreen(s, 0);
  // The whole questionnaire is read first, so a broken one stops the door
  // before the caller has typed anything.
  const std::vector<Question> questions = LoadQuestionnaire(kQuestionnaireFile, kFreeFormQuestionnaireLocation);
  // The node number in the name keeps callers on different nodes from writing into each other's
  // entry. The file is created empty because the loop below only appends.
  const std::string scratch = EntryScratchName(s.caller.nodeNumber);
  if (!WriteFileBytes(scratch, "")) ThrowFileError(kFreeFormScratchLocation);
  ClearScreen(s, 0);
  // With no questions the loop is skipped and the save prompt comes at once; saving then gives a
  // record of header lines only.
  for (const Question& q : questions) {
    PrintLine(d, q.text, 15);
    if (q.choices.empty()) {
      NewLines(s, 1);
      Ask(d, "Answer |[>|", 15, kFreeTextAnswerLength);
    } else {
      d.screen.lineColour = 9;
      for (const std::string& choice : q.choices) {
        d.screen.lineText = choice;
        PrintLine(d);
      }
      NewLines(s, 1);
      Ask(d, " Select Character in [BRACKETS] [> ", 11, 1);
    }
    // Each question is stored with its choices and answer as soon as it is answered, so the record
    // body is built on disk and read back once after the save prompt.
    if (!AppendFileBytes(scratch, CrLfJoin(QuestionBlockLines(q, TypedAnswer(d)))))
      ThrowFileError(kFreeFormScratchLocation);
    ClearScreen(s, 0);
  }
  Ask(d, " [^S^]ave or [^A^]bort : ", 3, 1);
  // Only A drops the entry. An empty answer saves it, as does any other letter.
  if (Answer(d) == "A") {
    std::filesystem::remove(scratch);
    return;
  }

  std::optional<std::vector<std::string>> body = ReadTextLines(scratch);
  if (!body) ThrowFileError(kFreeFormScratchLocation);
  // The clock is read once, so the record's date and time, the export's header and the .FRE name
  // all describe the same second.
  const WallTime now = s.clock->Now();
  const std::string date = DateText(now), time = TimeText(now);
  const std::vector<std::string> record =
      FreeFormRecordLines(s.caller.userName, date + " " + time, s.caller.bbsName, *body);
  // The database is written before the queue and the export, so a failure in either of those does
  // not cost the caller the saved record.
  if (!AppendFreeForm(kFreeFormDatabase, record)) ThrowFileError(kFreeFormDatLocation);
  if (HasPhase(s, "PHASE1") && !AppendFreeForm(kFreeFormQueue, record)) ThrowFileError(kFreeFormTmpLocation);
  if (HasPhase(s, "PHASE3")) {
    const std::string name = ExportStamp(now.second, now.hour, now.day, now.month) + ".FRE";
    if (!AppendExportLines(name, FreExportLines(s.caller.userName, date, time, s.caller.bbsName, *body)))
      ThrowFileError(kFreeFormFreLocation);
  }
  std::filesystem::remove(scratch);
}

bool ReadFreeFormForward(Door& d) {
  Session& s = d.s;
  const int64_t count = CountFreeForm(kFreeFormDatabase);
  if (count < 0 || !PlainFileExists(kFreeFormDatabase)) return NoData(d, kNoDataMixed);
  Headed(d, kBrowseHeading, 2);
  int64_t n = AskRecordNumber(d, count, " Enter Number to Start Reading in ^FORWARD^ Order : ");
  // An empty database has a count of 0, so every number is refused here and the seek below is
  // never asked for a record outside 1 to count.
  if (n < 1 || n > count) {
    NoSuchRecord(d);
    return true;
  }
  FreeFormReader file;
  if (!file.Open(kFreeFormDatabase)) return NoData(d, kNoDataFirst);
  const bool found = file.SeekFreeForm(n);
  Headed(d, "Record # " + BlankNumber(n), 3);
  std::string line;
  while (found && file.ReadLine(line)) {
    // A line starting with "*" opens a question. It is shown blank and brings a pause and a new
    // page, so the first page holds only the author, time and system lines.
    const bool marker = !line.empty() && line[0] == '*';
    PrintLine(d, IsStartLine(line) || IsEndLine(line) || marker ? std::string_view() : std::string_view(line), 10);
    if (marker) {
      PressEnter(s);
      Headed(d, "Record # " + BlankNumber(n) + " Continued", 3);
    } else if (IsEndLine(line)) {
      NewLines(s, 1);
      Ask(d, "[~N~]ext or [~Q~]uit : ", 1, 1);
      if (Answer(d) == "Q") return true;
      // count was taken before reading began, so the last record known then ends the reading.
      // Otherwise the loop simply reads on: the next record's start line follows the end line in
      // the file and is shown blank.
      if (n >= count) break;
      ClearScreen(s, 0);
      ++n;
      PrintLine(d, "Record #: " + BlankNumber(n), 9);
      NewLines(s, 1);
    }
  }
  // ReadLine returns false both at the end of the file and on a read error; failed() tells the two
  // apart.
  if (file.failed()) ThrowFileError(kFreeFormReadLocation);
  EndOfRecords(d);
  return true;
}

bool ReadFreeFormRecord(Door& d) {
  Session& s = d.s;
  ClearScreen(s, 0);
  const int64_t count = CountFreeForm(kFreeFormDatabase);
  if (count < 0 || !PlainFileExists(kFreeFormDatabase)) return NoData(d, kNoDataMixed);
  Headed(d, kBrowseHeading, 2);
  const int64_t n = AskRecordNumber(d, count, " Enter ^INDIVIDUAL^ Record Number To View : ");
  if (n < 1 || n > count) {
    NoSuchRecord(d);
    return true;
  }
  FreeFormReader file;
  if (!file.Open(kFreeFormDatabase)) return NoData(d, kNoDataFirst);
  const bool found = file.SeekFreeForm(n);
  ClearScreen(s, 0);
  PrintLine(d, "Record #: " + BlankNumber(n), 9);
  NewLines(s, 1);
  int counter = 1;
  std::string line;
  while (found && file.ReadLine(line) && !IsEndLine(line)) {
    PrintLine(d, IsStartLine(line) ? std::string_view() : std::string_view(line), 10);
    // The counter is raised before the test, so 20 is reached after 19 lines. The reset to 1 comes
    // after the increment, which gives later pages 19 lines as well.
    if (++counter == 20) {
      PressEnter(s);
      ClearScreen(s, 0);
      counter = 1;
    }
  }
  if (file.failed()) ThrowFileError(kFreeFormReadLocation);
  PressEnter(s);
  return true;
}

bool KeywordSearchFreeForm(Door& d) {
  Headed(d, kBrowseHeading, 2);
  FreeFormSearch file;
  if (!PlainFileExists(kFreeFormDatabase) || !file.Open(kFreeFormDatabase)) return NoData(d, kNoDataMixed);
  Ask(d, " Enter Keyword Search word: ", 15, 40);
  // A caller who never answered goes back to the menu without a search being run on an empty word.
  if (AnswerTimedOut(d)) return true;
  file.SetKey(Answer(d));
  std::vector<std::string> record;
  while (file.Next(record))
    if (!ShowFoundRecord(d, record)) return true;
  if (file.failed()) ThrowFileError(kFreeFormReadLocation);
  PressEnter(d.s);
  return true;
}

bool DownloadFreeFormDatabase(Door& d) {
  ClearScreen(d.s, 0);
  if (!PlainFileExists(kFreeFormDatabase)) return NoData(d, kNoDataMixed);
  SendFreeFormFile(d, kFreeFormDatabase);
  ClearScreen(d.s, 0);
  return true;
}

bool DownloadFreeFormRecord(Door& d) {
  Session& s = d.s;
  Headed(d, "Downloading FreeForm Data Record(s)", 3);
  if (!PlainFileExists(kFreeFormDatabase)) return NoData(d, kNoDataUpper);
  d.screen.lineColour = 10;
  for (const char* text : {"        Here you will be able to download individual records from the Free",
                           " form database."}) {
    d.screen.lineText = text;
    PrintLine(d);
  }
  NewLines(s, 2);
  const int64_t count = CountFreeForm(kFreeFormDatabase);
  if (count < 0) return NoData(d, kNoDataUpper);
  PrintLine(d, " There are " + BlankNumber(count) + " Records in the Free Form Database", 15);
  NewLines(s, 1);
  Ask(d, " Enter Record to Download: ", 7, 10);
  const int64_t n = NumericValue(s.con.inputText);
  FreeFormReader file;
  // The order matters: the range is tested before the file is opened, and the seek runs only on an
  // open file. A failure of any of them gives the same message.
  if (n < 1 || n > count || !file.Open(kFreeFormDatabase) || !file.SeekFreeForm(n)) {
    NoSuchRecord(d);
    return true;
  }
  ClearScreen(s, 0);
  // The author line through the end line.
  std::string bytes, line;
  while (file.ReadLine(line)) {
    // ReadLine hands over the line without its ending, so CR LF is put back. The end line is added
    // before the loop stops and is therefore part of the download.
    bytes += line + "\r\n";
    if (IsEndLine(line)) break;
  }
  if (file.failed()) ThrowFileError(kFreeFormReadLocation);
  // Each download gets a directory of its own, so two nodes in the same second
  // never share the .DWN name.
  DownloadDir dir;
  const WallTime now = s.clock->Now();
  const std::string path = dir.File(RecordDownloadName(now.hour, now.second, now.year));
  if (!WriteFileBytes(path, bytes)) ThrowFileError(kFreeFormDownloadLocation);
  SendFreeFormFile(d, path);
  PressEnter(s);
  return true;
}

void SendFreeFormFile(Door& d, const std::string& path) {
  Session& s = d.s;
  ClearScreen(s, 0);
  // Only the last part of the path is shown: "kxfd.Ab12Cd/10072026.DWN" appears as "10072026.DWN",
  // which hides the temporary directory.
  PrintLine(d, "Filename: " + std::filesystem::path(path).filename().string(), 12);
  NewLines(s, 1);
  d.screen.lineColour = 3;
  for (const char* text : {" [^Z^] Zmodem", " [^X^] Xmodem", " [^Y^] Ymodem and Ymodem G "}) {
    d.screen.lineText = text;
    PrintLine(d);
  }
  NewLines(s, 1);
  Ask(d, " Selection.... ", 11, 1);
  const std::string choice = Answer(d);
  SendByProtocol(d, choice, path);
}

}  // namespace kx
