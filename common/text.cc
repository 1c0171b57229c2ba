#include "common/text.h"

#include <cmath>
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

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Upper(a) == Upper(b);
}

double LeadingNumber(std::string_view s) {
  // Blanks anywhere inside the number are skipped, as BASIC's VAL does.
  size_t i = 0;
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
  bool any = false;
  for (;; ++i) {
    skip();
    if (i >= s.size() || s[i] < '0' || s[i] > '9') break;
    value = value * 10 + (s[i] - '0');
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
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
  if (!(v >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int32_t LeadingDigits(std::string_view s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(v);
}

std::string NumberText(int64_t n) { return std::to_string(n); }

std::string BlankNumber(int64_t n) { return n >= 0 ? " " + std::to_string(n) : std::to_string(n); }

std::string TwoDigits(int n) {
  std::string s = std::to_string(n < 0 ? 0 : n % 100);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace kx
