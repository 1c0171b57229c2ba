#include "common/key_set.h"

#include <climits>
#include <utility>

#include "common/byte_frequency.h"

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
  ChooseFilters();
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

void KeySet::ChooseFilters() {
  // At each place of the window: the bytes (as in the text) the keys have
  // there, and how often a window would be looked up for them (the rarer by
  // the table of sighting bytes, the better).
  struct Place {
    std::vector<uint8_t> forms;
    int cost = 0;
  };
  std::vector<Place> places(window_);
  for (size_t q = 0; q < window_; ++q) {
    std::array<bool, 256> folded{};
    for (const std::string& key : keys_)
      if (key.size() >= 2) folded[static_cast<unsigned char>(key[q])] = true;
    for (size_t v = 0; v < 256; ++v) {
      if (!folded[v]) continue;
      places[q].cost += 1 + SightingByteFrequency(static_cast<uint8_t>(v));
      for (uint8_t b : forms_[v]) places[q].forms.push_back(b);
    }
  }
  int best = INT32_MAX;
  for (size_t a = 0; a < window_; ++a)
    for (size_t b = a + 1; b < window_; ++b) {
      if (places[a].forms.size() > kMaxForms || places[b].forms.size() > kMaxForms) continue;
      const int cost = places[a].cost + places[b].cost;
      if (cost >= best) continue;
      best = cost;
      filter_at_[0] = a;
      filter_at_[1] = b;
    }
  if (best == INT32_MAX) return;
  // The rarer of the two is tested first.
  if (places[filter_at_[1]].cost < places[filter_at_[0]].cost) std::swap(filter_at_[0], filter_at_[1]);
  filters_ = 2;
  for (int f = 0; f < 2; ++f) {
    const std::vector<uint8_t>& forms = places[filter_at_[f]].forms;
    filter_count_[f] = forms.size();
    std::copy(forms.begin(), forms.end(), filter_forms_[f]);
  }
}

}  // namespace kx
