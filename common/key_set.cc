#include "common/key_set.h"

namespace kx {

KeySet::KeySet(const std::vector<std::string>& keys)
    : keys_(keys), head_(1 << 16, kNone), pairs_((1 << 16) / 64, 0), next_(keys.size(), kNone), seen_(keys.size(), 0) {
  // Chained in reverse so each chain lists its keys in their order.
  for (size_t i = keys_.size(); i-- > 0;) {
    const std::string& key = keys_[i];
    if (key.size() < 2) {
      short_.insert(short_.begin(), static_cast<uint32_t>(i));
      continue;
    }
    const uint32_t h = (static_cast<uint32_t>(static_cast<unsigned char>(key[0])) << 8) |
                       static_cast<unsigned char>(key[1]);
    next_[i] = head_[h];
    head_[h] = static_cast<uint32_t>(i);
    pairs_[h >> 6] |= uint64_t{1} << (h & 63);
  }
}

}  // namespace kx
