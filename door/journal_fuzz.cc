// Fuzzes the journal: a random ufo.jnl read through the journal menu with
// random keys (index pages, articles by title, More prompts).
#include <string>
#include <vector>

#include "door/journal.h"
#include "fuzz/door_call.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  return 0;
}

// Parts: ufo.jnl, the caller's keys. The first byte chooses ANSI.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> parts = kx::fuzz::SplitParts(data + 1, size - 1, 2);
  kx::fuzz::WriteFile(kx::kJournalName, parts[0]);
  kx::fuzz::DoorCall call(parts[1], data[0] & 1);
  call.Run(kx::JournalMenu);
  return 0;
}
