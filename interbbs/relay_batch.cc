/*
 * Cuts received free-form bytes to complete records and takes the digest of a batch in the form it
 * is tossed. TossedRecords passes the free member through WholeFreeFormRecords, then hashes the
 * fixed records followed by the free-form lines.
 */
#include "interbbs/relay_batch.h"

#include "common/files.h"
#include "common/freeform.h"
#include "common/sighting.h"
#include "common/text.h"

namespace kx {

FreeFormParts WholeFreeFormRecords(std::string_view bytes) {
  FreeFormParts out;
  std::vector<std::string> current;
  bool inside = false;
  for (std::string& line : SplitLines(bytes)) {
    bool start = !line.empty() && line[0] == kFreeFormStart;
    bool finish = !line.empty() && line[0] == kFreeFormEnd;
    if (start) {
      // A start line inside an open record abandons that record: start, a, start, b, end gives one
      // record of three lines and two stray lines.
      if (inside) out.strayLines += static_cast<int>(current.size());
      current.clear();
      inside = true;
    }
    if (!inside) {
      ++out.strayLines;
      continue;
    }
    current.push_back(std::move(line));
    if (finish) {
      out.lines.insert(out.lines.end(), current.begin(), current.end());
      ++out.records;
      current.clear();
      inside = false;
    }
  }
  if (inside) out.strayLines += static_cast<int>(current.size());
  return out;
}

Digest TossedRecords(std::string_view fixed_member, std::string_view free_member, std::string* fixed,
                     std::vector<std::string>* free_lines, bool* as_is) {
  fixed->clear();
  free_lines->clear();
  // Integer division cuts to whole records: 500 bytes give 2 * 207 = 414.
  const std::string_view whole = fixed_member.substr(0, fixed_member.size() / kSightingSize * kSightingSize);
  // Records without terminal controls (nearly always all of them) are tossed
  // as they are; the others are cleaned and fitted again.
  const bool clean = !HasControlBytes(whole);
  if (as_is) *as_is = clean;
  // Without as_is a caller cannot learn that *fixed was left empty, so clean records are copied
  // too.
  if (!clean)
    AppendPrintableSightings(whole, fixed);
  else if (!as_is)
    fixed->assign(whole);
  const char marks[] = {kFreeFormStart, kFreeFormEnd};
  // The length 2 is passed because marks has no terminating NUL.
  for (const std::string& l : WholeFreeFormRecords(free_member).lines)
    free_lines->push_back(DropControlBytes(l, std::string_view(marks, 2)) + "\r\n");
  Sha256 h;
  h.Update(clean ? whole : std::string_view(*fixed));
  for (const std::string& l : *free_lines) h.Update(l);
  return h.Final();
}

}  // namespace kx
