// The one-off clean-up of records a board holds twice (from before records
// had an identity, see record_identity.h): ufo.dat and fufo.dat keep the
// first of the records equal after normalising and lose the later ones.
// Both files change in place as one change of the batch journal (see
// batch_journal.h), so a stop anywhere leaves them as they were or cleaned,
// and they keep their mode, owner, group and links. Lines of fufo.dat
// outside whole records, and a short last record of ufo.dat, stay as they are.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct DedupeCounts {
  int64_t fixedKept = 0, fixedRemoved = 0;
  int64_t freeKept = 0, freeRemoved = 0;
};

// Cleans ufo.dat and fufo.dat of the data directory dir (a missing fufo.dat
// stays missing; a missing ufo.dat is made empty, as the journal's lock is
// its). False with *why set when they could not be read or written:
// they are then as they were.
bool DedupeDatabases(const std::string& dir, DedupeCounts* counts, std::string* why);

}  // namespace kx
