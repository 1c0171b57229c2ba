/*
 * Supplies the reduced workload sizes and turns measured figures into table text, where a negative
 * time or memory figure, meaning not measured, becomes a dash.
 */
#include "bench/bench_suite.h"

#include <cstdio>

#include "common/text.h"

namespace kx {

Sizes SmallSizes() {
  Sizes s;
  s.search = 2000;
  s.search_pairs = 2;
  s.quickscan = 300;
  s.freeform = 300;
  s.packet = 300;
  s.long_packet = 3000;
  s.answer_fixed = 300;
  s.answer_big = 3000;
  s.answer_free = 50;
  s.queries = 10;
  s.replies = {100, 1000, 3000};
  s.rss_big = 8 * kOneMiB;
  s.toss_onto = {5066, 40532};
  s.toss_base = 2000;
  s.toss_big = 8 * kOneMiB;
  s.runs = 2;
  s.keystrokes = 20;
  s.idle_ms = 1000;
  return s;
}

// The unit follows the size, so short times keep their digits: 0.0042 gives "4.200 ms", 0.5 gives
// "500.0 ms" and 12 gives "12.00 s".
std::string Seconds(double s) {
  char b[32];
  if (s < 0) return "-";
  if (s < 0.01) std::snprintf(b, sizeof b, "%.3f ms", s * 1000);
  else if (s < 10) std::snprintf(b, sizeof b, "%.1f ms", s * 1000);
  else std::snprintf(b, sizeof b, "%.2f s", s);
  return b;
}

std::string Kib(double k) {
  char b[32];
  if (k < 0) return "-";
  // The input is in KiB, so 2560 prints as "2.5 MiB".
  std::snprintf(b, sizeof b, "%.1f MiB", k / 1024);
  return b;
}

std::string Count(int64_t n) { return ThousandsText(n); }

void Progress(const std::string& what) {
  std::fprintf(stderr, "kx_bench: %s\n", what.c_str());
  std::fflush(stderr);
}

}  // namespace kx
