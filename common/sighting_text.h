// The fixed-form database as reviewable text: one record per line, the ten
// fields in record order separated by "|", trailing blanks left out.
//
//   # a comment line; blank lines are skipped too
//   DISC|06/24/47|MOUNT RAINIER|WA|3:00PM|DD|1|NONE|3 MINUTES|NINE BRIGHT...
//
// Blanks around a field are not part of it. A field longer than its width in
// the record is an error, never cut, so the text always says what is stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/sighting.h"

namespace kx {

// The records of a text, or the first problem found ("line N: ...") in *error.
bool ParseSightingText(std::string_view text, std::vector<SightingRecord>* out, std::string* error);
// One record as a text line (no line end): fields without their padding.
std::string SightingTextLine(const SightingRecord& r);
// The records of a database file's bytes as text, one LF-ended line each; a
// short last record is read as ufo.dat's count rules say (padded or dropped).
std::string SightingTextOf(std::string_view dat);

}  // namespace kx
