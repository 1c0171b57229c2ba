// Fuzzes the bundle member handling of kxharvest: a ZIP bundle built from the
// input's members (any names: "../", absolute paths, links, directories) is
// waiting in the inbound directory, and a whole run unpacks it with the real
// unzip and tosses its packets. Afterwards nothing may exist outside the data
// directory but what was there before, the scratch tree must be gone, and the
// bundle must still be in place.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/archiver.h"
#include "harvester/batch_screen.h"
#include "harvester/harvest.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_zip.h"

namespace {
FILE* null_out = nullptr;
kx::ArchiverTable* archivers = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  // KX_FUZZ_SHOW=1 shows the run's screen on stderr, to see what an input does.
  null_out = getenv("KX_FUZZ_SHOW") ? stderr : fopen("/dev/null", "w");
  archivers = new kx::ArchiverTable(kx::ArchiverTable::Defaults());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = kx::fuzz::ScratchDir() + "/board";
  kx::fuzz::EmptyDir(root);
  for (const char* sub : {"data", "in", "scratch"}) kx::fuzz::EmptyDir(root + "/" + sub);
  kx::fuzz::WriteFile(root + "/echo.cfg", "SYSOP\r\nNAME\r\n1\r\n234\r\n56\r\n" + root + "/msgbase\r\n1\r\nN\r\nN\r\n" +
                                              root + "/in\r\n\r\n");
  std::string bundle = kx::fuzz::BundleFromInput(data, size);
  kx::fuzz::WriteFile(root + "/in/0314.MO0", bundle);

  kx::HarvestOptions options;
  options.dataDir = root + "/data";
  options.scratchParent = root + "/scratch";
  options.archivers = archivers;
  std::unique_ptr<kx::BatchScreen> screen = kx::MakePlainScreen(null_out);
  kx::RunHarvest(root + "/echo.cfg", *screen, options);

  using Names = std::vector<std::string>;
  if (kx::fuzz::Entries(root) != Names{"data", "echo.cfg", "in", "scratch"}) abort();
  if (!kx::fuzz::Entries(root + "/scratch").empty()) abort();
  if (kx::fuzz::Entries(root + "/in") != Names{"0314.MO0"}) abort();
  for (const std::string& name : kx::fuzz::Entries(root + "/data"))
    if (name != "ufo.dat" && name != "fufo.dat" && name != "kxstore.dat" && name != "kxharvest.rej") abort();
  return 0;
}
