#include "door/search.h"

#include <cstring>
#include <exception>

#include "common/cp437.h"
#include "common/sighting.h"
#include "common/text.h"
#include "door/show_sighting.h"
#include "framework/display.h"
#include "framework/errors.h"
#include "framework/input.h"

namespace kx {
namespace {

// The searched fields in search-text order: (offset, width) in the record.
constexpr struct {
  size_t offset, width;
} kSearchedFields[] = {{25, 10}, {0, 25}, {80, 5}, {60, 10}};

// The introduction both searches share, down to the line asking for the word.
void SearchIntro(Door& d, std::string_view title, const char* const (&lines)[5]) {
  ClearScreen(d.s, 0);
  PrintLine(d, title, 15);
  NewLines(d.s, 1);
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

void FillSearchText(std::string_view record, char (&out)[kSearchTextSize]) {
  if (record.size() >= kSightingSize) {
    // A whole record: fixed-size copies the compiler turns into a few moves.
    const char* r = record.data();
    std::memcpy(out, r + 25, 10);
    out[10] = ' ';
    std::memcpy(out + 11, r, 25);
    out[36] = ' ';
    std::memcpy(out + 37, r + 80, 5);
    out[42] = ' ';
    std::memcpy(out + 43, r + 60, 10);
    return;
  }
  char* at = out;
  bool first = true;
  for (const auto& f : kSearchedFields) {
    if (!first) *at++ = ' ';
    first = false;
    size_t have = f.offset < record.size() ? std::min(f.width, record.size() - f.offset) : 0;
    if (have) std::memcpy(at, record.data() + f.offset, have);
    std::memset(at + have, ' ', f.width - have);
    at += f.width;
  }
}

std::string SearchText(std::string_view record) {
  char buf[kSearchTextSize];
  FillSearchText(record, buf);
  return std::string(buf, sizeof buf);
}

std::string SearchKey(std::string_view answer) { return Cp437UpperString(answer); }

bool SightingMatches(std::string_view record, std::string_view key) {
  if (key.empty()) return true;
  if (key.size() > kSearchTextSize) return false;
  char buf[kSearchTextSize];
  FillSearchText(record, buf);
  // The first byte of the key by memchr, the rest compared in place.
  const char first = key[0];
  const char* end = buf + kSearchTextSize - key.size() + 1;
  for (const char* at = buf; at < end; ++at) {
    at = static_cast<const char*>(std::memchr(at, first, static_cast<size_t>(end - at)));
    if (!at) return false;
    if (std::memcmp(at + 1, key.data() + 1, key.size() - 1) == 0) return true;
  }
  return false;
}

MatchCount CountMatches(const std::string& path, std::string_view key) {
  MatchCount c;
  bool ok = ForEachSighting(path, [&](int64_t n, std::string_view bytes) {
    c.total = n;
    c.hits += SightingMatches(bytes, key);
    return true;
  });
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

void VisitSightings(const std::string& path, int location,
                    const std::function<bool(int64_t n, std::string_view bytes)>& visit) {
  std::exception_ptr pending;
  bool ok = ForEachSighting(path, [&](int64_t n, std::string_view bytes) {
    try {
      return visit(n, bytes);
    } catch (...) {
      pending = std::current_exception();
      return false;
    }
  });
  if (pending) std::rethrow_exception(pending);
  if (!ok) ThrowFileError(location);
}

void GlobalSearch(Door& d) {
  SearchIntro(d, "*-- GLOBAL SEARCH of Database", kGlobalLines);
  NewLines(d.s, 1);
  d.screen.answerMaxLength = 25;
  ReadAnswer(d);
  if (AnswerTimedOut(d)) return;  // no word was given: nothing is searched
  const std::string key = SearchKey(d.s.con.inputText);
  VisitSightings(kSightingDatabase, kGlobalSearchLocation, [&](int64_t n, std::string_view bytes) {
    if (!SightingMatches(bytes, key)) return true;
    ShowSighting(d, UnpackSighting(bytes));
    DisplayText(d.s, "~Record #~ " + BlankNumber(n), 15, 0, 0, 0, 20, 2, 0, 0, 0, 1);
    d.screen.keepLineOpen = 0;
    PrintLine(d, " Continue Search: @[@^Y^@]@es or @[@^N^@]@o- ", 8);
    d.screen.answerMaxLength = 1;
    ReadAnswer(d);
    return Answer(d) != "N";
  });
}

void PercentSearch(Door& d) {
  SearchIntro(d, "*-- Percent Calculation of UFO Sightings", kPercentLines);
  d.screen.answerMaxLength = 25;
  ReadAnswer(d);
  if (AnswerTimedOut(d)) return;
  const std::string key = SearchKey(d.s.con.inputText);
  NewLines(d.s, 1);
  PrintLine(d, " Searching and Ranking....", 12);
  NewLines(d.s, 1);
  FlushCaller(d.s);  // shown while the file is read
  const MatchCount c = CountMatches(kSightingDatabase, key);
  const float percent = MatchPercent(c);
  d.screen.lineText = "*-- Statistical Results";
  PrintLine(d);
  NewLines(d.s, 1);
  PrintLine(d,
            " " + key + " @Was Found@ " + BlankNumber(c.hits) + " @Times in@ " + BlankNumber(c.total) +
                " @Total Records in Database.@",
            2);
  PrintLine(d, " " + key + " @Was Found in@ " + BasicFloatText(percent) + " @Percent of the Database Total Records.@",
            2);
  PressEnter(d.s);
}

}  // namespace kx
