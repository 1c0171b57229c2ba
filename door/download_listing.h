// The listing download: every fixed-form sighting formatted into a boxed text
// report, zipped into DATA.ZIP (one member, UFO.$$$) and sent to the caller
// with the protocol of the caller's choice through the sysop's transfer script.
//
// Each node works in a private directory kxdl.XXXXXX of its own in the data
// directory, so two nodes downloading at once never share a file; the
// directory goes away with both files when the download ends, however it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/sighting.h"
#include "door/door_screen.h"
#include "framework/error_table.h"

namespace kx {

// Error location of a failed write of the report.
// The report's name inside the private directory, and so the member name in DATA.ZIP.
inline constexpr const char* kListingReportName = "UFO.$$$";
// The archive sent to the caller.
inline constexpr const char* kListingArchiveName = "DATA.ZIP";

// The report block of one record, CP437 with CR LF line ends: 17 lines, or 18
// when the comment line reaches column 79 and its right frame moves to a line of
// its own. Values are shown without their trailing blanks.
std::string ListingBlock(const SightingRecord& r);

// Appends the block of every record of `database` to `report` (created when
// missing), in large writes, calling progress(n) after record n. False with
// errno set when a file cannot be read or written.
bool WriteListingReport(const std::string& database, const std::string& report,
                        const std::function<void(int64_t)>& progress);

// The whole download dialogue; returns to the menu that called it.
void DownloadListing(Door& d);

// Sends the file with the protocol the caller chose (Z, X or Y): the message,
// then the sysop's transfer script; any other choice sends nothing.
void SendByProtocol(Door& d, const std::string& choice, const std::string& path);

}  // namespace kx
