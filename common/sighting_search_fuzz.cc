// Fuzzes the fast fixed-form searches on a random ufo.dat: they must find the
// records that the plain record-by-record forms find, and the answering run's
// search every match a plain search of the upper-cased text finds, in order.
// The input is the keys
// (one a line, at most 8), a separator line and the file; the door's search
// takes the first key, the answering run's search all of them.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/cp437.h"
#include "common/sighting.h"
#include "common/record_key_scan.h"
#include "common/sighting_search.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = kx::fuzz::SplitParts(data, size, 2);
  std::vector<std::string> keys;
  for (size_t at = 0; keys.size() < 8;) {
    const size_t end = parts[0].find('\n', at);
    keys.push_back(parts[0].substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  kx::fuzz::WriteFile("ufo.dat", parts[1]);

  std::vector<int64_t> plain, fast;
  std::vector<std::vector<int64_t>> plain_any(keys.size()), fast_any(keys.size());
  if (!kx::ForEachSighting("ufo.dat", [&](int64_t n, std::string_view record) {
        if (kx::SearchTextHolds(record, keys[0])) plain.push_back(n);
        const std::string upper = kx::Cp437UpperString(record);
        for (size_t k = 0; k < keys.size(); ++k)
          if (upper.find(kx::Cp437UpperString(keys[k])) != std::string::npos) plain_any[k].push_back(n);
        return true;
      }))
    abort();
  const kx::SightingScan scan(keys[0]);
  kx::RecordKeyScan any(keys);
  if (!kx::ForEachSightingBlock("ufo.dat", [&](int64_t first, std::string_view records) {
        scan.ForEachHit(records, [&](size_t i) {
          fast.push_back(first + static_cast<int64_t>(i));
          return true;
        });
        any.ForEachHit(records, [&](size_t i, size_t k) { fast_any[k].push_back(first + static_cast<int64_t>(i)); });
        return true;
      }))
    abort();
  if (fast != plain || fast_any != plain_any) abort();
  // Every match in the raw bytes, whatever their layout, against a plain
  // search of the upper-cased text.
  using Matches = std::vector<std::pair<size_t, size_t>>;
  Matches by_scan, by_hand;
  any.ForEachMatch(parts[1], [&](size_t start, size_t k) { by_scan.emplace_back(start, k); });
  if (!std::is_sorted(by_scan.begin(), by_scan.end(), [](const auto& a, const auto& b) { return a.first < b.first; }))
    abort();
  const std::string upper = kx::Cp437UpperString(parts[1]);
  for (size_t k = 0; k < keys.size(); ++k) {
    const std::string key = kx::Cp437UpperString(keys[k]);
    if (key.empty()) continue;
    for (size_t at = upper.find(key); at != std::string::npos; at = upper.find(key, at + 1)) by_hand.emplace_back(at, k);
  }
  std::sort(by_scan.begin(), by_scan.end());
  std::sort(by_hand.begin(), by_hand.end());
  if (by_scan != by_hand) abort();
  return 0;
}
