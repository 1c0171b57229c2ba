// The two searches of the fixed-form area: the global search, which shows each
// matching sighting in turn, and the percentage of the database that matches.
// Both look for the caller's word in the same four fields of every record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/sighting_search.h"
#include "door/door_screen.h"

namespace kx {

// The file both searches and the reading screens work on.
inline constexpr const char* kSightingDatabase = "ufo.dat";

// The caller's answer as a search key: upper-cased through the board's case
// table, nothing trimmed.
std::string SearchKey(std::string_view answer);

// How many records of a sighting file match key, out of how many.
struct MatchCount {
  int64_t hits = 0;
  int64_t total = 0;
};
// Counts the records whose search text holds key, letters compared without
// regard to case, in one streamed pass; goes to the error trap when the file
// cannot be read.
MatchCount CountMatches(const std::string& path, std::string_view key);
// The share of matching records in percent, in single precision as the result
// screen shows it; 0 for an empty database.
float MatchPercent(const MatchCount& c);

// ForEachSighting for visitors that talk to the caller: an exception thrown by
// the visitor (the call ending) stops the stream and is rethrown once the file
// is closed; a read failure goes to the error trap with the given location.
void VisitSightings(const std::string& path, int location,
                    const std::function<bool(int64_t n, std::string_view bytes)>& visit);
// VisitSightings for the records whose search text holds key (as SightingScan).
void VisitMatches(const std::string& path, int location, std::string_view key,
                  const std::function<bool(int64_t n, std::string_view bytes)>& visit);

// Reads a word, shows every matching sighting with a Continue prompt until the
// caller answers N, and returns to the area menu.
void GlobalSearch(Door& d);
// Reads a word, reports how many records match and their percentage, waits for
// Enter and returns to the area menu.
void PercentSearch(Door& d);

}  // namespace kx
