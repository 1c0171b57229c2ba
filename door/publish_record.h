// The record pages of the published archive: one fixed-form sighting with its
// fields and identity, one free-form record with its questions and answers,
// and the journal's articles. Text is CP437 from the board's files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/sighting.h"

namespace kx {

// A page's key: the first 16 hex digits of the record's identity. Pages live
// at s/<first two digits>/<key>.html.
std::string PageKey(const std::string& identity_hex);
// The page's path under the archive's top.
std::string RecordPagePath(std::string_view key);

// Where a sighting is listed: each list's directory, the group's file name
// stem and its label (escaped HTML).
struct ListedUnder {
  std::string dir, slug, label_html;
};

// The page of one fixed-form sighting: its ten fields as the door labels them
// and its identity, with links to the lists it is in.
std::string SightingPage(const SightingRecord& r, const std::string& identity_hex,
                         const std::vector<ListedUnder>& lists);

// Whether a free-form line names a caller or a board ("Entered By:", "Enter By:", "System:").
bool IsNameLine(std::string_view line);

// The page of one free-form record (its lines between the start and the end
// line): the header lines (name lines only when with_names), then each
// question with its choices and its answer.
std::string FreeFormPage(const std::vector<std::string>& lines, const std::string& identity_hex, bool with_names);
// The texts a free-form record's page shows (header values, questions,
// choices, answers), CP437: what the search index holds of it.
std::vector<std::string> FreeFormShownText(const std::vector<std::string>& lines, bool with_names);
// The date line's value and the first answer of a free-form record.
std::string FreeFormDate(const std::vector<std::string>& lines);
std::string FreeFormFirstAnswer(const std::vector<std::string>& lines);

// The journal page from the lines of ufo.jnl: an index of titles, then each
// article; the number of articles goes to *articles.
std::string JournalPage(const std::vector<std::string>& lines, int64_t* articles);

}  // namespace kx
