// Fuzzes what a watching sysop may send over the console socket: random bytes in
// random pieces decode to the same keys as whole, never yield the shell key, and
// nothing after Ctrl-] is ever taken.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "framework/spy_input.h"

namespace {

std::vector<std::string> Keys(kx::SpyInput& in) {
  std::vector<std::string> keys;
  while (in.HasKey()) keys.push_back(in.NextKey());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fuzz(data, size);
  uint32_t cut_seed = fuzz.ConsumeIntegral<uint32_t>();
  const std::string bytes = fuzz.ConsumeRemainingBytesAsString();

  kx::SpyInput whole;
  whole.Feed(bytes);
  kx::SpyInput pieces;
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = 1 + cut_seed % 5;
    cut_seed = cut_seed * 1103515245u + 12345u;
    pieces.Feed(std::string_view(bytes).substr(at, n));
    at += n;
  }
  const std::vector<std::string> a = Keys(whole), b = Keys(pieces);
  if (a != b) abort();
  if (whole.detach() != (bytes.find(kx::kSpyDetachKey) != std::string::npos)) abort();
  for (const std::string& key : a) {
    if (key.size() == 2 && key[0] == '\0' && key[1] == 0x3F) abort();  // F5
    if (key.find(kx::kSpyDetachKey) != std::string::npos) abort();
  }
  // After Ctrl-] nothing more is taken.
  if (whole.detach()) {
    whole.Feed("abc");
    if (whole.HasKey()) abort();
  }
  return 0;
}
