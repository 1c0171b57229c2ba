#include "common/record_key_scan.h"

#include "common/cp437.h"
#include "common/sighting.h"
#include "common/sighting_search.h"

namespace kx {
namespace {

std::vector<std::string> UpperKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const std::string& k : keys) out.push_back(Cp437UpperString(k));
  return out;
}

}  // namespace

RecordKeyScan::RecordKeyScan(const std::vector<std::string>& keys) : keys_(UpperKeys(keys)) {}

void RecordKeyScan::ForEachHit(std::string_view records, const std::function<void(size_t i, size_t k)>& hit) {
  Cp437UpperInto(records, upper_);
  const size_t count = records.size() / kSightingSize;
  const std::string_view all(upper_);
  for (size_t i = 0; i < count; ++i)
    keys_.ForEachIn(all.substr(i * kSightingSize, kSightingSize), [&](size_t k) { hit(i, k); });
}

void RecordKeyScan::ForEachMatch(std::string_view text, const std::function<void(size_t start, size_t k)>& found) {
  Cp437UpperInto(text, upper_);
  keys_.ForEachAt(upper_, found);
}

}  // namespace kx
