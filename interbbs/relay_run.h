// One run of kxrelay in the door's data directory: the records the door queued
// in ufo.tmp and fufo.tmp are packed into a ZIP bundle announced to every board
// of node.dat (outbound), then every bundle other boards sent is unpacked,
// tossed into ufo.dat and fufo.dat, and sent on to every board but its sender
// (inbound).
//
// Each piece of work lives in a state directory of its own under .kxrelay in
// the data directory until it is finished, so a run that is stopped anywhere
// leaves nothing lost: the next run puts claimed queue files back in the queue
// or finishes sending them, and finishes tossing and sending on a received
// bundle without ever sending its records as this board's own.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "common/archiver.h"
#include "interbbs/batch_console.h"

namespace kx {

// The frame title of kxrelay's console.
inline constexpr const char* kRelayTitle =
    "       Vorla Version 2.0 InterBBS Protocol Engine For KESTRIX Version 7.0+      ";
// The private work area inside the data directory.
inline constexpr const char* kRelayWorkDir = ".kxrelay";
// Bundle members, as written into every bundle; matched without regard to case on receipt.
inline constexpr const char* kSeenByMember = "SEENBY.DAT";
inline constexpr const char* kFixedMember = "UFO.TMP";
inline constexpr const char* kFreeMember = "FUFO.TMP";

// Where and how a run happens.
struct RelayOptions {
  // The data directory the run works in; MAIL.CFG's data path must name it.
  std::string workDir = ".";
  // The clock for bundle names and message dates.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
  // The archivers; null loads the table with the data directory's archivers.cfg.
  const ArchiverTable* archivers = nullptr;
  // Called once the queue files are claimed, before they are packed (tests use
  // it to append to the queue in the middle of a run).
  std::function<void()> afterClaim;
};

// What a run did, for its caller and tests.
struct RelaySummary {
  int bundlesMade = 0;        // bundles placed in the data directory for the mailer
  int announced = 0;          // announce messages for this board's own records
  int bundlesTossed = 0;      // received bundles tossed and deleted from the inbound directory
  int bundlesSetAside = 0;    // received bundles renamed to .BAD in the inbound directory
  int bundlesHeld = 0;        // received bundles whose records this board already held, deleted
  int recordsTossed = 0;      // fixed records appended to ufo.dat
  int freeFormTossed = 0;     // free-form records appended to fufo.dat
  int recordsKnown = 0;       // received records passed by: the store held their identity
  int dataAnnounced = 0;      // data announce messages for received records sent on
  int leftoversResumed = 0;   // state directories of a stopped run finished or put back
  int problems = 0;           // lines that asked for the sysop's attention
};

// Runs the outbound phase, then the inbound phase, showing progress on the
// console. Returns 0 when everything was done, 1 when the run stopped on an
// error or something was left for the next run or set aside (the console's
// lines say what); nothing queued or received is ever lost.
int RunRelay(BatchConsole& console, const RelayOptions& options, RelaySummary* summary = nullptr);

}  // namespace kx
