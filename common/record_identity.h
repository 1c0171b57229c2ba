// A sighting's identity: one digest for a record, whatever road brought it.
// The relay carries a record as the door stored it, the echo as the export's
// "+" lines, and kxharvest stores what the echo carried; the identity is taken
// on a normal form all three share, so that the same record is known as one
// on every board and by every road.
//
// The normal form (the bytes the SHA-256 is taken of):
//   fixed-form: the byte 'X', then each of the ten fields in record order,
//     its terminal controls dropped (see DropControlBytes) and its trailing
//     blanks removed, each followed by the byte 0x00;
//   free-form: the byte 'F', then each line of the record between its start
//     line (0x01) and its end line (0x02), neither of them included: every
//     CR and every terminal control dropped, trailing blanks removed, a
//     leading "Entered By:" written "Enter By:" (the door's author line and
//     the export's), each line followed by the byte 0x00.
// No normalised field or line can hold 0x00, so no two records share a form.
// Records equal after normalising are one sighting: the accepted cost is that
// the same words typed on two boards are stored once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.h"
#include "common/sighting.h"

namespace kx {

// The identity of one fixed-form record from its bytes (207; fewer read as
// blanks); clean says the caller knows they hold no terminal controls.
Digest FixedRecordIdentity(std::string_view record, bool clean = false);
Digest FixedRecordIdentity(const SightingRecord& r);

// The identity of each whole record of a run of fixed-form records, in order;
// a large run is shared among threads (see SightingReadParts).
std::vector<Digest> FixedRecordIdentities(std::string_view records, bool clean = false);

// The identity of one free-form record from its lines between the start and
// the end line (line ends may still be on them).
Digest FreeFormIdentity(const std::vector<std::string_view>& lines);
Digest FreeFormIdentity(const std::vector<std::string>& lines);

// The identity of the record of an export file's lines (see export.h: the
// text after each line's first character): ten .FIX lines (fewer leave the
// last fields blank), or the lines of one .FRE record.
Digest FixExportIdentity(const std::vector<std::string>& lines);
Digest FreExportIdentity(const std::vector<std::string>& lines);

// The identity of each whole record among lines (start and end lines
// included, line ends allowed), in order.
std::vector<Digest> FreeFormIdentities(const std::vector<std::string>& lines);

// One whole free-form record found in a text: where its bytes lie (start line
// to end line, both line ends included) and its identity.
struct FreeFormSpan {
  size_t offset = 0, length = 0;
  Digest identity{};
};
// The whole records of a free-form text (CR LF, lone CR or LF line ends), in
// order; lines outside a whole record are in no span.
std::vector<FreeFormSpan> FreeFormSpans(std::string_view text);

}  // namespace kx
