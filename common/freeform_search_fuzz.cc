// Fuzzes the keyword search on a random fufo.dat: it must return the records
// that a plain line-by-line search of their header and answer lines returns,
// at any block size. The input is
// the key (at most 40 bytes), a separator line and the file; its first byte
// also picks the block size.
#include <string>
#include <vector>

#include "common/freeform.h"
#include "common/freeform_search.h"
#include "common/cp437.h"
#include "fuzz/fuzz_support.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

// Whether the key is in one of the record's searched lines, found by position:
// the three lines after the start line (until a "*" line) and the last line of
// each block that a "*" line opens and the next "*" line or the end line closes.
bool Holds(const std::vector<std::string>& record, const std::string& key) {
  if (key.empty()) return true;
  auto mark = [&](size_t i) { return !record[i].empty() && (record[i][0] == '*' || record[i][0] == kx::kFreeFormEnd); };
  auto has = [&](size_t i) { return kx::Cp437UpperString(record[i]).find(key) != std::string::npos; };
  for (size_t i = 1; i <= 3 && i < record.size() && !mark(i); ++i)
    if (has(i)) return true;
  for (size_t i = 1; i < record.size(); ++i) {
    if (record[i].empty() || record[i][0] != '*') continue;
    size_t j = i + 1;
    while (j < record.size() && !mark(j)) ++j;
    if (j < record.size() && j - 1 > i && has(j - 1)) return true;
  }
  return false;
}

Records LineByLine(const std::string& key) {
  Records out;
  kx::FreeFormReader file;
  if (!file.Open("fufo.dat")) abort();
  std::vector<std::string> record;
  bool in_record = false;
  for (std::string line; file.ReadLine(line);) {
    if (!line.empty() && line[0] == kx::kFreeFormStart) {
      record.clear();
      in_record = true;
    }
    if (!in_record) continue;
    record.push_back(line);
    if (!line.empty() && line[0] == kx::kFreeFormEnd) {
      if (Holds(record, key)) out.push_back(record);
      in_record = false;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = kx::fuzz::SplitParts(data, size, 2);
  const std::string key = parts[0].substr(0, 40);
  kx::fuzz::WriteFile("fufo.dat", parts[1]);
  const size_t block = size > 0 ? 1 + data[0] % 64 : 1;
  kx::FreeFormSearch search(block);
  if (!search.Open("fufo.dat")) abort();
  search.SetKey(key);
  Records fast;
  for (std::vector<std::string> record; search.Next(record);) fast.push_back(record);
  if (search.failed() || fast != LineByLine(key)) abort();
  return 0;
}
