/*
 * Brings records to their normal form and hashes it. Packed bytes, a SightingRecord and .FIX lines
 * all end in the FixedRecordIdentity that takes bytes, and free-form lines of either string type
 * in one template, so each form is built in a single place. FreeFormIdentities and FreeFormSpans
 * first cut whole records out of their surroundings by the same start and end rule. Nothing is
 * shared between calls, which lets FixedRecordIdentities split a run among threads.
 */
#include "common/record_identity.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/freeform.h"
#include "common/text.h"

namespace kx {
namespace {

constexpr char kSeparator = '\0';
constexpr std::string_view kDoorAuthor = "Entered By:";
constexpr std::string_view kExportAuthor = "Enter By:";

// Drops terminal controls (CR too) and trailing blanks.
std::string Normal(std::string_view s) {
  // Controls go first and blanks after, so "ab \r" becomes "ab"; trimming first would stop at the
  // CR.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would be dropped as controls
    // without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

template <typename Line>
Digest FreeFormIdentityOf(const std::vector<Line>& lines) {
  Sha256 h;
  h.Update("F");
  bool first = true;
  for (const Line& l : lines) {
    std::string n = Normal(l);
    // Only the first line is rewritten: "Entered By: Ann" there becomes "Enter By: Ann", while the
    // same words further down stay as typed.
    if (first && std::string_view(n).starts_with(kDoorAuthor)) n.replace(0, kDoorAuthor.size(), kExportAuthor);
    first = false;
    n += kSeparator;
    h.Update(n);
  }
  return h.Final();
}

}  // namespace

Digest FixedRecordIdentity(std::string_view record, bool clean) {
  // Kestrix hashes every record it tosses: one buffer, and controls looked
  // for once (records nearly never have them).
  char form[1 + kSightingSize + kSightingFields.size()];
  size_t n = 0;
  form[n++] = 'X';
  // A caller's true is taken at its word and skips the search; controls present all the same would
  // be hashed.
  clean = clean || !HasControlBytes(record);
  for (const SightingField& f : kSightingFields) {
    // substr throws when the offset is past the end, so a field beyond a short record is taken as
    // empty; one cut by the end keeps what is there.
    std::string_view part = f.offset < record.size() ? record.substr(f.offset, f.width) : std::string_view();
    std::string cleaned;
    // part now views cleaned, which must therefore live until the memcpy below.
    if (!clean) part = cleaned = Normal(part);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    memcpy(form + n, part.data(), part.size());
    n += part.size();
    form[n++] = kSeparator;
  }
  return Sha256Of(std::string_view(form, n));
}

std::vector<Digest> FixedRecordIdentities(std::string_view records, bool clean) {
  const size_t count = records.size() / kSightingSize;
  std::vector<Digest> out(count);
  // out has its full size already and each thread writes only its own range, so no lock is needed.
  auto part = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) out[i] = FixedRecordIdentity(records.substr(i * kSightingSize, kSightingSize), clean);
  };
  // Threads pay for themselves only on many records.
  constexpr size_t kPerThread = 8192;
  // 20000 records allow at most 2 parts; below 16384 the calling thread does it all.
  const size_t parts = std::min(SightingReadParts(), std::max<size_t>(1, count / kPerThread));
  std::vector<std::thread> threads;
  // Neighbouring parts compute the same boundary, so none is skipped or done twice: 20001 records
  // in 2 parts give 0 to 10000 and 10000 to 20001.
  for (size_t p = 1; p < parts; ++p) threads.emplace_back(part, count * p / parts, count * (p + 1) / parts);
  part(0, count / parts);
  for (std::thread& t : threads) t.join();
  return out;
}

Digest FixedRecordIdentity(const SightingRecord& r) { return FixedRecordIdentity(PackSighting(r)); }

Digest FreeFormIdentity(const std::vector<std::string_view>& lines) { return FreeFormIdentityOf(lines); }
Digest FreeFormIdentity(const std::vector<std::string>& lines) { return FreeFormIdentityOf(lines); }

Digest FixExportIdentity(const std::vector<std::string>& lines) {
  std::string record;
  for (size_t i = 0; i < kSightingFields.size(); ++i) {
    std::string_view l = i < lines.size() ? std::string_view(lines[i]) : std::string_view();
    // The first character is the export's mark; each field is fitted to its width because the
    // record is read by fixed offsets.
    record += FitField(l.empty() ? l : l.substr(1), kSightingFields[i].width);
  }
  return FixedRecordIdentity(record);
}

Digest FreExportIdentity(const std::vector<std::string>& lines) {
  std::vector<std::string_view> inner;
  for (const std::string& l : lines) inner.push_back(l.empty() ? std::string_view() : std::string_view(l).substr(1));
  return FreeFormIdentity(inner);
}

std::vector<Digest> FreeFormIdentities(const std::vector<std::string>& lines) {
  std::vector<Digest> out;
  std::vector<std::string_view> inner;
  bool inside = false;
  for (const std::string& l : lines) {
    // A start line inside an unfinished record drops the lines gathered so far and begins anew.
    if (!l.empty() && l[0] == kFreeFormStart) {
      inside = true;
      inner.clear();
    } else if (inside && !l.empty() && l[0] == kFreeFormEnd) {
      out.push_back(FreeFormIdentity(inner));
      inside = false;
    } else if (inside) {
      inner.push_back(l);
    }
  }
  return out;
}

std::vector<FreeFormSpan> FreeFormSpans(std::string_view text) {
  std::vector<FreeFormSpan> out;
  std::vector<std::string_view> lines;
  bool inside = false;
  size_t start = 0, at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    // CR LF counts as one line end: in "a\r\nb" end is 1 and next is 3, while a lone CR or LF
    // gives end + 1.
    size_t next = end == std::string_view::npos ? text.size()
                  : text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2
                                                                                        : end + 1;
    std::string_view line = text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
    if (!line.empty() && line[0] == kFreeFormStart) {
      inside = true;
      start = at;
      lines.clear();
    } else if (inside && !line.empty() && line[0] == kFreeFormEnd) {
      // next lies behind the end line's own line end, or at the end of the text when it has none.
      out.push_back({start, next - start, FreeFormIdentity(lines)});
      inside = false;
    } else if (inside) {
      lines.push_back(line);
    }
    at = next;
  }
  return out;
}

}  // namespace kx
