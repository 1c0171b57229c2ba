#include "common/key_set.h"

namespace kx {

KeySet::KeySet(const std::vector<std::string>& keys, const std::array<uint8_t, 256>* fold)
    : keys_(keys), head_(1 << 16, kNone), pairs_((1 << 16) / 64, 0), next_(keys.size(), kNone) {
  for (size_t b = 0; b < 256; ++b) fold_[b] = fold ? (*fold)[b] : static_cast<uint8_t>(b);
  for (size_t b = 0; b < 256; ++b) forms_[fold_[b]].push_back(static_cast<uint8_t>(b));
  for (std::string& key : keys_)
    for (char& c : key) c = static_cast<char>(fold_[static_cast<unsigned char>(c)]);
  // Chained in reverse so each chain lists its keys in their order.
  for (size_t i = keys_.size(); i-- > 0;) {
    const std::string& key = keys_[i];
    if (key.size() < 2) {
      short_.insert(short_.begin(), static_cast<uint32_t>(i));
      continue;
    }
    const uint32_t h = FoldedPair(reinterpret_cast<const unsigned char*>(key.data()));
    next_[i] = head_[h];
    head_[h] = static_cast<uint32_t>(i);
    pairs_[h >> 6] |= uint64_t{1} << (h & 63);
    window_ = window_ == 0 ? key.size() : std::min(window_, key.size());
  }
  if (window_ == 0) return;
  window_ = std::min<size_t>(window_, 255);
  // A pair ending at byte q of a key's first window_ bytes, in any of its
  // forms, moves the window window_ - 1 - q, so that the window can end where
  // that key's does.
  shift_.assign(1 << 16, static_cast<uint8_t>(window_ - 1));
  for (const std::string& key : keys_) {
    if (key.size() < 2) continue;
    for (size_t q = 1; q < window_; ++q) {
      const auto s = static_cast<uint8_t>(window_ - 1 - q);
      for (uint8_t a : forms_[static_cast<unsigned char>(key[q - 1])])
        for (uint8_t b : forms_[static_cast<unsigned char>(key[q])]) {
          uint8_t& at = shift_[(uint32_t{a} << 8) | b];
          at = std::min(at, s);
        }
    }
  }
}

}  // namespace kx
