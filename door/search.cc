/*
 * Searches the sighting database for a word and either shows each match or works out its share of
 * all records. Both screens start with SearchIntro and turn the answer into a key with SearchKey.
 * GlobalSearch then walks the hits with VisitMatches, while PercentSearch counts them with
 * CountMatches and passes the result to MatchPercent. The visiting functions give out 1-based
 * record numbers and stop as soon as the visitor returns false.
 */
#include "door/search.h"

#include <exception>

#include "common/cp437.h"
#include "common/sighting.h"
#include "common/sighting_search.h"
#include "common/text.h"
#include "door/show_sighting.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/input.h"

namespace kx {
namespace {


// The introduction both searches share, down to the line asking for the word.
void SearchIntro(Door& d, std::string_view title, const char* const (&lines)[5]) {
  ClearScreen(d.s, 0);
  PrintLine(d, title, 15);
  NewLines(d.s, 1);
  // The one-argument PrintLine takes its text and colour from d.screen, so the colour is set once
  // for each group of lines and the text for each line.
  d.screen.lineColour = 2;
  for (const char* line : lines) {
    d.screen.lineText = line;
    PrintLine(d);
  }
  d.screen.lineColour = 3;
  for (const char* line : {" For a Date Search Example: ^03/01/91^", " For a Type Search Example: ^SAUCER^",
                           " For a Classification Example: ^NL^", " For a State Search Example: ^MN^"}) {
    d.screen.lineText = line;
    PrintLine(d);
  }
  NewLines(d.s, 1);
  PrintLine(d, " Please Enter Your Global Search Word Below:", 9);
}

constexpr const char* kGlobalLines[5] = {
    " Here you will be able to Search the Sighting Files.  You must",
    " enter a GLOBAL SEARCH WORD for the database to search for.  When ",
    " a word match is made, the file record will be displayed.  Below are",
    " some examples.  NOTE- Only the type, date, state and Hynek",
    " classification fields will be searched: ",
};

constexpr const char* kPercentLines[5] = {
    " Here you will be able to Find a Percentage of UFO Sightings.  You must",
    " enter a GLOBAL SEARCH WORD for the database to Search for and what",
    " Percentage of the Database contains your Search Criteria.",
    " Some examples:  NOTE- Only the type, date, state and Hynek",
    " classification fields will be searched: ",
};

}  // namespace

// Both searches must build the key here, so that the same word finds the same records in either
// one.
std::string SearchKey(std::string_view answer) { return Cp437UpperString(answer); }

MatchCount CountMatches(const std::string& path, std::string_view key) {
  MatchCount c;
  const SightingScan scan(key);
  bool ok = ForEachSightingBlock(path, [&](int64_t first, std::string_view records) {
    // The total is assigned, not added up, because first already counts the records of earlier
    // blocks. A block starting at record 101 with 50 records gives 101 - 1 + 50 = 150, and the
    // last block leaves the final total.
    c.total = first - 1 + static_cast<int64_t>(records.size() / kSightingSize);
    c.hits += scan.CountHits(records);
    return true;
  });
  // A read that fails part-way throws, so counts covering part of the file are not returned.
  if (!ok) ThrowFileError(kPercentSearchLocation);
  return c;
}

float MatchPercent(const MatchCount& c) {
  // An empty database has no total to divide by: nothing matched, 0 percent.
  if (c.total <= 0) return 0.0f;
  // Worked out exactly and kept as a single-precision number, so that 1 in 3 shows
  // 33.33333 (a float 0.01 factor would make it 33.33334).
  return static_cast<float>(static_cast<double>(c.hits) * 100.0 / static_cast<double>(c.total));
}

namespace {

// ForEachSightingBlock for visitors that talk to the caller, as VisitSightings.
void VisitBlocks(const std::string& path, int location,
                 const std::function<bool(int64_t first, std::string_view records)>& visit) {
  // A visitor may throw, for example a DoorExit when the caller is logged off at a prompt. The
  // exception is held here and the walk is stopped with false, so that it does not pass through
  // ForEachSightingBlock; it is thrown again once that has returned.
  std::exception_ptr pending;
  bool ok = ForEachSightingBlock(path, [&](int64_t first, std::string_view records) {
    try {
      return visit(first, records);
    } catch (...) {
      pending = std::current_exception();
      return false;
    }
  });
  // The visitor's own exception goes first, so that a call being ended is not reported as a file
  // error.
  if (pending) std::rethrow_exception(pending);
  if (!ok) ThrowFileError(location);
}

}  // namespace

void VisitSightings(const std::string& path, int location,
                    const std::function<bool(int64_t n, std::string_view bytes)>& visit) {
  VisitBlocks(path, location, [&](int64_t first, std::string_view records) {
    // The division drops an incomplete record at the end of a block. With first = 101, i = 2 is
    // record 103, starting 2 * kSightingSize bytes into the block.
    for (size_t i = 0; i < records.size() / kSightingSize; ++i)
      if (!visit(first + static_cast<int64_t>(i), records.substr(i * kSightingSize, kSightingSize))) return false;
    return true;
  });
}

void VisitMatches(const std::string& path, int location, std::string_view key,
                  const std::function<bool(int64_t n, std::string_view bytes)>& visit) {
  // The scan is prepared once for the key and used for every block. It hands back the index of
  // each hit within the block, which is turned into a record number as in VisitSightings, and a
  // false from visit ends the whole walk.
  const SightingScan scan(key);
  VisitBlocks(path, location, [&](int64_t first, std::string_view records) {
    return scan.ForEachHit(records, [&](size_t i) {
      return visit(first + static_cast<int64_t>(i), records.substr(i * kSightingSize, kSightingSize));
    });
  });
}

void GlobalSearch(Door& d) {
  SearchIntro(d, "*-- GLOBAL SEARCH of Database", kGlobalLines);
  NewLines(d.s, 1);
  d.screen.answerMaxLength = 25;
  ReadAnswer(d);
  if (AnswerTimedOut(d)) return;  // no word was given: nothing is searched
  const std::string key = SearchKey(d.s.con.inputText);
  // The prompt runs inside the visitor, so the file walk waits at each match until the caller
  // answers.
  VisitMatches(kSightingDatabase, kGlobalSearchLocation, key, [&](int64_t n, std::string_view bytes) {
    ShowSighting(d, UnpackSighting(bytes));
    DisplayText(d.s, "~Record #~ " + BlankNumber(n), 15, 0, 0, 0, 20, 2, 0, 0, 0, 1);
    d.screen.keepLineOpen = 0;
    PrintLine(d, " Continue Search: @[@^Y^@]@es or @[@^N^@]@o- ", 8);
    d.screen.answerMaxLength = 1;
    ReadAnswer(d);
    // N ends the search; any other answer, an empty one included, goes on to the next match.
    return Answer(d) != "N";
  });
}

void PercentSearch(Door& d) {
  SearchIntro(d, "*-- Percent Calculation of UFO Sightings", kPercentLines);
  d.screen.answerMaxLength = 25;
  ReadAnswer(d);
  // Tested before the key is built, so that a time-out is not taken for a search word.
  if (AnswerTimedOut(d)) return;
  const std::string key = SearchKey(d.s.con.inputText);
  NewLines(d.s, 1);
  PrintLine(d, " Searching and Ranking....", 12);
  NewLines(d.s, 1);
  FlushCaller(d.s);  // shown while the file is read
  // Hits and total come from the same pass over the file, so the share cannot exceed 100 percent.
  const MatchCount c = CountMatches(kSightingDatabase, key);
  const float percent = MatchPercent(c);
  d.screen.lineText = "*-- Statistical Results";
  PrintLine(d);
  NewLines(d.s, 1);
  // The key is shown as it was searched for, in upper case, and not as the caller typed it.
  PrintLine(d,
            " " + key + " @Was Found@ " + BlankNumber(c.hits) + " @Times in@ " + BlankNumber(c.total) +
                " @Total Records in Database.@",
            2);
  PrintLine(d, " " + key + " @Was Found in@ " + BasicFloatText(percent) + " @Percent of the Database Total Records.@",
            2);
  PressEnter(d.s);
}

}  // namespace kx
