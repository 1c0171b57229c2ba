// kxsent: run from the mail event in the door's data directory around the
// tosser's scan: kxsent [-o OUTBOUND]... [--] SCAN-COMMAND [ARGS...]
#include <cstdio>
#include <cstring>

#include "common/usage.h"
#include "interbbs/sent_cleanup.h"

int main(int argc, char** argv) {
  if (kx::AsksForVersion(argc, argv)) return kx::ShowVersion("kxsent");
  if (kx::AsksForHelp(argc, argv))
    return kx::ShowUsage("usage: kxsent [-o OUTBOUND]... [--] SCAN-COMMAND [ARGS...]\n"
                         "Runs the tosser's scan and removes the attached files (queries, replies, bundles) whose "
                         "messages it exported; run it in the door's data directory.");
  kx::SentOptions o;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "-o") != 0) break;
    if (i + 1 >= argc) break;
    o.outbounds.push_back(argv[++i]);
  }
  for (; i < argc; ++i) o.scan.push_back(argv[i]);
  if (o.scan.empty()) {
    std::fprintf(stderr, "usage: %s [-o OUTBOUND]... [--] SCAN-COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  return kx::RunSentCleanup(o, stdout);
}
