/*
 * Handles text byte by byte with plain ASCII ranges and no locale tables, so bytes above 127 pass
 * through trimming, case changes and control filtering unchanged. LeadingNumber scans a double
 * that NumericValue then rounds and clamps, while LeadingDigits is a stricter scan of its own.
 * Text without a number reads as 0. The functions share no state, and each returns a new value.
 */
#include "common/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kx {

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Comparing sizes first spares two upper-cased copies; Upper never changes a length, so texts of
// different sizes cannot match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Upper(a) == Upper(b);
}

double LeadingNumber(std::string_view s) {
  // Blanks anywhere inside the number are skipped, as BASIC's VAL does.
  size_t i = 0;
  // Runs before each character is examined, so blanks are passed between sign, digits and point
  // alike: "1 . 5" reads as 1.5.
  auto skip = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  skip();
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  double value = 0;
  // Set by a digit on either side of the point, so "-" and "." give 0 while ".5" still counts.
  bool any = false;
  for (;; ++i) {
    skip();
    if (i >= s.size() || s[i] < '0' || s[i] > '9') break;
    value = value * 10 + (s[i] - '0');
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    // The weight of the next fraction digit: ".25" adds 2 * 0.1, then 5 * 0.01. A second point
    // ends the loop, so "1.2.3" gives 1.2.
    double scale = 0.1;
    for (;; ++i) {
      skip();
      if (i >= s.size() || s[i] < '0' || s[i] > '9') break;
      value += (s[i] - '0') * scale;
      scale /= 10;
      any = true;
    }
  }
  if (!any) return 0;
  return negative ? -value : value;
}

int32_t NumericValue(std::string_view s) {
  double v = std::nearbyint(LeadingNumber(s));  // default rounding: half to even
  // The limits are checked before the cast because casting a double outside the int32 range is
  // undefined. Hundreds of digits arrive here as infinity and are clamped.
  if (!(v >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int32_t LeadingDigits(std::string_view s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    // Checked after each digit, so v is at most 2147483647 before the next step and the int64
    // product cannot overflow, however many digits follow.
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(v);
}

std::string NumberText(int64_t n) { return std::to_string(n); }

std::string BlankNumber(int64_t n) { return n >= 0 ? " " + std::to_string(n) : std::to_string(n); }

std::string DropControlBytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Where char is signed, bytes above 127 are negative and would be dropped as if below 0x20
    // without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u != 0x7F) || u == '\r') out += c;
  }
  return out;
}

// Unlike DropControlBytes, this replaces CR too, and byte for byte, so the length stays the same.
std::string MarkControlBytes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = kControlMark;
  }
  return out;
}

bool HasControlBytes(std::string_view s) {
  auto bad = [](unsigned char u) { return (u < 0x20 && u != '\r') || u == 0x7F; };
  // Eight bytes at a time: a word with no byte below 0x20 and no DEL needs no
  // closer look (texts with controls are rare; CR is looked at closely).
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // The subtraction sets the high bit of a byte below 0x20, and ~w discards bytes that were
    // already 0x80 or more. A borrow may flag a neighbouring byte as well, which costs only a
    // closer look: the byte loop decides.
    uint64_t below = (w - kOnes * 0x20) & ~w & kHighs;
    // The XOR turns DEL into 0, so the next line only has to find zero bytes.
    uint64_t x = w ^ (kOnes * 0x7F);
    uint64_t del = (x - kOnes) & ~x & kHighs;
    if ((below | del) == 0) continue;
    for (size_t j = i; j < i + 8; ++j)
      if (bad(static_cast<unsigned char>(s[j]))) return true;
  }
  for (; i < s.size(); ++i)
    if (bad(static_cast<unsigned char>(s[i]))) return true;
  return false;
}

std::string DropControlBytes(std::string_view s, std::string_view leaders) {
  if (s.empty() || leaders.find(s[0]) == std::string_view::npos) return DropControlBytes(s);
  return s[0] + DropControlBytes(s.substr(1));
}

std::string ThousandsText(int64_t n) {
  // Negated as unsigned because -INT64_MIN does not fit in an int64.
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  std::string out = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: "1234567" gets one at i = 1 (6 left)
    // and at i = 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string TwoDigits(int n) {
  // Keeps the last two digits, so 1947 gives "47"; a negative n gives "00".
  std::string s = std::to_string(n < 0 ? 0 : n % 100);
  return s.size() < 2 ? "0" + s : s;
}

std::string BasicFloatText(float value) {
  const std::string sign = std::signbit(value) && value != 0 ? "-" : " ";
  if (std::isnan(value)) return " NaN";
  if (std::isinf(value)) return sign + "Inf";
  float magnitude = std::fabs(value);
  if (magnitude == 0) return " 0";
  // Scientific digits: the shortest that read back, or 7 rounded when that needs more.
  char buf[48];
  auto done = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string sci(buf, done.ptr);
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  if (digits.size() > 7) {
    done = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 6);
    sci.assign(buf, done.ptr);
    // Rounding can carry into the next power of ten, so the digits and the exponent must both come
    // from the new text.
    e = sci.find('e');
    digits = sci.substr(0, e);
    digits.erase(1, 1);
  }
  int exponent = std::atoi(sci.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int count = static_cast<int>(digits.size());
  std::string body;
  // For 33.33333 the exponent is 1, so the point follows 2 digits; 100 has the single digit 1 and
  // gets 2 zeros appended.
  if (exponent >= 0 && exponent < 7) {
    const int whole = exponent + 1;
    if (count <= whole)
      body = digits + std::string(static_cast<size_t>(whole - count), '0');
    else
      body = digits.substr(0, static_cast<size_t>(whole)) + "." + digits.substr(static_cast<size_t>(whole));
  } else if (exponent < 0 && -exponent - 1 + count <= 7) {
    // Zeros and digits together may take 7 places: 1E-07 needs 6 + 1 and stays plain, 1.5E-07
    // needs 6 + 2 and takes E notation.
    body = "." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    body = digits.substr(0, 1);
    if (count > 1) body += "." + digits.substr(1);
    const int shown = exponent < 0 ? -exponent : exponent;
    body += exponent < 0 ? "E-" : "E+";
    body += shown < 10 ? "0" + std::to_string(shown) : std::to_string(shown);
  }
  return sign + body;
}

}  // namespace kx
