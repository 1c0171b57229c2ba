// kxanswer's one pass over fufo.dat for all the queries of a run.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "common/record_key_scan.h"

namespace kx {

// How the free-form pass ended (the console is told by its caller, as the
// pass may run on a thread of its own).
enum class FreeFormPass { kDone, kNoFile, kUnreadable };

// One pass over the free-form database at path for every key (scan is made of
// keys, in order): a record runs from its start line to its end line,
// whatever its length; its header and answer lines can match (SearchedLinesOf,
// kept on the keys a line holds), and a record is answered once per key. A
// record without an end line gets no reply; an empty key matches every
// record. The keys are found in whole read blocks first, so a line holding
// none costs no more than finding its end. found[k] gets the byte range
// (offset, size) of each record key k matches, in file order; err is set when
// the file cannot be read.
FreeFormPass FindFreeFormMatches(const std::string& path, const RecordKeyScan& scan,
                                 const std::vector<std::string>& keys,
                                 std::vector<std::vector<std::pair<off_t, size_t>>>& found, int& err);

}  // namespace kx
