/*
 * Compares the one-pass key search with a separate memmem for each key, and checks that a set can
 * be searched again.
 */
#include "common/key_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kx {
namespace {

// Sorted because ForEachIn promises no order; repeats are kept, so a key reported twice fails the
// comparison.
std::vector<size_t> Found(KeySet& set, std::string_view text) {
  std::vector<size_t> got;
  set.ForEachIn(text, [&](size_t k) { got.push_back(k); });
  std::sort(got.begin(), got.end());
  return got;
}

TEST(KeySetTest, FindsWhatMemmemFindsForEveryKey) {
  // Keys 0 and 4 are equal and must both be reported. "ORB" and "OR" share their first two bytes
  // and so one chain.
  const std::vector<std::string> keys = {"KEY001Q", "KEY002Q", "", "X", "KEY001Q", "ORB", "OR", "\xff\xfe",
                                         "LONGER THAN THE TEXT ITSELF"};
  const std::string texts[] = {"", "X", "KEY001Q", "SEEN KEY002Q AND KEY001Q", "ORBORB", "KEY00", "AN OR",
                               std::string("\x00\xff\xfe", 3), "KEY001QKEY001Q"};
  KeySet set(keys);
  for (const std::string& text : texts) {
    std::vector<size_t> want;
    for (size_t k = 0; k < keys.size(); ++k)
      if (keys[k].empty() || memmem(text.data(), text.size(), keys[k].data(), keys[k].size())) want.push_back(k);
    EXPECT_EQ(Found(set, text), want) << text;
  }
}

TEST(KeySetTest, EachKeyIsReportedOncePerText) {
  KeySet set({"AB"});
  EXPECT_EQ(Found(set, "ABABAB"), std::vector<size_t>{0});
  // Being found in the previous text must not hide the key in this one.
  EXPECT_EQ(Found(set, "AB"), std::vector<size_t>{0});
}

}  // namespace
}  // namespace kx
