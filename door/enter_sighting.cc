/*
 * Takes one sighting from the caller, field by field, shows it back and stores it unless the
 * caller aborts. The record exists only in memory until the save question is answered. Saving then
 * goes from the main database to the optional copies, and the first failed write throws, which
 * skips the rest.
 */
#include "door/enter_sighting.h"

#include <array>

#include "common/cp437.h"
#include "common/export.h"
#include "common/sighting.h"
#include "common/text.h"
#include "door/show_sighting.h"
#include "framework/display.h"
#include "framework/errors.h"

namespace kx {
namespace {

// The entry prompts, in field order.
constexpr std::array<const char*, 10> kPrompts = {
    " Enter Shape of UFO @[@For Example- ^Obol, Saucer, Light, etc.^@]@ Max 25 Letters :",
    " Date UFO Sighted @[@ In the form of- MM/DD/YY ^(Example: 01/20/92)^ @]@ :",
    " Enter City or County of Sighting- ^Max 25 Letters^ :",
    " State or Area of Sighting- For Example ^AL^ :",
    " Enter Time of Sighting- For Example ^2:03AM^ : ",
    " Enter Hynek Classification- @[@For Example ^CE3^@]@ Max 5 Letters : ",
    " Number of Witnesses- Max 15 Letters : ",
    " Sound- @[@^For Example None, Buzzing, Jet Noise, etc.^@]@ Max 15 Letters :",
    " Duration of Sighting in Seconds, Minutes or Hours- Max 15 Letters :",
    " Comments: Maximum ^77^ Letters :",
};

void ShowIntroduction(Door& d) {
  ClearScreen(d.s, 0);
  NewLines(d.s, 1);
  d.screen.lineColour = 13;
  for (const char* line : {"        You will now be able to add YOUR UFO Sighting(s) to the database",
                           " for others to enjoy or study.  You may choose NOT to save your sighting",
                           " after Entering the Information."}) {
    d.screen.lineText = line;
    PrintLine(d);
  }
  PrintLine(d, std::string(76, '-'), 8);
  NewLines(d.s, 3);
}

SightingRecord AskFields(Door& d) {
  SightingRecord r;
  d.screen.lineColour = 11;
  // Prompt and field share the index, so kPrompts and kSightingFields must keep the same order and
  // length.
  for (size_t i = 0; i < kSightingFields.size(); ++i) {
    const SightingField& f = kSightingFields[i];
    // Tied to the member, not to an index, so the screen break stays with the state question if
    // fields move.
    if (f.member == &SightingRecord::state) ClearScreen(d.s, 0);
    if (i > 0) NewLines(d.s, 1);
    d.screen.lineText = kPrompts[i];
    PrintLine(d);
    d.screen.answerMaxLength = static_cast<int16_t>(f.width);
    ReadAnswer(d);
    // A field left alone until the time-out keeps what was typed.
    r.*f.member = FitField(Cp437UpperString(TypedAnswer(d)), f.width);
  }
  return r;
}

void Save(Door& d, const SightingRecord& r) {
  ClearScreen(d.s, 0);
  PrintLine(d, " Saving...........", 12);
  // The main database comes first: if a later copy fails, the sighting is already kept. Each file
  // has its own error location.
  if (!AppendSighting("ufo.dat", r)) ThrowFileError(kEnterDatLocation);
  if (HasPhase(d.s, "PHASE1") && !AppendSighting("ufo.tmp", r)) ThrowFileError(kEnterTmpLocation);
  if (HasPhase(d.s, "PHASE3")) {
    // One clock reading supplies all parts of the export's name, so they belong to the same
    // moment.
    WallTime now = d.s.clock->Now();
    if (!WriteFixExport(ExportStamp(now.second, now.hour, now.day, now.month), r))
      ThrowFileError(kEnterFixLocation);
  }
}

}  // namespace

void EnterSighting(Door& d) {
  ShowIntroduction(d);
  SightingRecord r = AskFields(d);
  ShowSighting(d, r);
  DisplayText(d.s, " @[@^S^@]@ave or @[@^A^@]@bort : ", 3, 0, 0, 0, 19, 2, 0, 0, 0, 1);
  ReadAnswer(d);
  // The whole answer is compared, so ABORT, N or a bare Enter still saves.
  if (Answer(d) == "A") return;
  Save(d, r);
}

}  // namespace kx
