#include "common/sighting_search.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/cp437.h"
#include "common/sighting.h"

namespace kx {
namespace {

// The searched fields in search-text order: (offset, width) in the record.
constexpr struct {
  size_t offset, width;
} kSearchedFields[] = {{25, 10}, {0, 25}, {80, 5}, {60, 10}};

// For each byte offset of a record: true inside one of the searched fields.
constexpr std::array<bool, kSightingSize> kSearched = [] {
  std::array<bool, kSightingSize> t{};
  for (const auto& f : kSearchedFields)
    for (size_t i = f.offset; i < f.offset + f.width; ++i) t[i] = true;
  return t;
}();

// SightingScan looks for at most two bytes that upper-case alike.
static_assert([] {
  for (int u = 0; u < 256; ++u) {
    int n = 0;
    for (int b = 0; b < 256; ++b) n += kCp437Upper[static_cast<size_t>(b)] == u;
    if (n > 2) return false;
  }
  return true;
}());

// True when key (upper-cased, not empty) occurs in text (upper-cased).
bool Occurs(const char* text, size_t size, std::string_view key) {
  if (key.size() > size) return false;
  const char first = key[0];
  const char* end = text + size - key.size() + 1;
  for (const char* at = text; at < end; ++at) {
    at = static_cast<const char*>(std::memchr(at, first, static_cast<size_t>(end - at)));
    if (!at) return false;
    if (std::memcmp(at + 1, key.data() + 1, key.size() - 1) == 0) return true;
  }
  return false;
}

}  // namespace

void FillSearchText(std::string_view record, char (&out)[kSearchTextSize]) {
  if (record.size() >= kSightingSize) {
    // A whole record: fixed-size copies the compiler turns into a few moves.
    const char* r = record.data();
    std::memcpy(out, r + 25, 10);
    out[10] = ' ';
    std::memcpy(out + 11, r, 25);
    out[36] = ' ';
    std::memcpy(out + 37, r + 80, 5);
    out[42] = ' ';
    std::memcpy(out + 43, r + 60, 10);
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
  // A key that starts with a blank can start at a blank between two fields, which
  // no byte of the record marks: such keys (and the empty key) check every record.
  if (key_.empty() || key_[0] == ' ' || key_.size() > kSearchTextSize) return;
  for (int b = 0; b < 256 && firsts_ < 2; ++b)
    if (kCp437Upper[static_cast<size_t>(b)] == static_cast<uint8_t>(key_[0])) first_[firsts_++] = static_cast<uint8_t>(b);
}

bool SightingScan::Holds(std::string_view record) const {
  if (key_.empty()) return true;
  if (key_.size() > kSearchTextSize) return false;
  char buf[kSearchTextSize];
  FillSearchText(record, buf);
  for (char& c : buf) c = Cp437Upper(c);
  return Occurs(buf, sizeof buf, key_);
}

bool SightingScan::ForEachHit(std::string_view records, const std::function<bool(size_t i)>& hit) const {
  const size_t count = records.size() / kSightingSize;
  if (key_.size() > kSearchTextSize) return true;
  if (firsts_ == 0) {
    for (size_t i = 0; i < count; ++i)
      if (Holds(records.substr(i * kSightingSize, kSightingSize)) && !hit(i)) return false;
    return true;
  }
  const char* base = records.data();
  const size_t end = count * kSightingSize;
  // The next place of each first byte at or after `from`; end when there is none.
  size_t next[2] = {0, 0};
  bool known[2] = {false, false};
  size_t from = 0;
  for (;;) {
    size_t at = end;
    for (int j = 0; j < firsts_; ++j) {
      if (!known[j] || next[j] < from) {
        const void* p = from < end ? std::memchr(base + from, first_[j], end - from) : nullptr;
        next[j] = p ? static_cast<size_t>(static_cast<const char*>(p) - base) : end;
        known[j] = true;
      }
      at = std::min(at, next[j]);
    }
    if (at == end) return true;
    const size_t i = at / kSightingSize;
    if (!kSearched[at % kSightingSize]) {
      from = at + 1;  // a byte of a field that is not searched
      continue;
    }
    // The record is decided here, whatever else it holds.
    if (Holds(records.substr(i * kSightingSize, kSightingSize)) && !hit(i)) return false;
    from = (i + 1) * kSightingSize;
  }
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
