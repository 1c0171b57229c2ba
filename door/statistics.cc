#include "door/statistics.h"

#include <algorithm>
#include <cstring>

#include "common/cp437.h"
#include "common/sighting.h"

namespace kx {
namespace {

// The counted fields: (offset, width) in the record.
constexpr size_t kShapeAt = 0, kShapeWidth = 25;
constexpr size_t kDateAt = 25, kDateWidth = 10;
constexpr size_t kStateAt = 60, kStateWidth = 10;
constexpr size_t kClassAt = 80, kClassWidth = 5;

uint64_t HashOf(std::string_view s) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A slot index for the W bytes of a stored field, from whole words.
template <size_t W>
size_t RawSlot(const char* bytes, size_t slots) {
  uint64_t h = 0;
  size_t at = 0;
  for (; at + 8 <= W; at += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + at, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  }
  if (at < W) {
    uint64_t w = 0;
    std::memcpy(&w, bytes + at, W - at);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  }
  // Fold the high bits down: the last bytes of a word only reach the top of the product.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<size_t>(h) & (slots - 1);
}

// A direct-mapped cache of stored fields of width W and what they came to: a
// field met again (most are) costs a compare instead of a fold and a lookup.
template <size_t W, size_t kSlots>
class RawCache {
  static_assert((kSlots & (kSlots - 1)) == 0, "slots are found by masking the hash");

 public:
  // The cached value of the field, or nullptr; `slot` is where it belongs.
  const uint32_t* Find(const char* bytes, size_t& slot) const {
    slot = RawSlot<W>(bytes, kSlots);
    const Slot& s = slots_[slot];
    return s.used && std::memcmp(s.bytes, bytes, W) == 0 ? &s.value : nullptr;
  }
  void Put(size_t slot, const char* bytes, uint32_t value) {
    Slot& s = slots_[slot];
    std::memcpy(s.bytes, bytes, W);
    s.value = value;
    s.used = true;
  }

 private:
  struct Slot {
    char bytes[W];
    bool used = false;
    uint32_t value = 0;
  };
  std::array<Slot, kSlots> slots_{};
};

// Where a date counts: years from kFirstYear at 0 on, a date with no year at kNoYearBar.
constexpr size_t kNoYearBar = kLastYear - kFirstYear + 1;

// A direct-mapped cache of stored dates and where each counts: a date met
// again (most are) costs the compare of two words instead of reading it.
class YearCache {
  static_assert(kDateWidth == 10, "a stored date is compared as a word and a half-word");

 public:
  // Where the stored date at `date` counts (YearOfDate of its kDateWidth bytes).
  size_t BarOf(const char* date, int current_year) {
    uint64_t low;
    uint16_t high;
    std::memcpy(&low, date, 8);
    std::memcpy(&high, date + 8, 2);
    // The top bits of each product depend on every byte under them.
    Slot& s = slots_[(low * 0x9E3779B97F4A7C15ull + high * 0xC2B2AE3D27D4EB4Full) >> (64 - kBits)];
    if (s.bar < 0 || s.low != low || s.high != high) {
      const int year = YearOfDate(std::string_view(date, kDateWidth), current_year);
      s = {low, high, static_cast<int16_t>(year ? static_cast<size_t>(year - kFirstYear) : kNoYearBar)};
    }
    return static_cast<size_t>(s.bar);
  }

 private:
  static constexpr int kBits = 13;
  struct Slot {
    uint64_t low = 0;
    uint16_t high = 0;
    int16_t bar = -1;  // -1: empty
  };
  std::array<Slot, size_t{1} << kBits> slots_{};
};

}  // namespace

size_t FoldValueInto(std::string_view text, char* out) {
  size_t n = 0;
  bool blank = false;  // a blank is pending between two words
  for (char c : text) {
    if (c == ' ') {
      blank = n > 0;
      continue;
    }
    if (blank) out[n++] = ' ';
    blank = false;
    out[n++] = Cp437Upper(c);
  }
  return n;
}

std::string FoldValue(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(FoldValueInto(text, out.data()));
  return out;
}

int YearOfDate(std::string_view date, int current_year) {
  int four = 0, two = -1;
  bool long_number = false;  // a run of three or more digits that is no year
  for (size_t at = 0; at < date.size();) {
    if (date[at] < '0' || date[at] > '9') {
      ++at;
      continue;
    }
    size_t end = at;
    int value = 0;
    while (end < date.size() && date[end] >= '0' && date[end] <= '9') {
      if (end - at < 4) value = value * 10 + (date[end] - '0');
      ++end;
    }
    const size_t digits = end - at;
    if (digits == 4 && value >= kFirstYear && value <= kLastYear) {
      four = value;
    } else if (digits == 2) {
      two = value;
    } else if (digits >= 3) {
      long_number = true;
    }
    at = end;
  }
  if (four) return four;
  if (two < 0 || long_number) return 0;
  return two > current_year % 100 ? 1900 + two : 2000 + two;
}

// An open-addressing hash table of folded values; the texts live one after
// another in one buffer.
struct ValueCounter::Table {
  struct Entry {
    uint64_t hash;
    uint32_t offset;
    uint32_t length;
    int64_t count;
  };
  std::vector<uint32_t> slots = std::vector<uint32_t>(1024, 0);  // entry index + 1; 0 = empty
  std::vector<Entry> entries;
  std::string texts;
  int64_t other = 0;

  std::string_view TextOf(const Entry& e) const { return std::string_view(texts).substr(e.offset, e.length); }

  void Grow() {
    std::vector<uint32_t> bigger(slots.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
      size_t at = entries[i].hash & mask;
      while (bigger[at]) at = (at + 1) & mask;
      bigger[at] = static_cast<uint32_t>(i + 1);
    }
    slots.swap(bigger);
  }

  // Counts the value; its place in entries, or kOther.
  uint32_t Add(std::string_view value) {
    const uint64_t h = HashOf(value);
    const size_t mask = slots.size() - 1;
    for (size_t at = h & mask;; at = (at + 1) & mask) {
      const uint32_t slot = slots[at];
      if (slot == 0) break;
      Entry& e = entries[slot - 1];
      if (e.hash == h && e.length == value.size() && std::memcmp(texts.data() + e.offset, value.data(), value.size()) == 0) {
        ++e.count;
        return slot - 1;
      }
    }
    if (entries.size() >= kMaxDistinctValues) {
      ++other;
      return kOther;
    }
    entries.push_back({h, static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(value.size()), 1});
    texts.append(value);
    // At most half the slots in use keeps the probes short.
    if (entries.size() * 2 > slots.size()) {
      Grow();
    } else {
      size_t at = h & mask;
      while (slots[at]) at = (at + 1) & mask;
      slots[at] = static_cast<uint32_t>(entries.size());
    }
    return static_cast<uint32_t>(entries.size() - 1);
  }
};

ValueCounter::ValueCounter() : table_(std::make_unique<Table>()) {}
ValueCounter::~ValueCounter() = default;
ValueCounter::ValueCounter(ValueCounter&&) noexcept = default;
ValueCounter& ValueCounter::operator=(ValueCounter&&) noexcept = default;

void ValueCounter::Add(std::string_view folded) { table_->Add(folded); }

uint32_t ValueCounter::AddAndPlace(std::string_view folded) { return table_->Add(folded); }

void ValueCounter::AddAt(uint32_t place) {
  if (place == kOther) {
    ++table_->other;
  } else {
    ++table_->entries[place].count;
  }
}

std::vector<ValueCount> ValueCounter::Top(size_t n) const {
  const Table& t = *table_;
  std::vector<const Table::Entry*> order;
  order.reserve(t.entries.size());
  for (const Table::Entry& e : t.entries) order.push_back(&e);
  n = std::min(n, order.size());
  // std::string_view compares bytes as unsigned characters: the byte order of the text.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                    [&](const Table::Entry* a, const Table::Entry* b) {
                      if (a->count != b->count) return a->count > b->count;
                      return t.TextOf(*a) < t.TextOf(*b);
                    });
  std::vector<ValueCount> top;
  top.reserve(n);
  for (size_t i = 0; i < n; ++i) top.push_back({std::string(t.TextOf(*order[i])), order[i]->count});
  return top;
}

size_t ValueCounter::Distinct() const { return table_->entries.size(); }

int64_t ValueCounter::Other() const { return table_->other; }

struct SightingStats::Recent {
  RawCache<kShapeWidth, 1024> shapes;
  RawCache<kStateWidth, 1024> states;
  RawCache<kClassWidth, 256> classes;
  YearCache years;
};

SightingStats::SightingStats() : recent_(std::make_unique<Recent>()) {}
SightingStats::~SightingStats() = default;
SightingStats::SightingStats(SightingStats&&) noexcept = default;
SightingStats& SightingStats::operator=(SightingStats&&) noexcept = default;

namespace {

// Counts a stored field of width W through its cache.
template <size_t W, size_t kSlots>
void CountField(const char* bytes, RawCache<W, kSlots>& cache, ValueCounter& counter) {
  size_t slot;
  if (const uint32_t* place = cache.Find(bytes, slot)) {
    counter.AddAt(*place);
    return;
  }
  char folded[W];
  cache.Put(slot, bytes, counter.AddAndPlace(std::string_view(folded, FoldValueInto(std::string_view(bytes, W), folded))));
}

}  // namespace

void SightingStats::Add(std::string_view record, int current_year) {
  char whole[kSightingSize];
  if (record.size() < kSightingSize) {
    // A short record reads as blanks where its bytes are missing.
    std::memset(whole, ' ', sizeof whole);
    std::memcpy(whole, record.data(), record.size());
    record = std::string_view(whole, sizeof whole);
  }
  AddRecords(record.substr(0, kSightingSize), current_year, kEveryTable);
}

void SightingStats::AddRecords(std::string_view records, int current_year, StatsTables tables) {
  const size_t count = records.size() / kSightingSize;
  const char* r = records.data();
  total += static_cast<int64_t>(count);
  // One pass over the block; a chart pays only for the fields it shows.
  const bool by_year = tables & kYearTable, by_shape = tables & kShapeTable, by_state = tables & kStateTable,
             by_class = tables & kClassTable;
  for (size_t i = 0; i < count; ++i, r += kSightingSize) {
    if (by_year) {
      const size_t bar = recent_->years.BarOf(r + kDateAt, current_year);
      ++(bar < kNoYearBar ? perYear[bar] : unknownYear);
    }
    if (by_shape) CountField(r + kShapeAt, recent_->shapes, shapes);
    if (by_state) CountField(r + kStateAt, recent_->states, states);
    if (by_class) CountField(r + kClassAt, recent_->classes, classes);
  }
}

bool CountSightingStats(const std::string& path, int current_year, SightingStats& stats, StatsTables tables) {
  return ForEachSightingBlock(path, [&](int64_t, std::string_view records) {
    stats.AddRecords(records, current_year, tables);
    return true;
  });
}

}  // namespace kx
