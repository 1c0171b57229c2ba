// Fuzzes the free-form readers on a random fufo.dat: the record count, the
// record walk and the line reader with its record seek must agree.
#include <string>
#include <vector>

#include "common/freeform.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::fuzz::WriteFile("fufo.dat", std::string_view(reinterpret_cast<const char*>(data), size));
  int64_t count = kx::CountFreeForm("fufo.dat");
  if (count < 0) abort();
  int64_t visited = 0;
  size_t lines_seen = 0;
  bool read = kx::ForEachFreeForm("fufo.dat", [&](int64_t n, const std::vector<std::string>& lines) {
    if (n != visited + 1) abort();
    visited = n;
    lines_seen += lines.size();
    return true;
  });
  if (!read || visited != count) abort();
  if (lines_seen > size) abort();

  // Every record can be sought; the one after the last cannot.
  for (int64_t n : {int64_t{1}, count, count + 1}) {
    if (n < 1) continue;
    kx::FreeFormReader reader;
    if (!reader.Open("fufo.dat")) abort();
    bool found = reader.SeekFreeForm(n);
    if (found != (n <= count)) abort();
    std::string line;
    size_t total = 0;
    while (reader.ReadLine(line)) {
      total += line.size() + 1;
      if (total > size + 1) abort();
    }
    if (reader.failed()) abort();
  }
  return 0;
}
