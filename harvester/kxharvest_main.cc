// kxharvest: tosses the sighting messages of incoming echomail into the
// databases of the current directory. Its command line is the path of the
// echomail configuration file (words joined by blanks).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "common/usage.h"
#include "harvester/batch_screen.h"
#include "harvester/harvest.h"

int main(int argc, char** argv) {
  if (kx::AsksForVersion(argc, argv)) return kx::ShowVersion("kxharvest");
  if (kx::AsksForHelp(argc, argv))
    return kx::ShowUsage("usage: kxharvest <echomail configuration file>\n"
                         "Tosses the sightings of incoming echomail into ufo.dat and fufo.dat; run it in the door's "
                         "data directory.");
  // Past a file size limit a write fails with EFBIG (reported, records rolled
  // back) instead of the signal ending the program mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
  std::string config;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) config += ' ';
    config += argv[i];
  }
  // Progress lines to a file or pipe come by the hundred thousand: write them
  // in large blocks.
  static char buffer[1 << 16];
  if (!isatty(fileno(stdout))) setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  int status;
  {
    auto screen = kx::MakeBatchScreen(stdout);
    // The error lines on standard error too: `kxharvest ... >> log` from cron shows them.
    screen->SetErrorCopy(kx::ErrorCopy("kxharvest"));
    status = kx::RunHarvest(config, *screen);
  }
  return status;
}
