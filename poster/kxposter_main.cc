// kxposter: posts the door's export files into the message base (a *.msg area or Hudson) named
// by the echomail configuration file and runs the board's echomail processor.
// Usage: kxposter <configuration file>   (run in the door's data directory)
#include <csignal>
#include <cstdio>
#include <string>

#include "common/usage.h"
#include "poster/poster_console.h"
#include "poster/posting_run.h"

int main(int argc, char** argv) {
  if (kx::AsksForVersion(argc, argv)) return kx::ShowVersion("kxposter");
  if (kx::AsksForHelp(argc, argv))
    return kx::ShowUsage("usage: kxposter <echomail configuration file>\n"
                         "Posts the door's .FIX and .FRE exports into the echo's message base (*.msg or Hudson); run it in "
                         "the door's data directory.");
  // Past a file size limit a write fails with EFBIG (reported, records rolled
  // back) instead of the signal ending the program mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) {
    std::fprintf(stderr, "usage: kxposter <echomail configuration file>\n");
    return 2;
  }
  // The path is the whole rest of the command line, blanks and all.
  std::string config = argv[1];
  for (int i = 2; i < argc; ++i) config += std::string(" ") + argv[i];

  auto console = kx::MakeStdoutConsole();
  kx::SystemPosterPlatform platform;
  std::string error;
  int code = kx::RunPoster(config, ".", *console, platform, &error);
  console->End();
  if (code != 0) std::fprintf(stderr, "kxposter: %s\n", error.c_str());
  return code;
}
