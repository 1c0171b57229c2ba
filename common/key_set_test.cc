#include "common/key_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kx {
namespace {

std::vector<size_t> Found(KeySet& set, std::string_view text) {
  std::vector<size_t> got;
  set.ForEachIn(text, [&](size_t k) { got.push_back(k); });
  std::sort(got.begin(), got.end());
  return got;
}

// Key sets whose shortest key of two bytes or more differs, so that the pass
// moves by one byte, by a few and by most of a long key; each against texts
// that hold their keys at the start, the end, overlapping and cut short.
TEST(KeySetTest, FindsWhatMemmemFindsForEveryKey) {
  const std::vector<std::vector<std::string>> key_sets = {
      {"KEY001Q", "KEY002Q", "", "X", "KEY001Q", "ORB", "OR", "\xff\xfe", "LONGER THAN THE TEXT ITSELF"},
      {"KEY001Q", "KEY002Q", "KEY001Q", "Y001QK"},
      {"ORB", "ORBIT", "BIT", "X"},
      {std::string(40, 'A') + "B", std::string(300, 'C')},
  };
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
                               std::string(40, 'A') + "CB"};
  for (const auto& keys : key_sets) {
    KeySet set(keys);
    for (const std::string& text : texts) {
      std::vector<size_t> want;
      std::vector<std::pair<size_t, size_t>> want_at, got_at;
      for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k].empty() || memmem(text.data(), text.size(), keys[k].data(), keys[k].size())) want.push_back(k);
        for (size_t at = keys[k].empty() ? std::string::npos : text.find(keys[k]); at != std::string::npos;
             at = text.find(keys[k], at + 1))
          want_at.emplace_back(at, k);
      }
      EXPECT_EQ(Found(set, text), want) << keys[0] << " in " << text;
      set.ForEachAt(text, [&](size_t at, size_t k) { got_at.emplace_back(at, k); });
      EXPECT_TRUE(std::is_sorted(got_at.begin(), got_at.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; }));
      std::sort(got_at.begin(), got_at.end());
      std::sort(want_at.begin(), want_at.end());
      EXPECT_EQ(got_at, want_at) << keys[0] << " in " << text;
    }
  }
}

TEST(KeySetTest, EachKeyIsReportedOncePerText) {
  KeySet set({"AB"});
  EXPECT_EQ(Found(set, "ABABAB"), std::vector<size_t>{0});
  EXPECT_EQ(Found(set, "AB"), std::vector<size_t>{0});
}

}  // namespace
}  // namespace kx
