// Fuzzes kxrelay's handling of received bundles: a ZIP bundle built from the
// input's members (SEENBY.DAT, UFO.TMP, FUFO.TMP or anything else, under any
// name: "../", absolute paths, links, directories) waits in the inbound
// directory of a board with two neighbours, and a whole run unpacks, tosses
// and sends it on with the real zip and unzip. Afterwards nothing may exist
// outside the board's three directories, and the data directory may hold only
// the board's own files.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/applied_store.h"
#include "common/archiver.h"
#include "interbbs/batch_console.h"
#include "interbbs/exchange_names.h"
#include "interbbs/relay_run.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_zip.h"

namespace {
kx::ArchiverTable* archivers = nullptr;

bool EndsWith(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kx::fuzz::ScratchDir();
  archivers = new kx::ArchiverTable(kx::ArchiverTable::Defaults());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = kx::fuzz::ScratchDir() + "/board";
  kx::fuzz::EmptyDir(root);
  for (const char* sub : {"data", "in", "net"}) kx::fuzz::EmptyDir(root + "/" + sub);
  kx::fuzz::WriteFile(root + "/data/MAIL.CFG", "Fuzz board\r\n1\r\n234\r\n56\r\n0\r\n" + root + "/data\r\n" + root +
                                                   "/net\r\n" + root + "/in\r\n");
  kx::fuzz::WriteFile(root + "/data/node.dat", "1\r\n234\r\n57\r\n0\r\n1\r\n234\r\n58\r\n0\r\n");
  kx::fuzz::WriteFile(root + "/in/03140700.UFO", kx::fuzz::BundleFromInput(data, size));

  kx::RelayOptions options;
  options.workDir = root + "/data";
  options.now = [] { return std::time_t{826798507}; };  // 14 March 1996
  options.archivers = archivers;
  // KX_FUZZ_SHOW=1 shows the run's console on stderr, to see what an input does.
  static const bool show = getenv("KX_FUZZ_SHOW") != nullptr;
  kx::BatchConsole console([](std::string_view text) { if (show) fwrite(text.data(), 1, text.size(), stderr); },
                           kx::BatchConsole::Mode::kPlain);
  kx::RunRelay(console, options);

  using Names = std::vector<std::string>;
  if (kx::fuzz::Entries(root) != Names{"data", "in", "net"}) abort();
  for (const std::string& name : kx::fuzz::Entries(root + "/data")) {
    // The applied store and the names' counter stay; a batch journal never
    // outlives a run.
    if (name == "MAIL.CFG" || name == "node.dat" || name == "ufo.dat" || name == "fufo.dat" ||
        name == kx::kAppliedStoreName || name == kx::kNameCounterFile || name == kx::kRelayWorkDir ||
        EndsWith(name, ".UFO"))
      continue;
    fprintf(stderr, "unexpected file in the data directory: %s\n", name.c_str());
    abort();
  }
  for (const std::string& name : kx::fuzz::Entries(root + "/in"))
    if (name != "03140700.UFO" && !EndsWith(name, ".BAD")) abort();
  return 0;
}
