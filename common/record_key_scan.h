// The answering run's search: many keys over whole 207-byte records of the
// fixed-form database, each record's bytes compared without regard to case
// through the board's case table (kCp437Upper), and never across two records.
// A block of records is searched in one pass of the keys (KeySet); the same
// keys are found in a text of any layout too (ForEachMatch), as the
// free-form database is.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/key_set.h"

namespace kx {

class RecordKeyScan {
 public:
  // The keys as they arrive, compared through the case table.
  explicit RecordKeyScan(const std::vector<std::string>& keys);

  // Calls hit(i, k) once for each record i (from 0) of records (whole records;
  // a cut-off tail is not searched) and each key k found in it, records in
  // file order. Threads may search with one scan at once.
  void ForEachHit(std::string_view records, const std::function<void(size_t i, size_t k)>& hit) const;
  // Calls found(start, k) for every occurrence of a key k in text, whatever
  // its layout, at its byte offset start, in the order of their starts. The
  // empty key is never reported. Threads may search with one scan at once.
  void ForEachMatch(std::string_view text, const std::function<void(size_t start, size_t k)>& found) const;

 private:
  KeySet keys_;
};

}  // namespace kx
