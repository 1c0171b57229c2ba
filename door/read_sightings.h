// Looking at the fixed-form sightings: the QuickScan table and the read menu
// (reverse, forward and single reading).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "door/door_screen.h"

namespace kx {

// Records shown on one QuickScan page before the More prompt.
inline constexpr int kQuickScanPage = 16;

// The 71-character QuickScan row of a 207-byte record: state, date, class and
// shape at their full widths.
std::string QuickScanRow(std::string_view record);
// How a QuickScan ended: rows shown, and whether the caller stopped it with N.
struct QuickScanEnd {
  int64_t shown = 0;
  bool stopped = false;
};
// The QuickScan table of the records keep accepts (every record when keep is
// empty), paged as QuickScan pages it, without the closing Enter prompt. A
// read failure goes to the error trap with the given location. markControls
// shows the records' terminal control bytes as kControlMark.
QuickScanEnd QuickScanWhere(Door& d, int location, const std::function<bool(std::string_view)>& keep,
                            bool markControls = false);
// Shows every record as a table row, 16 to a page with a More prompt between
// pages; N at the prompt returns at once, otherwise the table ends with Enter.
void QuickScan(Door& d);
// The read menu; returns to the area menu when the caller picks 4.
void ReadMenu(Door& d);

}  // namespace kx
