// Many search keys looked for in one pass over a text: the same answers as a
// memmem per key. The keys of two bytes or more are found by their first two
// bytes; the pass looks at the two bytes that end each window of the shortest
// such key's length and skips ahead by as much as those two bytes allow
// (a pair that is in no key's first bytes moves the window its whole length
// less one), so longer keys cost fewer look-ups than one a byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class KeySet {
 public:
  // The keys, numbered by their position; an empty key occurs in every text.
  explicit KeySet(const std::vector<std::string>& keys);

  // Calls found(i) once for each key i that occurs byte for byte in text, in
  // no particular order.
  template <typename Found>
  void ForEachIn(std::string_view text, Found&& found);
  // Calls found(start, i) for every occurrence of every key i of at least one
  // byte in text, in the order of their starts (keys of one start in no
  // particular order); the empty key is never reported.
  template <typename Found>
  void ForEachAt(std::string_view text, Found&& found) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  bool Mark(uint32_t k) {
    if (seen_[k] == pass_) return false;
    seen_[k] = pass_;
    return true;
  }

  std::vector<std::string> keys_;
  std::vector<uint32_t> head_;   // by the first two bytes: the first key of that chain
  std::vector<uint64_t> pairs_;  // one bit per first two bytes: set when head_ has a chain
  std::vector<uint32_t> next_;   // the next key with the same first two bytes
  std::vector<uint32_t> short_;  // keys of fewer than two bytes
  // Calls start(i, pair) for every i at which a key of two bytes or more may
  // start, pair being the two bytes there; every start of such a key is one.
  template <typename Start>
  void ForEachStart(std::string_view text, Start&& start) const;

  size_t window_ = 0;            // the shortest key of two bytes or more, at most 255; 0 for none
  std::vector<uint8_t> shift_;   // by the last two bytes of a window: how far it may move
  std::vector<uint32_t> seen_;   // the pass in which each key was last found
  uint32_t pass_ = 0;
};

template <typename Start>
void KeySet::ForEachStart(std::string_view text, Start&& start) const {
  if (window_ == 0 || text.size() < window_) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t m = window_;
  for (size_t end = m - 1; end < text.size();) {
    // The shift table and the hot pairs of a text stay in the first-level cache.
    const uint8_t s = shift_[(static_cast<uint32_t>(p[end - 1]) << 8) | p[end]];
    if (s != 0) {
      end += s;
      continue;
    }
    const size_t i = end + 1 - m;
    const uint32_t pair = (static_cast<uint32_t>(p[i]) << 8) | p[i + 1];
    if ((pairs_[pair >> 6] >> (pair & 63)) & 1) start(i, pair);
    ++end;
  }
}

template <typename Found>
void KeySet::ForEachIn(std::string_view text, Found&& found) {
  if (++pass_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    pass_ = 1;
  }
  for (uint32_t k : short_) {
    const std::string& key = keys_[k];
    if (key.empty() || text.find(key[0]) != std::string_view::npos) {
      Mark(k);
      found(static_cast<size_t>(k));
    }
  }
  ForEachStart(text, [&](size_t i, uint32_t pair) {
    for (uint32_t k = head_[pair]; k != kNone; k = next_[k]) {
      const std::string& key = keys_[k];
      if (key.size() <= text.size() - i && text.compare(i, key.size(), key) == 0 && Mark(k))
        found(static_cast<size_t>(k));
    }
  });
}

template <typename Found>
void KeySet::ForEachAt(std::string_view text, Found&& found) const {
  // Starts come in order from ForEachStart; the one-byte keys are merged in.
  size_t next_short = 0;
  auto shorts_before = [&](size_t limit) {
    if (short_.empty()) return;
    for (; next_short < limit; ++next_short)
      for (uint32_t k : short_)
        if (!keys_[k].empty() && text[next_short] == keys_[k][0]) found(next_short, static_cast<size_t>(k));
  };
  ForEachStart(text, [&](size_t i, uint32_t pair) {
    shorts_before(i);
    for (uint32_t k = head_[pair]; k != kNone; k = next_[k]) {
      const std::string& key = keys_[k];
      if (key.size() <= text.size() - i && text.compare(i, key.size(), key) == 0) found(i, static_cast<size_t>(k));
    }
  });
  shorts_before(text.size());
}

}  // namespace kx
