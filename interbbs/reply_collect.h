// Replies other boards sent to this board's callers, moved from the inbound
// directory into the data directory once each, however often they arrive.
//
// A mailer stopped after the other side had stored a file sends it again at
// the next session, so a reply can reach the inbound again after its first
// copy was collected (and perhaps shown to its caller and deleted). Each
// reply collected is entered in the applied store by the SHA-256 of its bytes
// (AppliedKind::kCollectedReply); a reply whose digest is there, or that came
// twice in one run, is deleted from the inbound with a line, never collected.
//
// A reply is collected in three steps, so that a stop at any instant neither
// loses nor doubles it:
//   1. it moves from the inbound into the data directory under a hidden name,
//      ".kxreply-" + 16 hexadecimal digits of its digest + "-" + its name +
//      ".in", which the door never reads (from another file system it is
//      copied to that name + ".part", renamed, and then removed from the
//      inbound);
//   2. the digests of the replies moved are entered in the store, one change
//      for all of them;
//   3. each moves on to its own name (a free .UEP name), where the door finds it.
// Before it reads the inbound, a run finishes what a stopped run left: the
// digest of each hidden reply is entered (when it is not yet) and the reply
// moved on; a ".part" file is removed. A copy that came again meanwhile is
// then passed by.
#pragma once

#include <string>

#include "common/applied_store.h"
#include "interbbs/batch_console.h"
#include "interbbs/stamp.h"

namespace kx {

// The prefix of the hidden names of replies being collected.
inline constexpr const char* kCollectingPrefix = ".kxreply-";

// Where replies come from and go to.
struct ReplyPlace {
  std::string dataDir;      // the data directory as found on disk
  std::string dataPath;     // as MAIL.CFG names it (for the lines shown)
  std::string inboundDir;   // the inbound directory as found on disk
  std::string inboundPath;  // as MAIL.CFG names it
};

// What a collection did.
struct ReplyCount {
  int collected = 0;  // replies moved in for the door
  int passed = 0;     // copies of replies collected before, deleted
  int kept = 0;       // replies that could not be collected and wait
};

// Collects every reply of the inbound (*.UEP, and binkd's *.UEP.N) as the top
// says, with the store loaded; names holds the data directory's names taken.
// Each step gets a line on the console, each failure a problem line; a reply
// that could not be collected stays where it is for the next run.
ReplyCount CollectReplies(BatchConsole& console, const ReplyPlace& place, AppliedStore& store, FreeNames& names);

}  // namespace kx
