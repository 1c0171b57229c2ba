#include "common/sighting_search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/byte_frequency.h"
#include "common/cp437.h"
#include "common/sighting.h"

namespace kx {
namespace {

// The searched fields in search-text order: (offset, width) in the record.
constexpr struct {
  size_t offset, width;
} kSearchedFields[] = {{25, 10}, {0, 25}, {80, 5}, {60, 10}};

// SightingScan looks for at most two bytes that upper-case alike.
static_assert([] {
  for (int u = 0; u < 256; ++u) {
    int n = 0;
    for (int b = 0; b < 256; ++b) n += kCp437Upper[static_cast<size_t>(b)] == u;
    if (n > 2) return false;
  }
  return true;
}());

// Room for a search text and the 16-byte reads that start in it.
constexpr size_t kTextRoom = 128;

// The search text of a whole record: fixed-size copies the compiler turns
// into a few moves.
inline void FillWholeSearchText(const char* r, char* out) {
  std::memcpy(out, r + 25, 10);
  out[10] = ' ';
  std::memcpy(out + 11, r, 25);
  out[36] = ' ';
  std::memcpy(out + 37, r + 80, 5);
  out[42] = ' ';
  std::memcpy(out + 43, r + 60, 10);
}

}  // namespace

void FillSearchText(std::string_view record, char (&out)[kSearchTextSize]) {
  if (record.size() >= kSightingSize) {
    FillWholeSearchText(record.data(), out);
    return;
  }
  char* at = out;
  bool first = true;
  for (const auto& f : kSearchedFields) {
    if (!first) *at++ = ' ';
    first = false;
    size_t have = f.offset < record.size() ? std::min(f.width, record.size() - f.offset) : 0;
    if (have) std::memcpy(at, record.data() + f.offset, have);
    std::memset(at + have, ' ', f.width - have);
    at += f.width;
  }
}

std::string SearchText(std::string_view record) {
  char buf[kSearchTextSize];
  FillSearchText(record, buf);
  return std::string(buf, sizeof buf);
}

bool SearchTextHolds(std::string_view record, std::string_view key) {
  return Cp437UpperString(SearchText(record)).find(Cp437UpperString(key)) != std::string::npos;
}

void Cp437UpperInto(std::string_view text, std::string& out) {
  out.resize(text.size());
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  constexpr uint64_t kEach = 0x0101010101010101ULL, kHigh = 0x80 * kEach;
  size_t i = 0;
  // Eight ASCII bytes at a time: the high bit of (c + 0x1F) is set from 'a' up,
  // that of (c + 0x05) from '{' up, and no byte carries into the next. Words
  // with a byte above 0x7F go through the table.
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    if (w & kHigh) {
      for (size_t j = 0; j < 8; ++j) to[i + j] = kCp437Upper[in[i + j]];
      continue;
    }
    const uint64_t lower = (w + 0x1F * kEach) & ~(w + 0x05 * kEach) & kHigh;
    w ^= lower >> 2;
    std::memcpy(to + i, &w, 8);
  }
  for (; i < text.size(); ++i) to[i] = kCp437Upper[in[i]];
}

SightingScan::SightingScan(std::string_view key) : key_(Cp437UpperString(key)) {
  if (key_.empty() || key_.size() > kSearchTextSize) return;
  auto freq = [&](size_t j) { return SightingByteFrequency(static_cast<uint8_t>(key_[j])); };
  // The rarest byte, then the rarest other place, a different byte before
  // the same byte again: blanks are the last choice, so a key that starts or
  // ends with them is tested on its letters.
  size_t best = 0;
  for (size_t j = 1; j < key_.size(); ++j)
    if (freq(j) < freq(best)) best = j;
  size_t second = best;
  int second_score = INT32_MAX;
  for (size_t j = 0; j < key_.size(); ++j) {
    if (j == best) continue;
    const int score = (key_[j] == key_[best] ? 256 : 0) + freq(j);
    if (score < second_score) second = j, second_score = score;
  }
  at_[0] = best;
  at_[1] = second;
  for (int p = 0; p < 2; ++p) {
    const auto u = static_cast<uint8_t>(key_[at_[p]]);
    int n = 0;
    forms_[p][0] = forms_[p][1] = u;
    for (int b = 0; b < 256 && n < 2; ++b)
      if (kCp437Upper[static_cast<size_t>(b)] == u) forms_[p][n++] = static_cast<uint8_t>(b);
    if (n == 1) forms_[p][1] = forms_[p][0];
  }
}

inline bool SightingScan::TextHolds(const char* text) const {
  const size_t m = key_.size();
  const size_t starts = kSearchTextSize - m + 1;
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  const auto* k = reinterpret_cast<const uint8_t*>(key_.data());
  auto holds_at = [&](size_t s) {
    for (size_t j = 0; j < m; ++j)
      if (kCp437Upper[t[s + j]] != k[j]) return false;
    return true;
  };
#if defined(__SSE2__)
  // Sixteen starts at a time: the two tested places of each start hold one
  // of their forms, then the whole key is compared where both do.
  const __m128i a0 = _mm_set1_epi8(static_cast<char>(forms_[0][0])), a1 = _mm_set1_epi8(static_cast<char>(forms_[0][1]));
  const __m128i b0 = _mm_set1_epi8(static_cast<char>(forms_[1][0])), b1 = _mm_set1_epi8(static_cast<char>(forms_[1][1]));
  for (size_t s = 0; s < starts; s += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + s + at_[0]));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + s + at_[1]));
    const __m128i both = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a0), _mm_cmpeq_epi8(x, a1)),
                                       _mm_or_si128(_mm_cmpeq_epi8(y, b0), _mm_cmpeq_epi8(y, b1)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
    if (starts - s < 16) mask &= (1u << (starts - s)) - 1;
    for (; mask; mask &= mask - 1)
      if (holds_at(s + static_cast<size_t>(__builtin_ctz(mask)))) return true;
  }
  return false;
#else
  auto is = [&](uint8_t c, int p) { return c == forms_[p][0] || c == forms_[p][1]; };
  for (size_t s = 0; s < starts; ++s)
    if (is(t[s + at_[0]], 0) && is(t[s + at_[1]], 1) && holds_at(s)) return true;
  return false;
#endif
}

bool SightingScan::Holds(std::string_view record) const {
  if (key_.empty()) return true;
  if (key_.size() > kSearchTextSize) return false;
  char text[kTextRoom] = {};
  char(&head)[kSearchTextSize] = *reinterpret_cast<char(*)[kSearchTextSize]>(text);
  FillSearchText(record, head);
  return TextHolds(text);
}

bool SightingScan::ForEachHit(std::string_view records, const std::function<bool(size_t i)>& hit) const {
  const size_t count = records.size() / kSightingSize;
  if (key_.size() > kSearchTextSize) return true;
  if (key_.empty()) {
    for (size_t i = 0; i < count; ++i)
      if (!hit(i)) return false;
    return true;
  }
  // Only the searched fields are read, record by record, whatever the key.
  alignas(16) char text[kTextRoom] = {};
  const char* r = records.data();
  for (size_t i = 0; i < count; ++i, r += kSightingSize) {
    FillWholeSearchText(r, text);
    if (TextHolds(text) && !hit(i)) return false;
  }
  return true;
}

int64_t SightingScan::CountHits(std::string_view records) const {
  int64_t hits = 0;
  ForEachHit(records, [&](size_t) {
    ++hits;
    return true;
  });
  return hits;
}

}  // namespace kx
