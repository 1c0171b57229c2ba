// Fuzzes the statistics: random ufo.dat bytes counted record by record must
// give what folding every field afresh gives, and the year table counted alone
// over the whole file the same years; every chart must add up to the records
// counted and draw inside the columns, and a random browse answer is either
// understood or names a word of it.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/sighting.h"
#include "door/browse_filter.h"
#include "door/statistics.h"
#include "door/statistics_chart.h"
#include "fuzz/fuzz_support.h"

namespace {

int64_t Sum(const kx::Chart& c) {
  int64_t n = 0;
  for (const kx::ChartRow& r : c.rows) n += r.count;
  return n;
}

}  // namespace

// Parts: ufo.dat, a browse answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = kx::fuzz::SplitParts(data, size, 2);
  const std::string& file = parts[0];
  const int current_year = 2026;
  kx::SightingStats st;
  std::map<std::string, int64_t> shapes;
  std::map<int, int64_t> years;
  std::vector<std::string> records;
  std::string whole;  // the file with its short last record padded, as the block reader gives it
  for (size_t at = 0; at < file.size(); at += kx::kSightingSize) {
    std::string r = file.substr(at, kx::kSightingSize);
    r.resize(kx::kSightingSize, ' ');
    st.Add(r, current_year);
    ++shapes[kx::FoldValue(r.substr(0, 25))];
    ++years[kx::YearOfDate(r.substr(25, 10), current_year)];
    whole += r;
    records.push_back(std::move(r));
  }
  if (st.total != static_cast<int64_t>(records.size())) abort();
  for (const kx::ValueCount& v : st.shapes.Top(shapes.size()))
    if (shapes[v.value] != v.count) abort();
  if (st.unknownYear != years[0]) abort();
  for (const auto& [year, n] : years)
    if (year && st.perYear[static_cast<size_t>(year - kx::kFirstYear)] != n) abort();
  kx::SightingStats by_year;
  by_year.AddRecords(whole, current_year, kx::kYearTable);
  if (by_year.total != st.total || by_year.perYear != st.perYear || by_year.unknownYear != st.unknownYear ||
      by_year.shapes.Distinct() != 0 || by_year.states.Distinct() != 0 || by_year.classes.Distinct() != 0)
    abort();

  for (kx::Chart (*make)(const kx::SightingStats&) : {kx::YearChart, kx::ShapeChart, kx::StateChart, kx::ClassChart}) {
    const kx::Chart chart = make(st);
    if (make == kx::YearChart ? Sum(chart) != st.total : Sum(chart) > st.total) abort();
    for (kx::BarStyle style : {kx::BarStyle::kBlocks, kx::BarStyle::kHashes}) {
      for (const kx::ChartLine& line : kx::DrawChartRows(chart, style)) {
        size_t width = 0;
        for (const kx::ChartPiece& p : line) width += p.text.size();
        if (width >= kx::kChartColumns) abort();
      }
    }
  }

  kx::BrowseFilter filter;
  std::string bad;
  if (kx::ParseBrowseFilter(parts[1], filter, bad)) {
    for (const std::string& r : records) kx::BrowseMatches(filter, r, current_year);
  } else if (bad.empty() || parts[1].find(bad) == std::string::npos) {
    abort();
  }
  return 0;
}
