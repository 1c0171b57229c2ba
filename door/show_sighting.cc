#include "door/show_sighting.h"

#include "framework/boxit.h"
#include "framework/display.h"

namespace kx {

void ShowSighting(Door& d, const SightingRecord& r) {
  Session& s = d.s;
  ClearScreen(s, 0);
  if (s.caller.ansiTerminal == -1) {
    DrawBox(s, 3, 1, 17, 79, 1, 13, 0, 1, 0, 32, 5, "UFO DATA", 8, 3);
  } else {
    // A plain terminal cannot go back up into a frame drawn first: the fields
    // stand under the heading alone, and the record stays within 24 lines.
    DisplayText(s, "UFO DATA", 13, 0, 0, 0, 3, 2, 0, 0, 0, 0);
  }
  // The first nine fields each follow their label; the comment gets a row of its own.
  int row = 5;
  for (const auto& f : kSightingFields) {
    std::string label = std::string("@") + f.label + " :@ ";
    std::string value = FitField(r.*f.member, f.width);
    if (f.member == &SightingRecord::comments) {
      DisplayText(s, label, 12, 0, 0, 0, row++, 2, 0, 0, 0, 1);
      DisplayText(s, value, 12, 0, 0, 0, row++, 2, 0, 0, 0, 1);
    } else {
      DisplayText(s, label + value, 12, 0, 0, 0, row++, 2, 0, 0, 0, 1);
    }
  }
}

}  // namespace kx
