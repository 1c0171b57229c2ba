#include "common/freeform_search.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>

#include "common/cp437.h"
#include "common/files.h"
#include "common/freeform.h"

namespace kx {
namespace {

constexpr bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// The capitals above 127 that have a small letter: the 0x20-bit comparison
// cannot find those.
struct WideCapitals {
  bool has[256];
  constexpr WideCapitals() : has() {
    for (int c = 0x80; c < 256; ++c)
      if (kCp437Upper[c] != c) has[kCp437Upper[c]] = true;
  }
};
constexpr WideCapitals kWideCapitals;

bool MatchesAt(const unsigned char* text, const unsigned char* key, size_t n) {
  for (size_t j = 0; j < n; ++j)
    if (kCp437Upper[text[j]] != key[j]) return false;
  return true;
}

// The first CR or LF in [p, end), or end.
const char* FindLineEnd(const char* p, const char* end) {
  const size_t left = static_cast<size_t>(end - p);
  const char* cr = static_cast<const char*>(memchr(p, '\r', left));
  const char* lf = static_cast<const char*>(memchr(p, '\n', cr ? static_cast<size_t>(cr - p) : left));
  return lf ? lf : cr ? cr : end;
}

// The last byte c in [p, end), or nullptr.
const char* FindLast(const char* p, const char* end, char c) {
  return static_cast<const char*>(memrchr(p, c, static_cast<size_t>(end - p)));
}

}  // namespace

size_t FindUpperCased(std::string_view text, std::string_view key) {
  const size_t n = key.size();
  if (n == 0) return 0;
  if (n > text.size()) return std::string_view::npos;
  for (char c : key)
    if (Cp437Upper(c) != c) return std::string_view::npos;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const size_t starts = text.size() - n + 1;  // the places a match can begin
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen places at a time, kept when their first and last bytes fit the
  // key's: a letter is compared with its 0x20 bit set on both sides (which only
  // its two cases share), any other byte as it is.
  const unsigned char first = k[0], last = k[n - 1];
  const bool simd = !kWideCapitals.has[first] && !kWideCapitals.has[last];
  const __m128i first_bit = _mm_set1_epi8(static_cast<char>(IsUpper(first) ? 0x20 : 0));
  const __m128i first_want = _mm_set1_epi8(static_cast<char>(first | (IsUpper(first) ? 0x20 : 0)));
  const __m128i last_bit = _mm_set1_epi8(static_cast<char>(IsUpper(last) ? 0x20 : 0));
  const __m128i last_want = _mm_set1_epi8(static_cast<char>(last | (IsUpper(last) ? 0x20 : 0)));
  for (; simd && i + 16 <= starts; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + n - 1));
    const __m128i fit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_bit), first_want),
                                      _mm_cmpeq_epi8(_mm_or_si128(b, last_bit), last_want));
    for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(fit)); bits != 0; bits &= bits - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
      if (MatchesAt(t + at, k, n)) return at;
    }
  }
#endif
  for (; i < starts; ++i)
    if (kCp437Upper[t[i]] == k[0] && MatchesAt(t + i, k, n)) return i;
  return std::string_view::npos;
}

bool FreeFormRecordHoldsKey(const std::vector<std::string>& lines, std::string_view key) {
  if (key.empty()) return true;
  SearchedLines searched;
  searched.Start();
  bool found = false;
  for (size_t i = 1; i < lines.size() && !found; ++i)
    searched.Take(lines[i], [&](std::string_view line) { found = found || FindUpperCased(line, key) != std::string_view::npos; });
  return found;
}

FreeFormSearch::FreeFormSearch(size_t block) : block_(std::max<size_t>(block, 1)) {}

FreeFormSearch::~FreeFormSearch() {
  if (fd_ >= 0) close(fd_);
}

bool FreeFormSearch::Open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  fd_ = open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  base_ = 0;
  len_ = 0;
  buf_.resize(block_);
  origin_ = from_ = record_ = 0;
  in_record_ = false;
  eof_ = failed_ = false;
  return fd_ >= 0;
}

void FreeFormSearch::SetKey(std::string key) { key_ = std::move(key); }

// Whether a line begins at offset (which must be in the window): the top of
// the file, after an LF, or after a CR that no LF follows.
bool FreeFormSearch::LineStartsAt(uint64_t offset) const {
  if (offset == 0) return true;
  const char before = *At(offset - 1);
  return before == '\n' || (before == '\r' && *At(offset) != '\n');
}

// The next place at or after from, in the window, where a line holds the key:
// a whole match, or for the empty key the start of a line.
uint64_t FreeFormSearch::FindKey(uint64_t from) const {
  if (key_.empty()) {
    for (uint64_t p = from; p < End();) {
      if (LineStartsAt(p)) return p;
      const char* stop = FindLineEnd(At(p), At(End()));
      if (stop == At(End())) break;
      p = base_ + static_cast<uint64_t>(stop - buf_.data()) + 1;
    }
    return kNone;
  }
  // No line holds a line end.
  if (key_.find_first_of("\r\n") != std::string::npos) return kNone;
  const size_t at = FindUpperCased(std::string_view(At(from), static_cast<size_t>(End() - from)), key_);
  return at == std::string_view::npos ? kNone : from + at;
}

// The start of the last line beginning in (from, to], or from (a line start).
uint64_t FreeFormSearch::LastLineStart(uint64_t from, uint64_t to) const {
  const char* cr = FindLast(At(from), At(to), '\r');
  const char* lf = FindLast(cr ? cr + 1 : At(from), At(to), '\n');
  const char* stop = lf ? lf : cr;
  return stop ? base_ + static_cast<uint64_t>(stop - buf_.data()) + 1 : from;
}

// The last line in [from, to) that starts or ends a record, or kNone.
uint64_t FreeFormSearch::LastRecordLine(uint64_t from, uint64_t to) const {
  const char* start = FindLast(At(from), At(to), kFreeFormStart);
  const char* end = FindLast(At(from), At(to), kFreeFormEnd);
  for (;;) {
    const char*& later = start && (!end || start > end) ? start : end;
    if (!later) return kNone;
    const uint64_t at = base_ + static_cast<uint64_t>(later - buf_.data());
    if (LineStartsAt(at)) return at;
    later = FindLast(At(from), later, *later);
  }
}

// The first line at or after from, in the window, that starts or ends a record, or kNone.
uint64_t FreeFormSearch::NextRecordLine(uint64_t from) const {
  const char* stop = At(End());
  auto next = [&](const char* p, char c) {
    return static_cast<const char*>(memchr(p, c, static_cast<size_t>(stop - p)));
  };
  const char* start = next(At(from), kFreeFormStart);
  const char* end = next(At(from), kFreeFormEnd);
  for (;;) {
    const char*& sooner = start && (!end || start < end) ? start : end;
    if (!sooner) return kNone;
    const uint64_t at = base_ + static_cast<uint64_t>(sooner - buf_.data());
    if (LineStartsAt(at)) return at;
    sooner = next(sooner + 1, *sooner);
  }
}

// The first CR or LF at or after from in the window, or kNone.
uint64_t FreeFormSearch::LineEnd(uint64_t from) const {
  const char* stop = FindLineEnd(At(from), At(End()));
  return stop == At(End()) ? kNone : base_ + static_cast<uint64_t>(stop - buf_.data());
}

// Whether a record is open before the line that starts at line, and where its start line is.
void FreeFormSearch::StateBefore(uint64_t line, bool& in_record, uint64_t& record) const {
  const uint64_t last = LastRecordLine(origin_, line);
  if (last == kNone) {
    in_record = in_record_;
    record = record_;
  } else {
    in_record = *At(last) == kFreeFormStart;
    record = last;
  }
}

// Reads the next block after the window, first dropping the bytes before keep;
// false at the end of the file or on a read error.
bool FreeFormSearch::More(uint64_t keep) {
  if (fd_ < 0 || eof_) return false;
  const size_t drop = static_cast<size_t>(keep - base_);
  if (drop > 0) {
    memmove(buf_.data(), buf_.data() + drop, len_ - drop);
    len_ -= drop;
    base_ = keep;
  }
  if (buf_.size() - len_ < block_) buf_.resize(len_ + block_);
  for (;;) {
    const ssize_t n = read(fd_, buf_.data() + len_, buf_.size() - len_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      failed_ = n < 0;
      return false;
    }
    len_ += static_cast<size_t>(n);
    return true;
  }
}

// The lines of [from, to), which begins at a line start and ends at a line end.
void FreeFormSearch::Split(uint64_t from, uint64_t to, std::vector<std::string>& lines) const {
  size_t used = 0;
  const char* p = At(from);
  const char* end = At(to);
  for (;;) {
    const char* stop = FindLineEnd(p, end);
    if (used == lines.size()) lines.emplace_back();
    lines[used++].assign(p, stop);
    if (stop == end) break;
    p = stop + 1;
    if (*stop == '\r' && p < end && *p == '\n') ++p;
  }
  lines.resize(used);
}

bool FreeFormSearch::Next(std::vector<std::string>& lines) {
  while (NextCandidate(lines))
    if (FreeFormRecordHoldsKey(lines, key_)) return true;
  return false;
}

bool FreeFormSearch::NextCandidate(std::vector<std::string>& lines) {
  if (fd_ < 0) return false;
  for (;;) {
    const uint64_t hit = FindKey(from_);
    if (hit == kNone) {
      // Take in the window's whole lines; the key is looked for again only
      // where a match could run on into the next block.
      const uint64_t end = End();
      const uint64_t line = LastLineStart(origin_, end);
      const uint64_t last = LastRecordLine(origin_, line);
      if (last != kNone) {
        in_record_ = *At(last) == kFreeFormStart;
        record_ = last;
      }
      origin_ = line;
      const uint64_t overlap = std::max<uint64_t>(key_.size(), 1) - 1;
      from_ = std::max({from_, origin_, end > overlap ? end - overlap : 0});
      uint64_t keep = origin_ > 0 ? origin_ - 1 : 0;
      if (in_record_) keep = std::min(keep, record_);
      if (!More(keep)) return false;
      continue;
    }

    const uint64_t line = LastLineStart(origin_, hit);
    bool in_record = false;
    uint64_t record = 0;
    StateBefore(line, in_record, record);
    const char kind = *At(line);
    if (kind == kFreeFormStart) {
      in_record = true;
      record = line;
    } else if (!in_record) {
      // Outside every record: the line opens none and is not searched.
      origin_ = line;
      in_record_ = false;
      from_ = hit + 1;
      continue;
    }

    // The record holds the key; it is shown only if its end line comes before
    // another start line and before the end of the file.
    const uint64_t keep = std::min(record, line > 0 ? line - 1 : 0);
    uint64_t end_line = kind == kFreeFormEnd ? line : kNone;
    for (uint64_t look = line + 1; end_line == kNone;) {
      const uint64_t next = look < End() ? NextRecordLine(look) : kNone;
      if (next != kNone && *At(next) == kFreeFormEnd) {
        end_line = next;
      } else if (next != kNone) {
        origin_ = from_ = next;
        in_record_ = true;
        record_ = record;
        break;
      } else {
        look = std::max(look, End());
        if (!More(keep)) {
          // The file ends inside the record: nothing after it can be shown.
          origin_ = from_ = End();
          in_record_ = false;
          return false;
        }
      }
    }
    if (end_line == kNone) continue;
    uint64_t stop = kNone;
    for (uint64_t look = end_line; stop == kNone;) {
      stop = LineEnd(look);
      if (stop != kNone) break;
      look = End();
      if (!More(keep)) stop = End();
    }
    Split(record, stop, lines);
    origin_ = from_ = stop < End() ? stop + 1 : stop;
    in_record_ = false;
    return true;
  }
}

}  // namespace kx
