/*
 * Shows stored sightings to the caller, either as a paged table or record by record. ReadMenu
 * passes a direction to Read, which has ReadStart ask for a valid record number and then runs
 * ReadRun or ReadSingle. The table goes through QuickScanWhere, which walks the database with
 * VisitSightings, filters the records and formats each kept one with QuickScanRow. Prompts take
 * their settings from d.screen, so these are set before each PrintLine or ReadAnswer that relies
 * on them.
 */
#include "door/read_sightings.h"

#include "common/sighting.h"
#include "common/text.h"
#include "door/search.h"
#include "door/show_sighting.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/input.h"

namespace kx {
namespace {

// Error-trap locations of the reading screens.

enum class Reading { kReverse, kForward, kSingle };

void QuickScanHeader(Door& d) {
  ClearScreen(d.s, 0);
  PrintLine(d, " *-- QuickScan UFO Database.", 13);
  NewLines(d.s, 1);
  const std::string rule(80, '\xC4');
  PrintLine(d, rule, 8);
  PrintLine(d, "   STATE           DATE        CLASS.      SHAPE OF UFO", 13);
  PrintLine(d, rule, 8);
  NewLines(d.s, 1);
}

// Shows the title, the range and the prompt, and reads a record number; 0 (after
// " NO SUCH RECORD ") when the answer is not a record of the file. count gets the
// number of records.
int64_t ReadStart(Door& d, std::string_view title, std::string_view prompt, int64_t& count) {
  ClearScreen(d.s, 0);
  DisplayText(d.s, title, 12, 1, 0, 0, 0, 0, 0, 1, 0, 1);
  count = CountSightings(kSightingDatabase);
  // A negative count means the database could not be read, which is kept apart from an empty file
  // with count 0.
  if (count < 0) ThrowFileError(kReadLocation);
  DisplayText(d.s, "UFO Sightings range from ^1^ to ^" + BlankNumber(count) + "^", 3, 0, 0, 0, 12, 2, 0, 0, 0, 1);
  NewLines(d.s, 1);
  d.screen.keepLineOpen = 0;
  PrintLine(d, prompt, 3);
  d.screen.answerMaxLength = 10;
  ReadAnswer(d);
  const int64_t v = NumericValue(d.s.con.inputText);
  // Record numbers start at 1, which leaves 0 free to tell Read that there is nothing to show.
  // With count 0 no number passes.
  if (v >= 1 && v <= count) return v;
  PrintLine(d, " NO SUCH RECORD ", 12);
  return 0;
}

// Shows records from `from` one by one, down (reverse) or up, until N or the end.
void ReadRun(Door& d, Reading how, int64_t from, int64_t count) {
  // The file stays open for the whole run, while count is the number ReadStart took before it was
  // opened. Both limits are therefore needed: count here and a failed Read below.
  SightingFile file;
  if (!file.Open(kSightingDatabase)) ThrowFileError(kReadLocation);
  for (int64_t current = from;;) {
    ClearScreen(d.s, 0);
    std::optional<SightingRecord> r = file.Read(current);
    if (!r) break;  // shortened by a delete since the count was taken
    ShowSighting(d, *r);
    DisplayText(d.s, " @Record #@ " + BlankNumber(current), 12, 0, 0, 0, 19, 2, 0, 0, 0, 1);
    d.screen.keepLineOpen = 0;
    PrintLine(d, " MORE : [^Y^/^N^] : ", how == Reading::kReverse ? 11 : 3);
    d.screen.answerMaxLength = 1;
    ReadAnswer(d);
    if (Answer(d) == "N") break;
    current += how == Reading::kReverse ? -1 : 1;
    // Going forward from the last of 5 records gives 6, and going backward from record 1 gives 0;
    // both end the run.
    if (current < 1 || current > count) break;
  }
  PrintLine(d, "End Of UFO Sightings", 12);
  PressEnter(d.s);
}

// A record that can no longer be read shows nothing, and the caller still gets the Enter prompt.
void ReadSingle(Door& d, int64_t v) {
  SightingFile file;
  if (!file.Open(kSightingDatabase)) ThrowFileError(kReadLocation);
  ClearScreen(d.s, 0);
  std::optional<SightingRecord> r = file.Read(v);
  if (r) ShowSighting(d, *r);
  NewLines(d.s, 1);
  PressEnter(d.s);
}

void Read(Door& d, Reading how) {
  static constexpr struct {
    const char* title;
    const char* prompt;
  } kScreens[] = {
      {"Reading / Scanning UFO Sightings in Reverse Order",
       " Input Record Number To Start Reading in ^REVERSE^ Order : "},
      {"Reading / Scanning UFO Sightings in Forward Order",
       " Input UFO Sighting Number To Start Reading in ^FORWARD^ Order : "},
      {"Reading / Scanning Individual UFO Sightings", " Input ^INDIVIDUAL^ UFO Sighting Number To Read : "},
  };
  // The enum value is the index, so kScreens must keep the order of Reading: reverse, forward,
  // single.
  const auto& screen = kScreens[static_cast<int>(how)];
  int64_t count = 0;
  const int64_t v = ReadStart(d, screen.title, screen.prompt, count);
  if (v == 0) return;
  if (how == Reading::kSingle)
    ReadSingle(d, v);
  else
    ReadRun(d, how, v, count);
}

}  // namespace

std::string QuickScanRow(std::string_view record) {
  std::string row;
  row.reserve(71);
  // The field at offset, cut or blank-padded to width, after `gap` blanks.
  auto field = [&](size_t gap, size_t offset, size_t width) {
    row.append(gap, ' ');
    // substr throws when the offset lies past the end, so a field beyond a short record becomes an
    // empty part and is padded with blanks to its full width.
    std::string_view part = offset < record.size() ? record.substr(offset, width) : std::string_view();
    row.append(part);
    row.append(width - part.size(), ' ');
  };
  // The columns follow the table heading, not the order in the record. Gaps and widths add up to
  // 4+10 + 3+10 + 6+5 + 8+25 = 71, the size reserved above.
  field(4, 60, 10);
  field(3, 25, 10);
  field(6, 80, 5);
  field(8, 0, 25);
  return row;
}

QuickScanEnd QuickScanWhere(Door& d, int location, const std::function<bool(std::string_view)>& keep,
                            bool markControls) {
  QuickScanHeader(d);
  int line = 1;
  QuickScanEnd end;
  VisitSightings(kSightingDatabase, location, [&](int64_t, std::string_view bytes) {
    // An empty keep must not be called, since an empty std::function throws. Rejected records
    // count neither as shown nor towards the page.
    if (keep && !keep(bytes)) return true;
    ++end.shown;
    PrintLine(d, markControls ? MarkControlBytes(QuickScanRow(bytes)) : QuickScanRow(bytes), 11);
    // line starts at 1 and is raised after each row: the 15th row makes it 16 and the scan goes
    // on, the 16th makes it 17 and brings the prompt.
    if (++line <= kQuickScanPage) return true;
    d.screen.keepLineOpen = 0;
    PrintLine(d, " More : [^Y^]es or [^N^]o - ", 8);
    d.screen.answerMaxLength = 1;
    ReadAnswer(d);
    if (Answer(d) == "N") {
      end.stopped = true;
      return false;
    }
    line = 1;
    QuickScanHeader(d);
    return true;
  });
  return end;
}

void QuickScan(Door& d) {
  if (!QuickScanWhere(d, kQuickScanLocation, {}).stopped) PressEnter(d.s);
}

void ReadMenu(Door& d) {
  for (;;) {
    ClearScreen(d.s, 0);
    PrintLine(d, " Read / Scan Fixed Form UFO Sightings... ", 14);
    NewLines(d.s, 3);
    d.screen.lineColour = 11;
    for (const char* item : {"[^1^] Read UFO Sightings in ^REVERSE^ order", "[^2^] Read UFO Sightings in ^FORWARD^ order",
                             "[^3^] Read ^INDIVIDUAL^ UFO Sightings", "[^4^] Quit To ^MAIN MENU^"}) {
      d.screen.lineText = item;
      PrintLine(d);
    }
    GetInput(d.s, 1, 180, 12, 0, 1, " Selection >", 11, 1, 20, 2, 1);
    const std::string a = Answer(d);
    // Any other answer falls through and the menu is drawn again.
    if (a == "1") Read(d, Reading::kReverse);
    else if (a == "2") Read(d, Reading::kForward);
    else if (a == "3") Read(d, Reading::kSingle);
    else if (a == "4") return;
  }
}

}  // namespace kx
