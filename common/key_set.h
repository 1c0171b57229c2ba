// Many search keys looked for in one pass over a text: the same answers as a
// memmem per key, at the cost of one table look-up per byte of the text.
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
  std::vector<uint32_t> seen_;   // the pass in which each key was last found
  uint32_t pass_ = 0;
};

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
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const uint32_t pair = (static_cast<uint32_t>(p[i]) << 8) | p[i + 1];
    // The bit table fits the first-level cache; most pairs start no key.
    if (!((pairs_[pair >> 6] >> (pair & 63)) & 1)) continue;
    for (uint32_t k = head_[pair]; k != kNone; k = next_[k]) {
      const std::string& key = keys_[k];
      if (key.size() <= text.size() - i && text.compare(i, key.size(), key) == 0 && Mark(k))
        found(static_cast<size_t>(k));
    }
  }
}

}  // namespace kx
