// kxsent: run from the mail event in the door's data directory around the
// tosser's scan: kxsent [-o OUTBOUND]... [--] SCAN-COMMAND [ARGS...]; and
// before each tosser step: kxsent --mend-packets BAD-DIR DIR...; and before
// each mailer step: kxsent --mend-bundles BAD-DIR OUTBOUND...; and before
// each toss: kxsent --toss-room INBOUND DIR...; and after it: kxsent
// --put-back-bundles INBOUND; and right after each other tosser step that
// packs mail: kxsent --name-mail OUTBOUND...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/usage.h"
#include "interbbs/bundle_mend.h"
#include "interbbs/packet_mend.h"
#include "interbbs/packet_names.h"
#include "interbbs/sent_cleanup.h"
#include "interbbs/toss_room.h"

namespace {
// How long --name-mail waits for the mailer's busy flags, in all.
constexpr int kNameMailWaitMs = 2000;
}  // namespace

int main(int argc, char** argv) {
  if (kx::AsksForVersion(argc, argv)) return kx::ShowVersion("kxsent");
  if (kx::AsksForHelp(argc, argv))
    return kx::ShowUsage("usage: kxsent [-o OUTBOUND]... [--] SCAN-COMMAND [ARGS...]\n"
                         "Runs the tosser's scan and removes the attached files (queries, replies, bundles) whose "
                         "messages it exported, then lists each board's netmail packet and renames each echomail bundle "
                         "under a name of this board; "
                         "run it in the door's data directory.\n"
                         "kxsent --mend-packets BAD-DIR DIR... mends the packets a stopped tosser left in each DIR "
                         "(cut after the last whole message), or moves those with none into BAD-DIR.\n"
                         "kxsent --mend-bundles BAD-DIR OUTBOUND... does the same for the packets in the bundles "
                         "waiting in each OUTBOUND.\n"
                         "kxsent --toss-room INBOUND DIR... exits 0 when the file systems of the DIRs (the tosser's "
                         "unpacking directory and those it writes to) have room for the mail waiting in INBOUND "
                         "unpacked, 1 when they have not.\n"
                         "kxsent --put-back-bundles INBOUND renames back the whole bundles the tosser set aside as "
                         "NAME.bad (it could not unpack them here).\n"
                         "kxsent --name-mail OUTBOUND... only lists the netmail packets and renames the echomail "
                         "bundles of each OUTBOUND under names of this board.");
  if (argc == 3 && std::strcmp(argv[1], "--put-back-bundles") == 0) {
    kx::PutBackSetAsideBundles(argv[2], stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--toss-room") == 0) {
    if (argc < 4) {
      std::fprintf(stderr, "usage: %s --toss-room INBOUND DIR...\n", argv[0]);
      return 2;
    }
    return kx::CheckTossRoom(argv[2], std::vector<std::string>(argv + 3, argv + argc), stdout);
  }
  const bool packets = argc >= 2 && std::strcmp(argv[1], "--mend-packets") == 0;
  if (packets || (argc >= 2 && std::strcmp(argv[1], "--mend-bundles") == 0)) {
    if (argc < 4) {
      std::fprintf(stderr, "usage: %s %s BAD-DIR DIR...\n", argv[0], argv[1]);
      return 2;
    }
    std::vector<std::string> dirs(argv + 3, argv + argc);
    return packets ? kx::MendPacketDirs(dirs, argv[2], stdout) : kx::MendBundleDirs(dirs, argv[2], stdout);
  }
  kx::SentOptions o;
  if (argc >= 2 && std::strcmp(argv[1], "--name-mail") == 0) {
    if (argc < 3) {
      std::fprintf(stderr, "usage: %s --name-mail OUTBOUND...\n", argv[0]);
      return 2;
    }
    // A board whose flag the mailer holds is left to the scan, which waits longer.
    return kx::NameMailRun(o.workDir, std::vector<std::string>(argv + 2, argv + argc), kNameMailWaitMs, stdout);
  }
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
