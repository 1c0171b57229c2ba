// Fuzzes the keyword search on a random fufo.dat: it must return the records
// that a plain line-by-line search returns, at any block size. The input is
// the key (at most 40 bytes), a separator line and the file; its first byte
// also picks the block size.
#include <string>
#include <vector>

#include "common/freeform.h"
#include "common/freeform_search.h"
#include "common/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

Records LineByLine(const std::string& key) {
  Records out;
  kx::FreeFormReader file;
  if (!file.Open("fufo.dat")) abort();
  std::vector<std::string> record;
  bool in_record = false, found = false;
  for (std::string line; file.ReadLine(line);) {
    if (!line.empty() && line[0] == kx::kFreeFormStart) {
      record.clear();
      in_record = true;
      found = false;
    }
    if (!in_record) continue;
    if (kx::Upper(line).find(key) != std::string::npos) found = true;
    record.push_back(line);
    if (!line.empty() && line[0] == kx::kFreeFormEnd) {
      if (found) out.push_back(record);
      in_record = found = false;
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
