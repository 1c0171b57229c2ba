// kxrelay: run from the mail event in the door's data directory, no arguments.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "common/usage.h"
#include "interbbs/batch_console.h"
#include "interbbs/relay_run.h"

int main(int argc, char** argv) {
  if (kx::AsksForVersion(argc, argv)) return kx::ShowVersion("kxrelay");
  if (kx::AsksForHelp(argc, argv))
    return kx::ShowUsage("usage: kxrelay   (no arguments)\n"
                         "Sends the new records to the node list and tosses received bundles; run it in the door's "
                         "data directory.");
  // Past a file size limit a write fails with EFBIG (reported, records rolled
  // back) instead of the signal ending the program mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s (no arguments; run it in the door's data directory)\n", argv[0]);
    return 2;
  }
  kx::BatchConsole console(kx::DescriptorSink(STDOUT_FILENO), kx::BatchConsole::ModeFor(STDOUT_FILENO));
  // The error lines on standard error too: `kxrelay >> log` from cron shows them.
  console.SetErrorCopy(kx::ErrorCopy("kxrelay"));
  return kx::RunRelay(console, kx::RelayOptions{});
}
