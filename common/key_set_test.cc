#include "common/key_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/cp437.h"

namespace kx {
namespace {

std::vector<size_t> Found(const KeySet& set, KeySet::Seen& seen, std::string_view text) {
  std::vector<size_t> got;
  set.ForEachIn(text, seen, [&](size_t k) { got.push_back(k); });
  std::sort(got.begin(), got.end());
  return got;
}

// Key sets whose shortest key of two bytes or more differs, so that the pass
// moves by one byte, by a few and by most of a long key, and sets with few
// bytes at two places of that window (tested sixteen windows at once) or many
// at every place (the shifts); each against texts that hold their keys at the
// start, the end, overlapping, cut short and on either side of a sixteen-byte
// block, compared byte for byte and through the case table.
TEST(KeySetTest, FindsWhatMemmemFindsForEveryKey) {
  const std::vector<std::vector<std::string>> key_sets = {
      {"KEY001Q", "KEY002Q", "", "X", "KEY001Q", "ORB", "OR", "\xff\xfe", "LONGER THAN THE TEXT ITSELF"},
      {"KEY001Q", "KEY002Q", "KEY001Q", "Y001QK"},
      {"ORB", "ORBIT", "BIT", "X"},
      {std::string(40, 'A') + "B", std::string(300, 'C')},
      {"z\x81rich", "Lights", "\x9a"},
      {"ABC", "DEF", "GHI", "JKL", "MNO", "PQR", "STU", "VWX", "YZA", "BCD", "ORBIT"},
  };
  const std::string filler(40, '.');
  const std::string texts[] = {"",
                               "X",
                               "KEY001Q",
                               "SEEN KEY002Q AND KEY001Q",
                               "ORBORB",
                               "KEY00",
                               "AN OR",
                               std::string("\x00\xff\xfe", 3),
                               "KEY001QKEY001Q",
                               "xxKEY001",
                               "ORBITORBIT X",
                               std::string(81, 'A') + "B" + std::string(301, 'C'),
                               std::string(40, 'A') + "CB",
                               "two lights over Z\x9aRICH",
                               "orbit of key001q",
                               filler.substr(0, 15) + "KEY001Q" + filler + "key002q" + filler.substr(0, 9) + "Orbit" +
                                   "KEY001",
                               filler.substr(0, 14) + "yzABC" + filler + "stu" + filler.substr(0, 3) + "vwxDEF",
                               filler + filler + "Z\x9aRICH" + "ABCDEFGHI"};
  const std::array<uint8_t, 256>* folds[] = {nullptr, &kCp437Upper};
  for (const auto* fold : folds) {
    for (const auto& raw_keys : key_sets) {
      SCOPED_TRACE(raw_keys[0] + (fold ? " folded" : ""));
      const KeySet set(raw_keys, fold);
      KeySet::Seen seen(set);
      auto folded = [&](std::string t) {
        if (fold)
          for (char& c : t) c = static_cast<char>((*fold)[static_cast<unsigned char>(c)]);
        return t;
      };
      std::vector<std::string> keys;
      for (const std::string& k : raw_keys) keys.push_back(folded(k));
      for (const std::string& raw_text : texts) {
        const std::string text = folded(raw_text);
        std::vector<size_t> want;
        std::vector<std::pair<size_t, size_t>> want_at, got_at;
        for (size_t k = 0; k < keys.size(); ++k) {
          if (keys[k].empty() || memmem(text.data(), text.size(), keys[k].data(), keys[k].size())) want.push_back(k);
          for (size_t at = keys[k].empty() ? std::string::npos : text.find(keys[k]); at != std::string::npos;
               at = text.find(keys[k], at + 1))
            want_at.emplace_back(at, k);
        }
        EXPECT_EQ(Found(set, seen, raw_text), want) << keys[0] << " in " << text;
        set.ForEachAt(raw_text, [&](size_t at, size_t k) { got_at.emplace_back(at, k); });
        EXPECT_TRUE(std::is_sorted(got_at.begin(), got_at.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }));
        std::sort(got_at.begin(), got_at.end());
        std::sort(want_at.begin(), want_at.end());
        EXPECT_EQ(got_at, want_at) << keys[0] << " in " << text;
      }
    }
  }
}

TEST(KeySetTest, EachKeyIsReportedOncePerText) {
  const KeySet set({"AB"});
  KeySet::Seen seen(set);
  EXPECT_EQ(Found(set, seen, "ABABAB"), std::vector<size_t>{0});
  EXPECT_EQ(Found(set, seen, "AB"), std::vector<size_t>{0});
}

}  // namespace
}  // namespace kx
