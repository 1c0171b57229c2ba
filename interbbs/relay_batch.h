// What identifies a relayed batch from board to board: its records as they
// are tossed, in order. Each 207-byte record of UFO.TMP with its terminal
// controls dropped and its fields fitted again, then each whole free-form
// record of FUFO.TMP, from its start line to its end line, each line with its
// controls dropped and a CR LF end. Members are packed afresh at every hop, so
// their raw bytes would not match; these do. Two identical batches from
// different boards are one batch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.h"

namespace kx {

// A received FUFO.TMP cut to its whole records (start line to end line).
struct FreeFormParts {
  std::vector<std::string> lines;  // the whole records' lines
  int records = 0;
  int strayLines = 0;              // lines outside a whole record, not kept
};
FreeFormParts WholeFreeFormRecords(std::string_view bytes);

// The records of the members as tossed (see above) into *fixed and *free_lines
// (each line with its CR LF), and their digest. A partial last fixed record
// and free-form lines outside whole records are left out. When as_is is given
// and the whole fixed records need no cleaning (nearly always), *fixed stays
// empty and *as_is is set: they are tossed as they are.
Digest TossedRecords(std::string_view fixed_member, std::string_view free_member, std::string* fixed,
                     std::vector<std::string>* free_lines, bool* as_is = nullptr);

}  // namespace kx
