// Many search keys looked for in one pass over a text: the same answers as a
// memmem per key, with every byte of the keys and the text compared through
// a fold table (a case table, say). The keys of two bytes or more are found
// by their first two bytes; the pass looks at the two bytes that end each
// window of the shortest such key's length and skips ahead by as much as
// those two bytes allow (a pair that is in no key's first bytes moves the
// window its whole length less one), so longer keys cost fewer look-ups than
// one a byte. When two places of that window hold few bytes across all the
// keys (eight forms or fewer each), the pass instead tests those two places
// of sixteen windows at once and looks up only the windows where both hold
// one of them. The text is read as it is: no folded copy is made.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kx {

class KeySet {
 public:
  // The keys, numbered by their position; an empty key occurs in every text.
  // fold maps each byte to the byte it is compared as (none: itself).
  explicit KeySet(const std::vector<std::string>& keys, const std::array<uint8_t, 256>* fold = nullptr);

  // What ForEachIn keeps between its calls: the keys already told of. One
  // per thread; the set itself is only read, and may be shared.
  class Seen {
   public:
    explicit Seen(const KeySet& set) : pass_of_(set.keys_.size(), 0) {}

   private:
    friend class KeySet;
    std::vector<uint32_t> pass_of_;  // the pass in which each key was last found
    uint32_t pass_ = 0;
  };
  // Calls found(i) once for each key i that occurs in text, in no particular
  // order; seen is this thread's scratch (see Seen).
  template <typename Found>
  void ForEachIn(std::string_view text, Seen& seen, Found&& found) const;
  // Calls found(start, i) for every occurrence of every key i of at least one
  // byte in text, in the order of their starts (keys of one start in no
  // particular order); the empty key is never reported.
  template <typename Found>
  void ForEachAt(std::string_view text, Found&& found) const;
  // The same for the keys of two bytes or more only.
  template <typename Found>
  void ForEachLongAt(std::string_view text, Found&& found) const;

  // Whether a key has fewer than two bytes (ForEachLongAt passes it by).
  bool HasShortKeys() const { return !short_.empty(); }
  // Key i's length, and the number of keys.
  size_t KeySize(size_t i) const { return keys_[i].size(); }
  size_t KeyCount() const { return keys_.size(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static bool Mark(Seen& seen, uint32_t k) {
    if (seen.pass_of_[k] == seen.pass_) return false;
    seen.pass_of_[k] = seen.pass_;
    return true;
  }
  uint32_t FoldedPair(const unsigned char* p) const { return (uint32_t{fold_[p[0]]} << 8) | fold_[p[1]]; }
  bool MatchesAt(std::string_view text, size_t i, const std::string& key) const {
    if (key.size() > text.size() - i) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    for (size_t j = 0; j < key.size(); ++j)
      if (fold_[p[j]] != static_cast<unsigned char>(key[j])) return false;
    return true;
  }

  std::array<uint8_t, 256> fold_;
  std::array<std::vector<uint8_t>, 256> forms_;  // by folded byte: the bytes that fold to it
  std::vector<std::string> keys_;  // folded
  std::vector<uint32_t> head_;     // by the first two bytes, folded: the first key of that chain
  std::vector<uint64_t> pairs_;    // one bit per first two bytes, folded: set when head_ has a chain
  std::vector<uint32_t> next_;     // the next key with the same first two bytes
  std::vector<uint32_t> short_;    // keys of fewer than two bytes
  size_t window_ = 0;              // the shortest key of two bytes or more, at most 255; 0 for none
  std::vector<uint8_t> shift_;     // by the last two bytes of a window, as in the text: how far it may move
  // The two places of the window tested at once (filters_ = 0: the shifts
  // are used), and at each the bytes, as in the text, a key may have there.
  static constexpr size_t kMaxForms = 8;
  int filters_ = 0;
  size_t filter_at_[2] = {0, 0};
  uint8_t filter_forms_[2][kMaxForms] = {};
  size_t filter_count_[2] = {0, 0};

  // Picks the two places for ForEachCandidate, when there are such.
  void ChooseFilters();
  // Calls check(start) for each window start whose two tested places hold
  // one of their bytes, in order.
  template <typename Check>
  void ForEachCandidate(const unsigned char* p, size_t n, Check&& check) const;
};

template <typename Check>
void KeySet::ForEachCandidate(const unsigned char* p, size_t n, Check&& check) const {
  const size_t last = n - window_;  // the last window start
  const size_t a = filter_at_[0], b = filter_at_[1];
  size_t w = 0;
#if defined(__SSE2__)
  // Sixteen whole windows at a time, with NA and NB forms to compare at the
  // two places (a short list is padded with its first byte), so that the
  // compiler keeps them all in registers.
  auto blocks = [&](auto na, auto nb) {
    constexpr size_t kA = decltype(na)::value, kB = decltype(nb)::value;
    __m128i fa[kA], fb[kB];
    for (size_t j = 0; j < kA; ++j)
      fa[j] = _mm_set1_epi8(static_cast<char>(filter_forms_[0][j < filter_count_[0] ? j : 0]));
    for (size_t j = 0; j < kB; ++j)
      fb[j] = _mm_set1_epi8(static_cast<char>(filter_forms_[1][j < filter_count_[1] ? j : 0]));
    for (; last >= 15 && w <= last - 15; w += 16) {
      // The rarer place first: most blocks end there.
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + w + a));
      __m128i in_a = _mm_cmpeq_epi8(x, fa[0]);
      for (size_t j = 1; j < kA; ++j) in_a = _mm_or_si128(in_a, _mm_cmpeq_epi8(x, fa[j]));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(in_a));
      if (mask == 0) continue;
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + w + b));
      __m128i in_b = _mm_cmpeq_epi8(y, fb[0]);
      for (size_t j = 1; j < kB; ++j) in_b = _mm_or_si128(in_b, _mm_cmpeq_epi8(y, fb[j]));
      for (mask &= static_cast<unsigned>(_mm_movemask_epi8(in_b)); mask; mask &= mask - 1)
        check(w + static_cast<size_t>(__builtin_ctz(mask)));
    }
  };
  using Two = std::integral_constant<size_t, 2>;
  using All = std::integral_constant<size_t, kMaxForms>;
  const bool short_a = filter_count_[0] <= 2, short_b = filter_count_[1] <= 2;
  if (short_a && short_b) blocks(Two{}, Two{});
  else if (short_a) blocks(Two{}, All{});
  else if (short_b) blocks(All{}, Two{});
  else blocks(All{}, All{});
#endif
  auto holds = [&](int f, uint8_t c) {
    for (size_t j = 0; j < filter_count_[f]; ++j)
      if (filter_forms_[f][j] == c) return true;
    return false;
  };
  for (; w <= last; ++w)
    if (holds(0, p[w + a]) && holds(1, p[w + b])) check(w);
}

template <typename Found>
void KeySet::ForEachLongAt(std::string_view text, Found&& found) const {
  if (window_ == 0 || text.size() < window_) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t m = window_, n = text.size();
  // The keys starting where the window that ends at end starts.
  auto check_start = [&](size_t i, auto&& report) {
    const uint32_t pair = FoldedPair(p + i);
    if ((pairs_[pair >> 6] >> (pair & 63)) & 1)
      for (uint32_t k = head_[pair]; k != kNone; k = next_[k])
        if (MatchesAt(text, i, keys_[k])) report(i, static_cast<size_t>(k));
  };
  if (filters_) {
    ForEachCandidate(p, n, [&](size_t i) { check_start(i, found); });
    return;
  }
  auto check = [&](size_t end, auto&& report) { check_start(end + 1 - m, report); };
  // How far the window that ends at end may move (the shift table's hot
  // entries stay in the first-level cache).
  auto shift = [&](size_t end) { return shift_[(static_cast<uint32_t>(p[end - 1]) << 8) | p[end]]; };
  // Two windows move through the two halves of the text at once, so that
  // neither waits on the other's look-ups; a window that starts anywhere
  // still stops at every end a key's window has. The second half's matches
  // are kept until the first's are told.
  std::vector<std::pair<size_t, size_t>> later;
  auto keep = [&](size_t i, size_t k) { later.emplace_back(i, k); };
  const size_t mid = m - 1 + (n - (m - 1)) / 2;
  size_t a = m - 1, b = mid;
  while (a < mid && b < n) {
    const uint8_t sa = shift(a), sb = shift(b);
    if (sa != 0) {
      a += sa;
    } else {
      check(a, found);
      ++a;
    }
    if (sb != 0) {
      b += sb;
    } else {
      check(b, keep);
      ++b;
    }
  }
  // What is left of either half.
  for (; a < mid; ++a) {
    if (const uint8_t s = shift(a); s != 0) {
      a += s - 1;
      continue;
    }
    check(a, found);
  }
  for (; b < n; ++b) {
    if (const uint8_t s = shift(b); s != 0) {
      b += s - 1;
      continue;
    }
    check(b, keep);
  }
  for (const auto& [i, k] : later) found(i, k);
}

template <typename Found>
void KeySet::ForEachIn(std::string_view text, Seen& seen, Found&& found) const {
  if (++seen.pass_ == 0) {
    std::fill(seen.pass_of_.begin(), seen.pass_of_.end(), 0);
    seen.pass_ = 1;
  }
  for (uint32_t k : short_) {
    const std::string& key = keys_[k];
    bool in = key.empty();
    if (!in)
      for (uint8_t b : forms_[static_cast<unsigned char>(key[0])])
        in = in || std::memchr(text.data(), b, text.size()) != nullptr;
    if (in) {
      Mark(seen, k);
      found(static_cast<size_t>(k));
    }
  }
  ForEachLongAt(text, [&](size_t, size_t k) {
    if (Mark(seen, static_cast<uint32_t>(k))) found(k);
  });
}

template <typename Found>
void KeySet::ForEachAt(std::string_view text, Found&& found) const {
  // Starts come in order from ForEachLongAt; the one-byte keys are merged in.
  size_t next_short = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto shorts_before = [&](size_t limit) {
    if (short_.empty()) return;
    for (; next_short < limit; ++next_short)
      for (uint32_t k : short_)
        if (!keys_[k].empty() && fold_[p[next_short]] == static_cast<unsigned char>(keys_[k][0]))
          found(next_short, static_cast<size_t>(k));
  };
  ForEachLongAt(text, [&](size_t i, size_t k) {
    shorts_before(i);
    found(i, k);
  });
  shorts_before(text.size());
}

}  // namespace kx
