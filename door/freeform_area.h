// The free-form area: records whose questions the sysop writes in ufo.que. The
// caller enters one (saved to fufo.dat, to the relay queue fufo.tmp with PHASE1
// and to a .FRE export with PHASE3), reads forward from a record one question a
// page, reads one record 19 lines a page, searches for a keyword, and downloads
// the database or one record.
#pragma once

#include <cstdint>
#include <string>

#include "door/door_screen.h"
#include "framework/error_table.h"

namespace kx {

// The free-form database and its relay queue.
inline constexpr const char* kFreeFormDatabase = "fufo.dat";
inline constexpr const char* kFreeFormQueue = "fufo.tmp";


// The node's scratch file for the record being entered: "1.$$$" for node 1.
std::string EntryScratchName(int nodeNumber);
// The one-record download's file name: two-digit hour, two-digit second and the
// four-digit year, then ".DWN" (10072026.DWN at 10:15:07 in 2026).
std::string RecordDownloadName(int hour, int second, int year);

// The area menu; returns to the main menu on 7, or when a screen finds no fufo.dat.
void FreeFormMenu(Door& d);
// Entry: asks each question of ufo.que and, unless the caller answers A, saves
// the record. A missing or cut-short ufo.que or a failed write throws DoorError.
void EnterFreeForm(Door& d);
// The screens below return false when fufo.dat is missing (after saying so and
// waiting for Enter), so that the caller goes back to the main menu.

// Reads forward from a record the caller picks, one question a page.
bool ReadFreeFormForward(Door& d);
// Shows one record, 19 lines a page.
bool ReadFreeFormRecord(Door& d);
// Shows every record that holds the caller's word in any line (case ignored),
// however long the record is, until the caller answers N.
bool KeywordSearchFreeForm(Door& d);
// Sends the whole of fufo.dat.
bool DownloadFreeFormDatabase(Door& d);
// Writes the record the caller picks to a .DWN file, sends it, removes it.
bool DownloadFreeFormRecord(Door& d);
// The protocol question and the transfer of one file (a path relative to the
// data directory; the caller is shown its file name). Any answer but Z, X or Y
// sends nothing.
void SendFreeFormFile(Door& d, const std::string& path);

}  // namespace kx
