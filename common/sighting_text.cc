/*
 * Turns lines of text into database records and back. Reading splits a line at its bars, checks
 * the number of fields and their widths, and pads the values; writing strips the padding again.
 * Both directions go through kSightingFields, so its order decides which part of a line belongs to
 * which field.
 */
#include "common/sighting_text.h"

#include "common/files.h"
#include "common/text.h"

namespace kx {
namespace {

// n bars give n + 1 parts, so an empty field keeps its place, even at the end of the line. The
// parts are views into line, which must outlive them.
std::vector<std::string_view> SplitBars(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    parts.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return parts;
    start = bar + 1;
  }
}

}  // namespace

// Records are added to what out already holds, and those read before a bad line stay there when
// the result is false.
bool ParseSightingText(std::string_view text, std::vector<SightingRecord>* out, std::string* error) {
  std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string where = "line " + std::to_string(i + 1) + ": ";
    std::string bare = Trim(line);
    if (bare.empty() || bare[0] == '#') continue;
    std::vector<std::string_view> parts = SplitBars(line);
    if (parts.size() != kSightingFields.size()) {
      *error = where + std::to_string(parts.size()) + " fields, not " + std::to_string(kSightingFields.size());
      return false;
    }
    SightingRecord r;
    for (size_t f = 0; f < parts.size(); ++f) {
      const SightingField& field = kSightingFields[f];
      std::string value = Trim(parts[f]);
      // FitField would cut a longer value silently, so the width is checked first and only padding
      // is left to it.
      if (value.size() > field.width) {
        *error = where + field.label + " holds " + std::to_string(value.size()) + " characters, at most " +
                 std::to_string(field.width) + " fit";
        return false;
      }
      r.*field.member = FitField(value, field.width);
    }
    out->push_back(std::move(r));
  }
  return true;
}

std::string SightingTextLine(const SightingRecord& r) {
  std::string line;
  for (size_t f = 0; f < kSightingFields.size(); ++f) {
    if (f > 0) line += '|';
    line += TrimRight(r.*kSightingFields[f].member);
  }
  return line;
}

std::string SightingTextOf(std::string_view dat) {
  std::string text;
  int64_t count = SightingCountForSize(static_cast<int64_t>(dat.size()));
  for (int64_t n = 0; n < count; ++n) {
    // For 311 bytes the count is 2, and the second substr yields just the last 104.
    size_t at = static_cast<size_t>(n) * kSightingSize;
    text += SightingTextLine(UnpackSighting(dat.substr(at, kSightingSize))) + "\n";
  }
  return text;
}

}  // namespace kx
