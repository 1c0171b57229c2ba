/*
 * Streams the free-form file once through two callbacks that share a sorted list of key matches.
 * For each stretch of bytes, the first callback refills the list; the line callback then walks it
 * with a cursor that only moves forward within a stretch. Keys found on a record's lines gather
 * until its end line, where the record's byte range is filed under each of them.
 */
#include "interbbs/answer_freeform.h"

#include <algorithm>
#include <cerrno>

#include "common/files.h"
#include "common/freeform.h"
#include "common/freeform_search.h"
#include "common/line_stretches.h"

namespace kx {

FreeFormPass FindFreeFormMatches(const std::string& path, const RecordKeyScan& scan,
                                 const std::vector<std::string>& keys,
                                 std::vector<std::vector<std::pair<off_t, size_t>>>& found, int& err) {
  // Returns before found is reset, so on kNoFile the caller's old contents remain.
  if (!PlainFileExists(path)) return FreeFormPass::kNoFile;
  found.assign(keys.size(), {});
  std::vector<size_t> empty_keys;
  for (size_t k = 0; k < keys.size(); ++k)
    if (keys[k].empty()) empty_keys.push_back(k);
  // The matches of the stretch the lines are read from, by their offsets in
  // the file, and the first one the lines have not passed yet.
  std::vector<std::pair<off_t, size_t>> matches;
  size_t next = 0;
  auto text = [&](off_t at, std::string_view bytes) {
    // What is left of the stretch before is found again in this one.
    matches.erase(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(next));
    next = 0;
    while (!matches.empty() && matches.back().first >= at) matches.pop_back();
    const size_t kept = matches.size();
    scan.ForEachMatch(bytes, [&](size_t start, size_t k) { matches.emplace_back(at + static_cast<off_t>(start), k); });
    // Only the new tail needs sorting: the matches kept all start before this stretch.
    std::sort(matches.begin() + static_cast<std::ptrdiff_t>(kept), matches.end());
  };
  // The keys the line at [at, at + size) holds.
  auto keys_of = [&](off_t at, size_t size) {
    std::vector<size_t> out = empty_keys;
    while (next < matches.size() && matches[next].first < at) ++next;
    // next stays at the line's first match, and a match running past the line's end is not
    // counted: in a line at 100 of 10 bytes, a 4-byte key at 107 would end at 111, beyond 110.
    for (size_t m = next; m < matches.size() && matches[m].first < at + static_cast<off_t>(size); ++m)
      if (matches[m].first + static_cast<off_t>(keys[matches[m].second].size()) <=
          at + static_cast<off_t>(size))
        out.push_back(matches[m].second);
    return out;
  };
  // hits lists the flags set here, so clearing them for the next record costs only the keys that
  // matched.
  std::vector<char> matched(keys.size(), 0);
  std::vector<size_t> hits;
  auto take = [&](const std::vector<size_t>& held) {
    for (size_t k : held)
      if (!matched[k]) {
        matched[k] = 1;
        hits.push_back(k);
      }
  };
  bool in_record = false;
  off_t record_at = 0;
  SearchedLinesOf<std::vector<size_t>> searched;
  bool ok = ForEachLineAt(path, text, [&](off_t at, std::string_view line) {
    const char lead = line.empty() ? '\0' : line[0];
    if (lead == kFreeFormStart) {
      // A start line while a record is still open drops that record's hits.
      for (size_t k : hits) matched[k] = 0;
      hits.clear();
      in_record = true;
      record_at = at;
      searched.Start();
      return;
    }
    if (!in_record) return;
    searched.Take(lead, [&] { return keys_of(at, line.size()); }, take);
    if (lead == kFreeFormEnd) {
      // A record starting at 1000 whose end line is 30 bytes at 1450 gets size 450 + 30 = 480.
      size_t size = static_cast<size_t>(at - record_at) + line.size();
      for (size_t k : hits) {
        found[k].emplace_back(record_at, size);
        matched[k] = 0;
      }
      hits.clear();
      in_record = false;
    }
  });
  if (ok) return FreeFormPass::kDone;
  // found may already hold records from before the failure.
  err = errno;
  return FreeFormPass::kUnreadable;
}

}  // namespace kx
