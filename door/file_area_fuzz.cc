// Fuzzes the download.ctl reader: random lines paired into entries (a pair
// left without its path line goes to the error trap), and the file area run
// on a random download.ctl with random keys. The scratch board has no
// transfer scripts, so a chosen file is never sent.
#include <string>
#include <vector>

#include "common/files.h"
#include "door/file_area.h"
#include "framework/errors.h"
#include "fuzz/door_call.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  return 0;
}

// Parts: download.ctl, the caller's keys. The first byte chooses ANSI.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> parts = kx::fuzz::SplitParts(data + 1, size - 1, 2);
  std::vector<std::string> lines = kx::SplitLines(parts[0]);
  try {
    std::vector<kx::DownloadEntry> entries = kx::DownloadEntries(lines);
    if (entries.size() * 2 != lines.size()) abort();
  } catch (const kx::DoorError&) {
    if (lines.size() % 2 == 0) abort();
  }
  kx::fuzz::WriteFile(kx::kDownloadControlName, parts[0]);
  kx::fuzz::DoorCall call(parts[1], data[0] & 1);
  call.Run(kx::FileArea);
  return 0;
}
