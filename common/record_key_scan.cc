#include "common/record_key_scan.h"

#include <algorithm>

#include "common/cp437.h"
#include "common/sighting.h"

namespace kx {

RecordKeyScan::RecordKeyScan(const std::vector<std::string>& keys) : keys_(keys, &kCp437Upper) {}

void RecordKeyScan::ForEachHit(std::string_view records, const std::function<void(size_t i, size_t k)>& hit) const {
  const size_t count = records.size() / kSightingSize;
  if (keys_.HasShortKeys()) {
    // An empty or one-byte key: record by record.
    KeySet::Seen seen(keys_);
    for (size_t i = 0; i < count; ++i)
      keys_.ForEachIn(records.substr(i * kSightingSize, kSightingSize), seen, [&](size_t k) { hit(i, k); });
    return;
  }
  // One pass over the block; a match is kept when it ends in the record it
  // starts in, and once a record (last: per key, 1 + the record it was last
  // told of).
  std::vector<size_t> last(keys_.KeyCount(), 0);
  keys_.ForEachLongAt(records.substr(0, count * kSightingSize), [&](size_t at, size_t k) {
    const size_t i = at / kSightingSize;
    if (at - i * kSightingSize + keys_.KeySize(k) > kSightingSize || last[k] == i + 1) return;
    last[k] = i + 1;
    hit(i, k);
  });
}

void RecordKeyScan::ForEachMatch(std::string_view text,
                                 const std::function<void(size_t start, size_t k)>& found) const {
  keys_.ForEachAt(text, found);
}

}  // namespace kx
