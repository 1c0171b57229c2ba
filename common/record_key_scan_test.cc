#include "common/record_key_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/sighting.h"

namespace kx {
namespace {

using Hits = std::vector<std::pair<size_t, size_t>>;

// Every (record, key) hit, and whether they came in record order.
Hits Scan(const std::vector<std::string>& keys, const std::string& block,
          bool* in_order = nullptr) {
  RecordKeyScan scan(keys);
  Hits hits;
  scan.ForEachHit(block, [&](size_t i, size_t k) { hits.emplace_back(i, k); });
  if (in_order)
    *in_order = std::is_sorted(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(hits.begin(), hits.end());
  return hits;
}

SightingRecord Record(const char* shape) {
  SightingRecord r;
  r.shape = shape;
  return r;
}

TEST(RecordKeyScanTest, AnyFieldWithoutRegardToCase) {
  SightingRecord r = Record("Disc");
  r.dateSighted = "01/01/90";
  r.hynekClass = "NL";
  r.cityCounty = std::string(22, ' ') + "Min";  // full width, runs into the state
  r.state = "nesota";
  r.comments = "two lights, one Z\x81rich";
  const std::string block = PackSighting(Record("LIGHT")) + PackSighting(r);
  const std::vector<std::string> keys = {"LIGHTS", "disc", "MINNESOTA", "Z\x9ARICH", "ABSENT", "", "T"};
  const Hits want = {{0, 5}, {0, 6}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 5}, {1, 6}};
  EXPECT_EQ(Scan(keys, block), want);
}

TEST(RecordKeyScanTest, EachHitOnceAndInRecordOrder) {
  // A key found many times in a record, and keys that overlap.
  SightingRecord many = Record("LIGHT LIGHT");
  many.comments = "light, lights and more lights";
  std::string block;
  for (int i = 0; i < 40; ++i) block += PackSighting(i % 3 ? many : Record("DISC"));
  bool in_order = false;
  const Hits hits = Scan({"LIGHT", "LIGHTS", "IGH", "DISC"}, block, &in_order);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(std::adjacent_find(hits.begin(), hits.end()), hits.end());
  EXPECT_EQ(hits.size(), 26 * 3 + 14u);
}

TEST(RecordKeyScanTest, NeverMatchesAcrossTwoRecords) {
  SightingRecord a, b;
  a.comments = std::string(74, ' ') + "SAU";
  b.shape = "CER";
  const std::string block = PackSighting(a) + PackSighting(b);
  // A key longer than a record is in none; a cut-off tail is not searched.
  const std::string key_too_long(kSightingSize + 1, ' ');
  EXPECT_TRUE(Scan({"SAUCER", key_too_long}, block).empty());
  EXPECT_TRUE(Scan({"SAU"}, block.substr(0, kSightingSize - 1)).empty());
}

}  // namespace
}  // namespace kx
